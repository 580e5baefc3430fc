#include "mailstore/folder_xml_writer.h"

#include "mailstore/folder_key.h"
#include "mailstore/folder_kind.h"
#include "mailstore/folder_vocabulary.h"

namespace mailstore {
namespace {

namespace v = vocabulary;

constexpr std::u16string_view kDeclaration = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr std::u16string_view kCdataOpen = u"<![CDATA[";
constexpr std::u16string_view kCdataClose = u"]]>";
// The characters of one folder element besides its name, key and permission word.
constexpr std::size_t kFolderSize = 420;

void StartTag(std::u16string_view name, std::u16string& out) {
  out += u'<';
  out += name;
  out += u'>';
}

void EndTag(std::u16string_view name, std::u16string& out) {
  out += u"</";
  out += name;
  out += u'>';
}

void Element(std::u16string_view name, std::u16string_view value, std::u16string& out) {
  StartTag(name, out);
  out += value;
  EndTag(name, out);
}

void AppendDecimal(std::int64_t value, std::u16string& out) {
  char16_t digits[20];
  int n = 0;
  // Works on the magnitude as unsigned, so that the smallest value has no overflow.
  std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) out += u'-';
  while (n > 0) out += digits[--n];
}

void DecimalElement(std::u16string_view name, std::int64_t value, std::u16string& out) {
  StartTag(name, out);
  AppendDecimal(value, out);
  EndTag(name, out);
}

// The name inside CDATA. A "]]>" in the name would end the section early and leave the
// document malformed, so the section is split between "]]" and ">": readers join the
// consecutive sections back into the same text.
void CdataName(std::u16string_view name, std::u16string& out) {
  out += kCdataOpen;
  for (std::size_t end = name.find(kCdataClose); end != std::u16string_view::npos;
       end = name.find(kCdataClose)) {
    out += name.substr(0, end + 2);
    out += kCdataClose;
    out += kCdataOpen;
    name.remove_prefix(end + 2);
  }
  out += name;
  out += kCdataClose;
}

void Folder(const MailFolder& folder, FolderXmlMode mode, std::u16string& out) {
  StartTag(v::kMailstoreFolder, out);

  StartTag(v::kFolderName, out);
  CdataName(folder.name, out);
  EndTag(v::kFolderName, out);

  StartTag(v::kFolderKey, out);
  AppendFolderKey(folder.key.get(), out);
  EndTag(v::kFolderKey, out);

  StartTag(v::kMailstoreFolderProperty, out);
  if (mode == FolderXmlMode::kPermission) {
    Element(v::kPermission, folder.permission, out);
  } else {
    Element(v::kIsRedirected, folder.redirected ? v::kTrue : v::kFalse, out);
  }
  if (folder.content_count > 0) DecimalElement(v::kContentCount, folder.content_count, out);
  EndTag(v::kMailstoreFolderProperty, out);

  const FolderKind kind = ClassifyFolder(folder.folder_class, folder.name);
  Element(v::kMailstoreFolderAttribute, kind.attribute, out);
  Element(v::kMailstoreFolderType, kind.type, out);
}

void EndFolders(std::uint32_t count, std::u16string& out) {
  for (std::uint32_t i = 0; i < count; ++i) EndTag(v::kMailstoreFolder, out);
}

}  // namespace

bool BuildXmlFrom(const MailFolderList& folders, std::u16string& text, FolderXmlMode mode,
                  std::u16string_view root) {
  // Room for the whole document up front: a tree of thousands of folders would
  // otherwise be copied over and over as the text grows.
  std::size_t size = text.size() + kDeclaration.size() + 2 * root.size() + 5;
  for (const MailFolderPtr& folder : folders) {
    size += kFolderSize + folder->name.size() + folder->permission.size() +
            (folder->key ? (folder->key->Size() + 2) / 3 * 4 : 0);
  }
  text.reserve(size);

  text += kDeclaration;
  StartTag(root, text);
  std::uint32_t previous_depth = 0;
  for (const MailFolderPtr& folder : folders) {
    const std::uint32_t depth = FolderIdDepth(folder->id);
    // The folders that end here: the previous one and its ancestors down to this depth.
    if (previous_depth >= depth) EndFolders(previous_depth - depth + 1, text);
    previous_depth = depth;
    Folder(*folder, mode, text);
  }
  if (previous_depth > 1) EndFolders(previous_depth - 1, text);
  if (!folders.empty()) EndFolders(1, text);
  EndTag(root, text);
  return true;
}

bool AddRedirectionOptions(std::u16string& text, std::int32_t selected_folder_count, bool redirect_sent_items,
                           bool redirect_from_selected_folders, std::int64_t selected_folder_time,
                           std::int64_t sent_items_activation_time) {
  std::u16string options;
  Element(v::kIsRedirectedFromSelectedFolders, redirect_from_selected_folders ? v::kTrue : v::kFalse,
          options);
  DecimalElement(v::kSelectedFolderTime, selected_folder_time, options);
  DecimalElement(v::kSelectedFoldersNumber, selected_folder_count, options);
  Element(v::kIsRedirectedSentItems, redirect_sent_items ? v::kTrue : v::kFalse, options);
  DecimalElement(v::kRedirectedSentActivationTime, sent_items_activation_time, options);

  std::u16string folder_start;
  StartTag(v::kMailstoreFolder, folder_start);
  std::size_t at = text.find(folder_start);
  if (at == std::u16string::npos) at = text.rfind(u"</");
  if (at == std::u16string::npos) at = text.size();
  text.insert(at, options);
  return true;
}

}  // namespace mailstore
