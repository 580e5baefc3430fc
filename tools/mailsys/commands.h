// Verbs of quillet-mailsys that live in files of their own.
#pragma once

#include <string>
#include <vector>

namespace mailsys {

// profile NAME --mail-system FILE --mailbox DN
int ProfileCommand(const std::vector<std::string>& args);
// gal FILE [--anr TEXT]
int GalCommand(const std::vector<std::string>& args);
// rights FILE FOLDER_PATH [--set MEMBER RIGHTS | --remove MEMBER]
int RightsCommand(const std::vector<std::string>& args);
// relay FILE [--host H --port P --starttls --user U | --none] (password from stdin)
int RelayCommand(const std::vector<std::string>& args);
// outbox FILE
int OutboxCommand(const std::vector<std::string>& args);

}  // namespace mailsys
