// Feeds a client's folder document to the reader of folder trees and of redirection
// options. Input is UTF-8 text, or UTF-16LE after the two bytes FF FE (so that unpaired
// surrogates reach the reader too). Whatever the reader accepts is written back and read
// again: the writer's output must always be a document the reader accepts, with the same
// folders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/utf.h"
#include "mailstore/folder_xml_reader.h"
#include "mailstore/folder_xml_writer.h"

namespace {

std::u16string Text(const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    for (std::size_t i = 2; i + 1 < size; i += 2)
      text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  } else {
    vex::Utf8ToUtf16Replacing(std::string_view(reinterpret_cast<const char*>(data), size), text);
  }
  return text;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string text = Text(data, size);

  bool from_selected = false, sent_items = false;
  std::int32_t count = 0;
  mailstore::ReadRedirectionOptions(text, from_selected, sent_items, count);

  mailstore::MailFolderList folders;
  if (!mailstore::LoadFolderXml(text, folders)) return 0;

  for (auto mode : {mailstore::FolderXmlMode::kPermission, mailstore::FolderXmlMode::kRedirection}) {
    std::u16string written;
    mailstore::BuildXmlFrom(folders, written, mode, u"personalEmailFolderRedirection");
    mailstore::AddRedirectionOptions(written, count, sent_items, from_selected, 1, 2);
    mailstore::MailFolderList again;
    Check(mailstore::LoadFolderXml(written, again));
    Check(again.size() == folders.size());
    bool from_selected_again = !from_selected, sent_items_again = !sent_items;
    std::int32_t count_again = ~count;  // any other value; count + 1 overflows at the top
    Check(mailstore::ReadRedirectionOptions(written, from_selected_again, sent_items_again, count_again));
    Check(from_selected_again == from_selected && sent_items_again == sent_items && count_again == count);
    for (std::size_t i = 0; i < folders.size(); ++i) {
      const mailstore::MailFolder& a = *folders[i];
      const mailstore::MailFolder& b = *again[i];
      Check(a.id == b.id && a.parent_id == b.parent_id);
      // Line ends in a name are normalised by any XML reader; every other name comes back whole.
      if (a.name.find(u'\r') == std::u16string::npos) Check(a.name == b.name);
      Check((a.key == nullptr || a.key->Size() == 0) ? (b.key == nullptr || b.key->Size() == 0)
                                                     : (b.key != nullptr && *a.key == *b.key));
      if (mode == mailstore::FolderXmlMode::kPermission) Check(a.permission == b.permission);
      if (mode == mailstore::FolderXmlMode::kRedirection) Check(a.redirected == b.redirected);
    }
  }
  return 0;
}
