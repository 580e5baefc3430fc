// The verbs for the address list, folder permissions and outgoing mail.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#include "common/utf.h"
#include "platform/mapi/embedded/folder_rights.h"
#include "platform/mapi/embedded/mail_system.h"
#include "platform/mapi/embedded/smtp_relay.h"
#include "platform/mapi/relay_settings.h"
#include "tools/mailsys/commands.h"

namespace mailsys {
namespace {

using namespace mapi;

// Carries out four verbs on a mail system file: listing or resolving address entries, showing and
// changing public folder permissions, setting the outgoing relay, and listing messages left in the
// outbox folder. Each command parses its arguments before it opens the file, and a malformed
// command line prints the usage and returns 2. Later failures go through one helper that writes to
// standard error and returns 1, so a command can report and return in one statement. The rights
// and relay verbs read the state back after a change and print that, so the output is the same
// with or without a change.
int Fail(const std::string& what, HRESULT hr = S_OK) {
  if (hr == S_OK) {
    std::fprintf(stderr, "quillet-mailsys: %s\n", what.c_str());
  } else {
    std::fprintf(stderr, "quillet-mailsys: %s (result=0x%08x)\n", what.c_str(), static_cast<unsigned>(hr));
  }
  return 1;
}

// Returns 0 or the exit code to hand on, which lets callers write `if (int rc = Open(...)) return
// rc;`.
int Open(const std::string& file, std::shared_ptr<MailSystem>* ms) {
  HRESULT hr = MailSystem::Open(file, ms);
  return FAILED(hr) ? Fail("cannot open the mail system " + file, hr) : 0;
}

const char* KindName(const AddressEntry& e) {
  switch (e.kind) {
    case AddressKind::kContact: return "contact";
    case AddressKind::kDistList: return "list";
    default: return "mailbox";
  }
}

void PrintEntry(const AddressEntry& e) {
  // The widths are minimums counted in bytes, so long or non-ASCII names push the later columns
  // right. A dash stands in for an empty SMTP address to keep the column filled.
  std::printf("%-8s %-30s %-32s %s\n", KindName(e), vex::ToUtf8(e.display_name).c_str(),
              e.smtp_address.empty() ? "-" : vex::ToUtf8(e.smtp_address).c_str(),
              vex::ToUtf8(e.legacy_dn).c_str());
}

}  // namespace

int GalCommand(const std::vector<std::string>& args) {
  std::string file, anr;
  bool has_anr = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--anr" && i + 1 < args.size()) {
      anr = args[++i];
      has_anr = true;
    } else if (file.empty() && args[i].rfind("--", 0) != 0) {
      file = args[i];
    } else {
      // An empty file name doubles as the parse error flag. A second positional, an unknown option
      // or a trailing --anr without its text all end here and lead to the usage message.
      file.clear();
      break;
    }
  }
  if (file.empty()) {
    std::fputs("usage: quillet-mailsys gal FILE [--anr TEXT]\n", stderr);
    return 2;
  }
  std::shared_ptr<MailSystem> ms;
  if (int rc = Open(file, &ms)) return rc;
  std::vector<AddressEntry> page;
  if (has_anr) {
    HRESULT hr = ms->FindAddressEntries(vex::ToUtf16(anr), ms->AnrLimit(), &page);
    if (hr == MAPI_E_TABLE_TOO_BIG)
      return Fail("more than " + std::to_string(ms->AnrLimit()) + " entries match '" + anr + "'", hr);
    if (FAILED(hr)) return Fail("resolving names failed", hr);
    for (const auto& e : page) PrintEntry(e);
    // Finding nothing counts as failure, so a script can test the exit code.
    return page.empty() ? Fail("no entry matches '" + anr + "'") : 0;
  }
  // Without --anr the whole list is read in pages of up to 1024 entries, each continuing after the
  // last entry printed; an empty page ends the loop.
  HRESULT hr = ms->ReadAddressEntries(0, 1024, &page);
  while (SUCCEEDED(hr) && !page.empty()) {
    for (const auto& e : page) PrintEntry(e);
    // A copy is needed because the next call takes this entry as input while it refills the page
    // that holds it.
    AddressEntry last = page.back();
    hr = ms->ReadAddressEntriesAfter(last, 1024, &page);
  }
  return FAILED(hr) ? Fail("reading the address list failed", hr) : 0;
}

