// Small builders of folders and documents shared by the folder document tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "mailstore/mail_folder.h"

namespace mailstore::testing {

// What MakeFolder copies into a folder; a test names only the fields it cares about. The key is an
// initializer_list, which refers to its bytes without owning them, so a copy of this struct must
// not outlive the one it was built from.
struct FolderFields {
  std::u16string id{};
  std::u16string name{};
  std::u16string folder_class{};
  std::initializer_list<std::uint8_t> key{};
  bool has_key = true;
  std::u16string permission = u"VISIBLE";
  bool redirected = false;
  std::int32_t content_count = 0;
};

// An empty key with has_key set still gives the folder a DataBlock, of zero length. With has_key
// false the key bytes are ignored and the folder keeps the key member a new MailFolder has.
inline MailFolderPtr MakeFolder(const FolderFields& fields) {
  auto folder = std::make_shared<MailFolder>();
  folder->id = fields.id;
  folder->name = fields.name;
  folder->folder_class = fields.folder_class;
  if (fields.has_key)
    folder->key =
        std::make_unique<DataBlock>(std::span<const std::uint8_t>(fields.key.begin(), fields.key.size()));
  folder->permission = fields.permission;
  folder->redirected = fields.redirected;
  folder->content_count = fields.content_count;
  return folder;
}

inline const std::u16string kDeclaration = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// One folder element as the writer puts it, without its end tag.
inline std::u16string FolderStart(std::u16string_view name, std::u16string_view key,
                                  std::u16string_view property, std::u16string_view attribute = u"OTHER",
                                  std::u16string_view type = u"MAIL") {
  // The texts go in unescaped. CDATA lets a name hold & or <, but not "]]>"; the other values must
  // already be valid XML text.
  std::u16string out = u"<mailstoreFolder><folderName><![CDATA[";
  out += name;
  out += u"]]></folderName><folderKey>";
  out += key;
  out += u"</folderKey><mailstoreFolderProperty>";
  out += property;
  out += u"</mailstoreFolderProperty><mailstoreFolderAttribute>";
  out += attribute;
  out += u"</mailstoreFolderAttribute><mailstoreFolderType>";
  out += type;
  out += u"</mailstoreFolderType>";
  return out;
}

// Each FolderStart needs one of these. Appending a second FolderStart before the first end tag
// nests the second folder in the first.
inline constexpr std::u16string_view kFolderEnd = u"</mailstoreFolder>";

}  // namespace mailstore::testing
