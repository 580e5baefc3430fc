// The element names and value words of the folder documents.
//
// Names are written exactly as spelled here; on input they are matched without regard
// to (ASCII) case. Constants only; usable from any thread.
#pragma once

#include <string_view>

namespace mailstore::vocabulary {

// Root elements.
inline constexpr std::u16string_view kMailstoreFolderTree = u"mailstoreFolderTree";
inline constexpr std::u16string_view kPersonalEmailFolderRedirection = u"personalEmailFolderRedirection";

// Folder elements.
inline constexpr std::u16string_view kMailstoreFolder = u"mailstoreFolder";
inline constexpr std::u16string_view kFolderName = u"folderName";
inline constexpr std::u16string_view kFolderKey = u"folderKey";
inline constexpr std::u16string_view kMailstoreFolderProperty = u"mailstoreFolderProperty";
inline constexpr std::u16string_view kPermission = u"permission";
inline constexpr std::u16string_view kIsRedirected = u"isRedirected";
inline constexpr std::u16string_view kContentCount = u"contentCount";
inline constexpr std::u16string_view kMailstoreFolderAttribute = u"mailstoreFolderAttribute";
inline constexpr std::u16string_view kMailstoreFolderType = u"mailstoreFolderType";

// Redirection options.
inline constexpr std::u16string_view kIsRedirectedFromSelectedFolders = u"isRedirectedFromSelectedFolders";
inline constexpr std::u16string_view kSelectedFolderTime = u"selectedFolderTime";
inline constexpr std::u16string_view kSelectedFoldersNumber = u"selectedFoldersNumber";
inline constexpr std::u16string_view kIsRedirectedSentItems = u"isRedirectedSentItems";
inline constexpr std::u16string_view kRedirectedSentActivationTime = u"redirectedSentActivationTime";

// Address book and server lists. No document of the service carries them: the
// operations that would write them are not supported by the mail store.
inline constexpr std::u16string_view kMailstoreAddressBookList = u"mailstoreAddressBookList";
inline constexpr std::u16string_view kMailstoreAddressBook = u"mailstoreAddressBook";
inline constexpr std::u16string_view kMailStoreServers = u"mailStoreServers";
inline constexpr std::u16string_view kMailStoreServer = u"mailStoreServer";
inline constexpr std::u16string_view kServerName = u"serverName";
inline constexpr std::u16string_view kIsKelvServer = u"isKelvServer";

// Permission words.
inline constexpr std::u16string_view kRead = u"READ";
inline constexpr std::u16string_view kVisible = u"VISIBLE";
inline constexpr std::u16string_view kNotVisible = u"NOT_VISIBLE";

// Folder attributes.
inline constexpr std::u16string_view kAttributeInbox = u"INBOX";
inline constexpr std::u16string_view kAttributeSentItems = u"SENTITEMS";
inline constexpr std::u16string_view kAttributeOther = u"OTHER";

// Folder types.
inline constexpr std::u16string_view kTypeMail = u"MAIL";
inline constexpr std::u16string_view kTypeContact = u"CONTACT";
inline constexpr std::u16string_view kTypeTask = u"TASK";
inline constexpr std::u16string_view kTypeMemo = u"MEMO";

inline constexpr std::u16string_view kTrue = u"true";
inline constexpr std::u16string_view kFalse = u"false";

}  // namespace mailstore::vocabulary