int RightsCommand(const std::vector<std::string>& args) {
  std::vector<std::string> pos;
  std::string set_member, set_rights, remove_member;
  for (size_t i = 0; i < args.size(); ++i) {
    // A --set short of its two values falls through to the positionals: FILE / --set Bob yields
    // four of them and so the usage message.
    if (args[i] == "--set" && i + 2 < args.size()) {
      set_member = args[++i];
      set_rights = args[++i];
    } else if (args[i] == "--remove" && i + 1 < args.size()) {
      remove_member = args[++i];
    } else {
      pos.push_back(args[i]);
    }
  }
  if (pos.size() != 2 || (!set_member.empty() && !remove_member.empty())) {
    std::fputs("usage: quillet-mailsys rights FILE FOLDER_PATH [--set MEMBER RIGHTS | --remove MEMBER]\n", stderr);
    return 2;
  }
  std::shared_ptr<MailSystem> ms;
  if (int rc = Open(pos[0], &ms)) return rc;
  StoreRecord store;
  HRESULT hr = ms->FindPublicStore(&store);
  if (FAILED(hr)) return Fail("the mail system has no public folders", hr);
  std::vector<std::pair<FolderRole, std::uint64_t>> roles;
  if (FAILED(hr = ms->GetRoles(store, &roles))) return Fail("cannot read the public folders", hr);
  std::uint64_t folder = 0;
  for (auto [r, c] : roles) {
    if (r == FolderRole::kIpmSubtree) folder = c;
  }
  // "/" is "All Public Folders"; each further name is a subfolder, without regard to case.
  std::u16string path = vex::ToUtf16(pos[1]);
  size_t i = 0;
  // Repeated and trailing slashes are harmless. "/Sales//EU/" gives "Sales", then "EU", then an
  // empty name that is skipped; "/" alone leaves the folder at the subtree root.
  while (i < path.size()) {
    while (i < path.size() && path[i] == u'/') ++i;
    size_t j = path.find(u'/', i);
    std::u16string name = path.substr(i, j == std::u16string::npos ? std::u16string::npos : j - i);
    i = j == std::u16string::npos ? path.size() : j;
    if (name.empty()) continue;
    std::vector<FolderRecord> children;
    if (FAILED(hr = ms->GetSubfolders(store, folder, &children))) return Fail("cannot read the public folders", hr);
    auto it = std::find_if(children.begin(), children.end(),
                           [&](const FolderRecord& f) { return EqualsIgnoreCase(f.display_name, name); });
    if (it == children.end()) return Fail("no public folder " + pos[1]);
    folder = it->counter;
  }
  // Returns 0 with the member's name in dn, or an exit code after reporting. Default and Anonymous
  // bypass the address list and get one fixed spelling whatever case was typed.
  auto member_dn = [&](const std::string& text, std::u16string* dn) -> int {
    std::u16string t = vex::ToUtf16(text);
    if (EqualsIgnoreCase(t, u"Default") || EqualsIgnoreCase(t, u"Anonymous")) {
      *dn = EqualsIgnoreCase(t, u"Default") ? u"Default" : u"Anonymous";
      return 0;
    }
    std::vector<AddressEntry> found;
    HRESULT r = ms->ResolveAddress(t, ms->AnrLimit(), &found);
    if (FAILED(r) && r != MAPI_E_TABLE_TOO_BIG) return Fail("resolving " + text + " failed", r);
    // Permissions are changed only for an unambiguous member, so exactly one match is required.
    if (found.size() != 1 || r == MAPI_E_TABLE_TOO_BIG)
      return Fail(found.empty() ? "no address-list entry is " + text : text + " names more than one entry");
    *dn = found[0].legacy_dn;
    return 0;
  };
  if (!set_member.empty()) {
    // The rights are parsed before the member is resolved, and both must succeed before anything
    // is written.
    auto rights = ParseRights(set_rights);
    if (!rights) return Fail("'" + set_rights + "' are not rights (a role, names joined by |, or a number)");
    std::u16string dn;
    if (int rc = member_dn(set_member, &dn)) return rc;
    if (FAILED(hr = ms->SetPermission(store, folder, dn, *rights))) return Fail("setting the rights failed", hr);
  } else if (!remove_member.empty()) {
    std::u16string dn;
    if (int rc = member_dn(remove_member, &dn)) return rc;
    hr = ms->RemovePermission(store, folder, dn);
    if (hr == MAPI_E_NOT_FOUND) return Fail(remove_member + " has no rights of its own on the folder");
    if (FAILED(hr)) return Fail("removing the rights failed", hr);
  }
  std::vector<MailSystem::Permission> list;
  if (FAILED(hr = ms->ListPermissions(store, folder, &list))) return Fail("reading the permissions failed", hr);
  for (const auto& p : list) {
    std::printf("%-60s %-20s 0x%08X\n", vex::ToUtf8(p.member).c_str(), RightsText(p.rights).c_str(),
                p.rights);
  }
  return 0;
}

