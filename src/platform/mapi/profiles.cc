/*
 * Reads, writes, copies and deletes profile keys in the registry, and logs on to the mail system a
 * profile names. Names pass IsValidProfileName before KeyPath joins them to the profiles key.
 * ProfAdmin asks ProfileUse before it deletes a profile or creates a copy. MAPILogonEx reads the
 * profile, turns its mail system path into UTF-8 and leaves opening the session to
 * OpenMailSystemSession.
 */
#include "platform/mapi/profiles.h"

#include <memory>

#include "common/log_hook.h"
#include "common/registry.h"
#include "common/utf.h"
#include "platform/mapi/mapi.h"
#include "platform/mapi/profile_use.h"
#include "platform/mapi/prop.h"
#include "platform/mapi/session.h"
#include "platform/registry/store.h"

namespace mapi {
namespace {

constexpr char16_t kMailSystemValue[] = u"MailSystem";
constexpr char16_t kMailboxValue[] = u"Mailbox";
constexpr size_t kMaxText = 4096;

std::u16string KeyPath(std::string_view name) { return std::u16string(kMapiProfilesKey) + u"\\" + WideText(name); }

// Reads into a fixed buffer of kMaxText characters and cuts the result at its first null. `out` is
// left alone when the value cannot be read.
bool ReadText(vex::Registry& key, const char16_t* name, std::u16string* out) {
  std::u16string buf(kMaxText, u'\0');
  if (!key.ReadString(std::u16string_view(name), std::span<char16_t>(buf.data(), buf.size()))) return false;
  buf.resize(std::char_traits<char16_t>::length(buf.c_str()));
  *out = std::move(buf);
  return true;
}

bool Exists(std::string_view name) {
  vex::Registry key(KeyPath(name), true);
  return key.Open(false);
}

HRESULT DeleteKey(std::string_view name) {
  std::string utf8;  // the registry store spells its paths in UTF-8
  vex::Utf16ToUtf8Replacing(KeyPath(name), utf8);
  uint32_t rc = platform::registry::Store::Instance().DeleteKey(platform::registry::Root::kCurrentUser, utf8);
  if (rc == 0) return S_OK;
  // Code 2 is the Windows error for a file or key that was not found; other failures are reported
  // as missing access.
  return rc == 2 ? MAPI_E_NOT_FOUND : MAPI_E_NO_ACCESS;
}

class ProfAdmin final : public RefCounted<IProfAdmin> {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return AnswerInterface<IProfAdmin>(this, iid, out, {IID_IUnknown, IID_IProfAdmin});
  }

  // A profile in use by a session of this process stays (MAPI_E_NO_ACCESS).
  HRESULT DeleteProfile(const char* name, ULONG) override {
    if (!name || !IsValidProfileName(name)) return MAPI_E_INVALID_PARAMETER;
    if (ProfileUse::InUse(name)) return MAPI_E_NO_ACCESS;
    return DeleteKey(name);
  }

  // Copies the profile's settings to a new profile. An existing target is never
  // overwritten: MAPI_E_NO_ACCESS (0x80070005), whether or not it is in use.
  HRESULT CopyProfile(const char* old_name, const char*, const char* new_name, ULONG_PTR, ULONG) override {
    if (!old_name || !new_name || !IsValidProfileName(old_name) || !IsValidProfileName(new_name))
      return MAPI_E_INVALID_PARAMETER;
    Profile p;
    // The source is read first, so a missing or incomplete profile is reported before the target
    // is looked at and nothing has been written. The copy carries just the two values held in
    // Profile.
    if (HRESULT hr = ReadProfile(old_name, &p); FAILED(hr)) return hr;
    if (ProfileUse::InUse(new_name) || Exists(new_name)) return MAPI_E_NO_ACCESS;
    return WriteProfile(new_name, p);
  }
};

}  // namespace

