/*
 * Checks that a mail system file opens and holds the given mailbox, and only then writes a profile
 * that ties a name to the two. Arguments are settled first, with status 2 for a bad one; failures
 * of the mail system or of the write give 1.
 */
#include <cstdio>
#include <filesystem>

#include "common/utf.h"
#include "platform/mapi/embedded/mail_system.h"
#include "platform/mapi/profiles.h"
#include "tools/mailsys/commands.h"

namespace mailsys {

int ProfileCommand(const std::vector<std::string>& args) {
  std::string name, file, mailbox;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--mail-system" && i + 1 < args.size()) {
      file = args[++i];
    } else if (args[i] == "--mailbox" && i + 1 < args.size()) {
      mailbox = args[++i];
    } else if (name.empty() && args[i].rfind("--", 0) != 0) {
      name = args[i];
    } else {
      // An emptied name makes the check below print the usage, even when the file and mailbox were
      // given.
      name.clear();
      break;
    }
  }
  if (name.empty() || file.empty() || mailbox.empty()) {
    std::fputs("usage: quillet-mailsys profile NAME --mail-system FILE --mailbox DN\n", stderr);
    return 2;
  }
  if (!mapi::IsValidProfileName(name)) {
    std::fprintf(stderr, "quillet-mailsys: '%s' cannot be a profile name (empty, or with a backslash)\n", name.c_str());
    return 2;
  }
  std::error_code ec;
  // The profile keeps this path, and a relative one would depend on the working directory of
  // whoever reads it later.
  std::string absolute = std::filesystem::absolute(file, ec).string();
  std::shared_ptr<mapi::MailSystem> ms;
  mapi::HRESULT hr = mapi::MailSystem::Open(absolute, &ms);
  mapi::StoreRecord store;
  std::u16string dn;
  vex::Utf8ToUtf16Replacing(mailbox, dn);
  // The lookup runs only on an opened mail system. Either failure ends in the one message below,
  // where the code tells them apart.
  if (mapi::SUCCEEDED(hr)) hr = ms->FindMailbox(dn, &store);
  if (mapi::FAILED(hr)) {
    std::fprintf(stderr, "quillet-mailsys: %s has no mailbox %s (result=0x%08x)\n", absolute.c_str(), mailbox.c_str(),
                 static_cast<unsigned>(hr));
    return 1;
  }
  mapi::Profile profile;
  vex::Utf8ToUtf16Replacing(absolute, profile.mail_system);
  profile.mailbox_dn = dn;
  hr = mapi::WriteProfile(name, profile);
  if (mapi::FAILED(hr)) {
    std::fprintf(stderr, "quillet-mailsys: cannot write profile %s (result=0x%08x)\n", name.c_str(),
                 static_cast<unsigned>(hr));
    return 1;
  }
  return 0;
}

}  // namespace mailsys
