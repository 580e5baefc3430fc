// DirectoryRecipient: what the LDAP refresh makes of one directory entry — the first
// values of the six attributes it reads, whether the entry becomes an address row and
// with which type, and the row's server name. The values come from the directory as they
// are, bounded in size by the reader. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace exchange {

// The attributes the refresh asks the directory for, in this order.
inline constexpr const char* kDirectoryRecipientAttributes[] = {"displayName", "msExchHomeServerName",
                                                                "legacyExchangeDN", "mail", "objectCategory",
                                                                "homeMDB"};

// First values; nothing where the entry lacks the attribute.
struct DirectoryRecipient {
  std::optional<std::u16string> display_name;
  std::optional<std::u16string> home_server_name;
  std::optional<std::u16string> legacy_dn;
  std::optional<std::u16string> mail;
  std::optional<std::u16string> category;
  std::optional<std::u16string> home_mdb;
};

enum class RecipientVerdict {
  kUse,                  // becomes a row (or a blank-address line)
  kNoMailOrName,         // without "mail" or "displayName"
  kNotAMailRecipient,    // without "objectCategory", or without both mailbox names
  kNoMailboxKey,         // "homeMDB" without "legacyExchangeDN": no mailbox key
  kOtherCategory,        // neither a person nor a group (a computer, say)
};

// The verdict, and for kUse the row type: 6 for a person, 8 for a group (the category's
// first component, without regard to case).
RecipientVerdict ClassifyRecipient(const DirectoryRecipient& recipient, std::int32_t& type);

// The row's server name: the home store's mail system name when known, else the home
// server's name with "/cn=Microsoft Private MDB", else " ".
std::u16string RecipientServerName(std::u16string_view store_legacy_dn,
                                   const std::optional<std::u16string>& home_server_name);

}  // namespace exchange