// The name becomes one component of a key path: a backslash would reach into a subkey, and an
// empty name would leave no component of its own. The limit of 255 is applied to the narrow bytes
// of the name, before it is widened.
bool IsValidProfileName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name.find('\\') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

HRESULT ReadProfile(std::string_view name, Profile* profile) {
  if (!IsValidProfileName(name)) return MAPI_E_INVALID_PARAMETER;
  vex::Registry key(KeyPath(name), true);
  if (!key.Open(false)) return MAPI_E_NOT_FOUND;
  Profile p;
  // A missing value and an empty one both count as unconfigured. The caller's profile is filled
  // only after both texts passed, so it keeps its old content on failure.
  if (!ReadText(key, kMailSystemValue, &p.mail_system) || !ReadText(key, kMailboxValue, &p.mailbox_dn) ||
      p.mail_system.empty() || p.mailbox_dn.empty())
    return MAPI_E_UNCONFIGURED;
  *profile = std::move(p);
  return S_OK;
}

HRESULT WriteProfile(std::string_view name, const Profile& profile) {
  if (!IsValidProfileName(name)) return MAPI_E_INVALID_PARAMETER;
  vex::Registry key(KeyPath(name), true);
  if (!key.Create()) return MAPI_E_NO_ACCESS;
  if (!key.WriteString(kMailSystemValue, profile.mail_system) || !key.WriteString(kMailboxValue, profile.mailbox_dn))
    return MAPI_E_NO_ACCESS;
  return S_OK;
}

bool ReadIgnoreNoPublicFoldersFlag() {
  vex::Registry key(std::u16string_view(kAgentsKey), true);
  bool flag = false;
  // The flag stays false when the Agents key cannot be opened.
  if (key.Open(false)) key.ReadBool(std::u16string_view(kIgnoreNoPublicFoldersValue), flag, false);
  return flag;
}

HRESULT MAPIAdminProfiles(ULONG, IProfAdmin** admin) {
  if (!admin) return MAPI_E_INVALID_PARAMETER;
  *admin = MakeObject<ProfAdmin>().detach();
  return S_OK;
}

HRESULT MAPILogonEx(ULONG_PTR, const char* profile_name, const char*, ULONG flags, IMAPISession** session) {
  if (!session) return MAPI_E_INVALID_PARAMETER;
  *session = nullptr;
  if (!MAPIIsInitialized()) return MAPI_E_NOT_INITIALIZED;
  if (flags & (MAPI_LOGON_UI | MAPI_PASSWORD_UI)) return MAPI_E_LOGON_FAILED;  // there are no dialogs here
  if (!profile_name || !IsValidProfileName(profile_name)) return MAPI_E_LOGON_FAILED;
  Profile profile;
  // The name was checked above, so ReadProfile can fail here only with MAPI_E_NOT_FOUND or
  // MAPI_E_UNCONFIGURED, which is why the log has two wordings. The caller gets
  // MAPI_E_LOGON_FAILED for both, and the precise code appears only in the log.
  HRESULT hr = ReadProfile(profile_name, &profile);
  if (FAILED(hr)) {
    std::u16string name = WideText(profile_name);
    vex::CommonLog(vex::kLogLevelWarning, u"MAPILogonEx - profile '%s' %s, result=0x%08x.", name.c_str(),
                   hr == MAPI_E_NOT_FOUND ? u"does not exist" : u"names no mail system or mailbox",
                   static_cast<unsigned>(hr));
    return MAPI_E_LOGON_FAILED;
  }
  SessionOptions options;
  options.profile_name = profile_name;
  // The function is handed over and not its answer, so the registry is not read for the flag at
  // this point.
  options.ignore_no_public_folders = &ReadIgnoreNoPublicFoldersFlag;
  std::string path;
  vex::Utf16ToUtf8Replacing(profile.mail_system, path);
  return OpenMailSystemSession(path, profile.mailbox_dn, std::move(options), session);
}

}  // namespace mapi
