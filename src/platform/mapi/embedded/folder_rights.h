// The text form of folder rights used by quillet-mailsys and its JSON: a role name
// ("Owner", "PublishingEditor", "Editor", "PublishingAuthor", "Author",
// "NonEditingAuthor", "Reviewer", "Contributor", "None"), right names joined by "|"
// ("ReadAny|Visible"), or a number (decimal or 0x hexadecimal). Values only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/mapi/mapi_types.h"

namespace mapi {

std::optional<ULONG> ParseRights(std::string_view text);
// The role name when the rights are exactly a role's, else the right names joined by "|".
std::string RightsText(ULONG rights);

}  // namespace mapi