int RelayCommand(const std::vector<std::string>& args) {
  std::string file;
  // Starts from defaults, not from the stored settings, so an option left out alongside --host is
  // written with its default value.
  RelaySettings s;
  bool change = false, none = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--host" && i + 1 < args.size()) {
      s.host = args[++i];
      change = true;
    } else if (a == "--port" && i + 1 < args.size()) {
      char* end = nullptr;
      long p = std::strtol(args[++i].c_str(), &end, 10);
      // The end check rejects trailing text such as "25x"; the range check also catches an empty
      // argument, which converts to 0.
      if (*end || p < 1 || p > 65535) return Fail("the port must be a number from 1 to 65535");
      s.port = static_cast<int>(p);
    } else if (a == "--starttls") {
      s.starttls = true;
    } else if (a == "--user" && i + 1 < args.size()) {
      s.user = args[++i];
    } else if (a == "--none") {
      none = true;
    } else if (file.empty() && a.rfind("--", 0) != 0) {
      file = a;
    } else {
      file.clear();
      break;
    }
  }
  // Port, STARTTLS and user only make sense with a host. Port 25 is treated as not given.
  if (file.empty() || (none && change) || (!change && !none && (s.starttls || !s.user.empty() || s.port != 25))) {
    std::fputs("usage: quillet-mailsys relay FILE [--host H [--port P] [--starttls] [--user U] | --none]\n"
               "       (with --user the password is read from standard input)\n",
               stderr);
    return 2;
  }
  std::shared_ptr<MailSystem> ms;
  if (int rc = Open(file, &ms)) return rc;
  HRESULT hr;
  if (change || none) {
    if (!s.user.empty()) {
      // The prompt appears only when a person is typing, so piped input produces no stray text.
      if (::isatty(0)) std::fputs("relay password: ", stderr);
      for (char c; std::cin.get(c) && c != '\n';) s.password.Append(c);
      // Input with CRLF line ends leaves a carriage return before the newline, which would
      // otherwise become part of the password.
      if (!s.password.empty() && s.password.view().back() == '\r') s.password.Resize(s.password.size() - 1);
    }
    // Replacing the whole record also drops any port, user or password given alongside --none.
    if (none) s = RelaySettings();
    if (!s.user.empty() && !s.starttls)
      std::fputs("quillet-mailsys: warning: without --starttls the relay password travels unencrypted\n", stderr);
    if (FAILED(hr = WriteRelaySettings(*ms, s))) return Fail("writing the relay settings failed", hr);
  }
  RelaySettings now;
  if (FAILED(hr = ReadRelaySettings(*ms, false, &now))) return Fail("reading the relay settings failed", hr);
  if (now.host.empty()) {
    std::printf("no relay: messages are written to %s\n", OutboxFolder(*ms).c_str());
    return 0;
  }
  std::string stored;
  // Only the presence of the password is reported; its stored value is never printed.
  bool has_password = SUCCEEDED(ms->GetSetting("relay.password", &stored));
  std::printf("relay %s port %d%s%s%s\n", now.host.c_str(), now.port, now.starttls ? " starttls" : "",
              now.user.empty() ? "" : (" user " + now.user).c_str(),
              now.user.empty() ? "" : (has_password ? " (password set, enciphered)" : " (no password)"));
  return 0;
}

int OutboxCommand(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fputs("usage: quillet-mailsys outbox FILE\n", stderr);
    return 2;
  }
  std::shared_ptr<MailSystem> ms;
  if (int rc = Open(args[0], &ms)) return rc;
  std::string folder = OutboxFolder(*ms);
  std::vector<OutboxItem> items;
  if (HRESULT hr = ListOutbox(folder, &items); FAILED(hr)) return Fail("reading " + folder + " failed", hr);
  for (const auto& item : items) {
    std::string subject;
    // The leading CRLF ties the match to the start of a line, and the comparison with the blank
    // line's position keeps a body line from passing as the subject.
    size_t at = item.content.find("\r\nSubject: ");
    size_t head_end = item.content.find("\r\n\r\n");
    if (at != std::string::npos && at < head_end) {
      size_t end = at + 11;
      while (true) {  // the field with its folded lines
        size_t e = item.content.find("\r\n", end);
        // A header line continues while the next one starts with a space or tab. In "Subject: a",
        // " b", "To: x" the first line end is passed over and the second ends the field. The 11
        // skipped bytes are the CRLF and "Subject: "; line breaks inside the field are kept.
        if (e == std::string::npos || e + 2 >= item.content.size() ||
            (item.content[e + 2] != ' ' && item.content[e + 2] != '\t')) {
          subject = item.content.substr(at + 11, e - at - 11);
          break;
        }
        end = e + 2;
      }
    }
    std::string rcpts;
    for (const auto& r : item.recipients) rcpts += (rcpts.empty() ? "" : ", ") + r;
    std::printf("%s\n  from %s to %s\n  subject %s\n", item.file.c_str(), item.sender.c_str(), rcpts.c_str(),
                subject.empty() ? "-" : subject.c_str());
  }
  if (items.empty()) std::printf("no messages in %s\n", folder.c_str());
  return 0;
}

}  // namespace mailsys
