// quillet-mailsys: the operator's tool for the embedded mail system.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/hex.h"
#include "common/utf.h"
#include "platform/mapi/embedded/mail_system.h"
#include "platform/mapi/embedded/mail_system_json.h"
#include "platform/mapi/entry_id.h"
#include "tools/mailsys/commands.h"

namespace {

using namespace mapi;

// Both Usage and the help verbs print this one text, so a new verb needs a line here as well as a
// branch in main.
constexpr const char* kUsage =
    "usage:\n"
    "  quillet-mailsys init    FILE                        create an empty mail system\n"
    "  quillet-mailsys import  FILE ORG.json               add servers, mailboxes, folders, messages,\n"
    "                                                      public folders, address-list entries, permissions\n"
    "  quillet-mailsys export  FILE [MAILBOX_DN] [-o OUT]  the same JSON back\n"
    "  quillet-mailsys tree    FILE (MAILBOX_DN | --public) the folder tree\n"
    "  quillet-mailsys profile NAME --mail-system FILE --mailbox DN\n"
    "                                                      create or change a MAPI profile\n"
    "  quillet-mailsys gal     FILE [--anr TEXT]           the address list, or what ANR finds\n"
    "  quillet-mailsys rights  FILE FOLDER_PATH [--set MEMBER RIGHTS | --remove MEMBER]\n"
    "                                                      permissions of a public folder\n"
    "  quillet-mailsys relay   FILE [--host H [--port P] [--starttls] [--user U] | --none]\n"
    "                                                      the SMTP relay (password from stdin)\n"
    "  quillet-mailsys outbox  FILE                        messages written to the outbox folder\n";

// Goes to stderr with status 2, which tells wrong arguments apart from an operation that failed
// (1) and keeps the text out of redirected output.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Answers 1 so that a command can print and leave in one return statement. The code is shown as
// eight hex digits, for example 0x80004005 for E_FAIL; an empty detail also drops the colon before
// it.
int Failed(const char* what, HRESULT hr, const std::string& detail = {}) {
  std::fprintf(stderr, "quillet-mailsys: %s failed, result=0x%08x%s%s\n", what, static_cast<unsigned>(hr),
               detail.empty() ? "" : ": ", detail.c_str());
  return 1;
}

// Fills ms and answers 0, or prints the reason and answers the exit status. Callers therefore test
// the int and return it as it is, without printing a second message.
int Open(const std::string& file, std::shared_ptr<MailSystem>* ms) {
  HRESULT hr = MailSystem::Open(file, ms);
  if (FAILED(hr)) {
    // A code without a text here gives an empty detail, and the operator still sees the number.
    const char* why = hr == MAPI_E_NOT_FOUND        ? "the file does not exist"
                      : hr == MAPI_E_NO_ACCESS      ? "the file cannot be read and written"
                      : hr == MAPI_E_CORRUPT_STORE  ? "the file is not an intact mail system (left untouched)"
                      : hr == MAPI_E_VERSION        ? "the file was made by a newer program"
                                                    : "";
    return Failed(("opening " + file).c_str(), hr, why);
  }
  return 0;
}

int Init(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage();
  std::shared_ptr<MailSystem> ms;
  HRESULT hr = MailSystem::Create(args[0], &ms);
  if (FAILED(hr)) return Failed("init", hr, hr == MAPI_E_COLLISION ? "the file exists; it was left untouched" : "");
  return 0;
}

int Import(const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage();
  std::shared_ptr<MailSystem> ms;
  // The mail system is opened before the JSON is read, so when both paths are bad the operator
  // hears about the mail system.
  if (int rc = Open(args[0], &ms)) return rc;
  std::ifstream in(args[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "quillet-mailsys: cannot read %s\n", args[1].c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  HRESULT hr = ImportMailSystemJson(*ms, text.str(), &error);
  // The added words hold only as long as ImportMailSystemJson applies a document whole or not at
  // all.
  if (FAILED(hr)) return Failed(("import of " + args[1]).c_str(), hr, error + " (nothing was imported)");
  return 0;
}

int Export(const std::vector<std::string>& args) {
  std::vector<std::string> pos;
  std::string out;
  // Takes -o with its value out wherever it stands and keeps the order of the rest: "a.db -o
  // x.json DN" gives out = x.json and pos = {a.db, DN}.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size()) {
      out = args[++i];
    } else {
      pos.push_back(args[i]);
    }
  }
  if (pos.empty() || pos.size() > 2) return Usage();
  std::shared_ptr<MailSystem> ms;
  if (int rc = Open(pos[0], &ms)) return rc;
  // Stays unset when no DN was given, which the exporter can tell apart from a DN that is empty.
  std::optional<std::u16string> mailbox;
  if (pos.size() == 2) mailbox = vex::ToUtf16(pos[1]);
  std::string json;
  HRESULT hr = ExportMailSystemJson(*ms, mailbox, &json);
  if (FAILED(hr)) return Failed("export", hr, hr == MAPI_E_NOT_FOUND ? "no such mailbox" : "");
  json += "\n";
  if (out.empty()) {
    std::fwrite(json.data(), 1, json.size(), stdout);
    return 0;
  }
  // Opening truncates the target, so it waits until the export has succeeded; a wrong mailbox DN
  // leaves an earlier file as it was.
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file << json;
  return file.good() ? 0 : Failed(("writing " + out).c_str(), E_FAIL);
}

// Prints a folder before its subfolders, depth first. The first error ends the whole walk and is
// handed up through each level; lines printed by then stay on stdout.
HRESULT PrintTree(MailSystem& ms, const StoreRecord& store, const FolderRecord& f, int depth) {
  // Two spaces a level: Tree starts at depth 1, so the root is indented by 2 and its direct
  // subfolders by 4.
  std::string line(static_cast<size_t>(depth) * 2, ' ');
  // A parent of 0 marks the root, whose stored display name is not shown.
  line += f.parent == 0 ? "(root)" : vex::ToUtf8(f.display_name);
  line += "  [" + (f.container_class.empty() ? std::string("-") : vex::ToUtf8(f.container_class)) + "]";
  line += "  " + std::to_string(f.content_count) + " item" + (f.content_count == 1 ? "" : "s");
  if (f.assoc_content_count) line += ", " + std::to_string(f.assoc_content_count) + " associated";
  if (f.hidden) line += "  (hidden)";
  // The entry ID is built from the store's GUID and the folder's counter, the same counter that
  // asks for the subfolders below.
  line += "  " + vex::HexEncode(MakeObjectEntryId(EntryKind::kFolder, store.guid, f.counter));
  std::puts(line.c_str());
  std::vector<FolderRecord> children;
  if (HRESULT hr = ms.GetSubfolders(store, f.counter, &children); FAILED(hr)) return hr;
  for (const auto& c : children) {
    if (HRESULT hr = PrintTree(ms, store, c, depth + 1); FAILED(hr)) return hr;
  }
  return S_OK;
}

int Tree(const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage();
  std::shared_ptr<MailSystem> ms;
  if (int rc = Open(args[0], &ms)) return rc;
  StoreRecord store;
  // The literal --public stands in the place of the DN and picks the public store; other text is
  // looked up as a mailbox DN.
  HRESULT hr =
      args[1] == "--public" ? ms->FindPublicStore(&store) : ms->FindMailbox(vex::ToUtf16(args[1]), &store);
  if (FAILED(hr)) return Failed("tree", hr, hr == MAPI_E_NOT_FOUND ? "no such store" : "");
  // The strings built inside the arguments live until the printf call is complete, so their
  // c_str() pointers are valid for it. Moving one into a pointer variable first would leave it
  // dangling.
  std::printf("%s  %s  on %s\n",
              store.is_public ? "Public Folders" : ("Mailbox - " + vex::ToUtf8(store.display_name)).c_str(),
              store.is_public ? "" : vex::ToUtf8(store.legacy_dn).c_str(),
              vex::ToUtf8(store.server_dn).c_str());
  FolderRecord root;
  // Each step stores its code in hr and the || stops at the first failure, so PrintTree gets a
  // root that was read and the message shows the code of the step that failed.
  if (FAILED(hr = ms->GetFolder(store, store.root, &root)) || FAILED(hr = PrintTree(*ms, store, root, 1)))
    return Failed("tree", hr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string verb = argv[1];
  // Begins after the verb, so args[0] is a command's first operand. The argc test above keeps argv
  // + 2 within range; with a verb alone the list is empty.
  std::vector<std::string> args(argv + 2, argv + argc);
  if (verb == "init") return Init(args);
  if (verb == "import") return Import(args);
  if (verb == "export") return Export(args);
  if (verb == "tree") return Tree(args);
  if (verb == "profile") return mailsys::ProfileCommand(args);
  if (verb == "gal") return mailsys::GalCommand(args);
  if (verb == "rights") return mailsys::RightsCommand(args);
  if (verb == "relay") return mailsys::RelayCommand(args);
  if (verb == "outbox") return mailsys::OutboxCommand(args);
  // Help that was asked for goes to stdout with status 0, unlike the same text after a mistake.
  if (verb == "-h" || verb == "--help" || verb == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  return Usage();
}
