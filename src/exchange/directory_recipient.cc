/*
 * Sorts a directory entry by the attributes it has: ClassifyRecipient tests presence first and the
 * category last, so type is non-zero only with kUse, while RecipientServerName takes the first
 * name it finds.
 */
#include "exchange/directory_recipient.h"

#include "common/ascii.h"

namespace exchange {

RecipientVerdict ClassifyRecipient(const DirectoryRecipient& recipient, std::int32_t& type) {
  type = 0;
  if (!recipient.mail.has_value() || !recipient.display_name.has_value()) return RecipientVerdict::kNoMailOrName;
  if (!recipient.category.has_value() || (!recipient.legacy_dn.has_value() && !recipient.home_mdb.has_value())) {
    return RecipientVerdict::kNotAMailRecipient;
  }
  // Only homeMDB can have passed the test above, so an entry lacking both names gives
  // kNotAMailRecipient, not kNoMailboxKey.
  if (!recipient.legacy_dn.has_value()) return RecipientVerdict::kNoMailboxKey;
  if (vex::StartsWithIgnoreAsciiCase(*recipient.category, u"cn=group")) {
    type = 8;
  } else if (vex::StartsWithIgnoreAsciiCase(*recipient.category, u"cn=person")) {
    type = 6;
  } else {
    return RecipientVerdict::kOtherCategory;
  }
  return RecipientVerdict::kUse;
}

std::u16string RecipientServerName(std::u16string_view store_legacy_dn,
                                   const std::optional<std::u16string>& home_server_name) {
  if (!store_legacy_dn.empty()) return std::u16string(store_legacy_dn);
  if (home_server_name.has_value()) return *home_server_name + u"/cn=Microsoft Private MDB";
  return u" ";
}

}  // namespace exchange
