// MAPI profiles: a profile is a registry key of the account that runs the process
// (HKEY_CURRENT_USER\Software\Tovarin\Quillet Enterprise Server\MAPI Profiles\<name>)
// naming the mail system file ("MailSystem") and the profile's own mailbox
// ("Mailbox", a legacy DN). MAPILogonEx and IProfAdmin (mapi.h) work on them;
// quillet-mailsys writes them.
//
// Profile names are registry key names: empty names and names with a backslash are
// refused. Thread-safe (every call opens the registry afresh).
#pragma once

#include <string>
#include <string_view>

#include "platform/mapi/mapi_types.h"

namespace mapi {

inline constexpr char16_t kMapiProfilesKey[] = u"Software\\Tovarin\\Quillet Enterprise Server\\MAPI Profiles";
// The service's Agents key, whose UseMAPIConnectIgnoreNoPFFlag lets a session open its
// default store in a mail system without public folders.
inline constexpr char16_t kAgentsKey[] = u"Software\\Tovarin\\Quillet Enterprise Server\\Agents";
inline constexpr char16_t kIgnoreNoPublicFoldersValue[] = u"UseMAPIConnectIgnoreNoPFFlag";

struct Profile {
  std::u16string mail_system;  // path of the mail system file
  std::u16string mailbox_dn;
};

bool IsValidProfileName(std::string_view name);
HRESULT ReadProfile(std::string_view name, Profile* profile);  // MAPI_E_NOT_FOUND when absent
HRESULT WriteProfile(std::string_view name, const Profile& profile);
bool ReadIgnoreNoPublicFoldersFlag();

}  // namespace mapi
