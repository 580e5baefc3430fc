// The permission check of public folders: which folders of a client's "mailstoreFolderTree"
// document a user may see and read, from the user's rights on each folder in the public
// folder store (visible: frightsVisible; read: frightsVisible and frightsReadAny), with
// the item counts of the readable contact folders copied from the public folder list.
// MailStoreExchange::CheckUserPermissionsOnFolders runs it; the pieces here are pure.
#pragma once

#include <cstdint>
#include <string_view>

#include "mailstore/mail_folder.h"

namespace exchange {

// The name of the root of the public folder tree, which counts as visible to everyone
// when its rights cannot be read.
inline constexpr char16_t kAllPublicFoldersName[] = u"All Public Folders";

// The permission word of a folder whose rights were read (`read_ok`) as `rights`, or
// could not be read: "READ", "VISIBLE" or "NOT_VISIBLE".
std::u16string_view PermissionFromRights(bool read_ok, std::uint32_t rights, std::u16string_view folder_name);

// Sets `folder`'s content count to that of the first folder of `public_folders` with
// exactly the same name (case-sensitive) and the same key bytes; nothing when none.
void CopyContentCount(mailstore::MailFolder& folder, const mailstore::MailFolderList& public_folders);

}  // namespace exchange
