// Verbs of quillet-mailsys that live in files of their own.
#pragma once

#include <string>
#include <vector>

namespace mailsys {

// profile NAME --mail-system FILE --mailbox DN
int ProfileCommand(const std::vector<std::string>& args);

}  // namespace mailsys
