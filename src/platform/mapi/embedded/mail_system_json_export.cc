// Export of the mail system's JSON form.
#include "platform/mapi/embedded/mail_system_json.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/utf.h"
#include "platform/mapi/embedded/folder_rights.h"
#include "platform/mapi/embedded/mail_system_json_format.h"

namespace mapi {
namespace {

using mailsys_json::GuidText;
using mailsys_json::Hex;
using mailsys_json::Json;
using mailsys_json::kFormat;
using mailsys_json::kVersion;
using mailsys_json::TimeJson;
using mailsys_json::TypeName;

// Turns stores into JSON by walking their folders depth first. Children completes a folder's
// object, with its properties, permissions, messages and subfolders, before appending it to the
// parent's array. The first failing call ends the walk and its HRESULT travels up unchanged, so
// what has been built by then has to be discarded by the caller.
class Exporter {
 public:
  explicit Exporter(MailSystem& ms) : ms_(ms) {}

  // Children writes permissions only for the folders it lists, never for the parent they hang
  // under. The folder holding top_role is such a parent, so its own permissions need this separate
  // call. A store without that role gives an empty array.
  HRESULT TopPermissions(const StoreRecord& store, FolderRole top_role, Json* out) {
    std::vector<std::pair<FolderRole, std::uint64_t>> roles;
    if (HRESULT hr = ms_.GetRoles(store, &roles); FAILED(hr)) return hr;
    for (auto [r, c] : roles) {
      if (r == top_role) return Permissions(store, c, out);
    }
    *out = Json::array();
    return S_OK;
  }

  // Fills folders with the tree beneath the top_role folder and, unless root_folders is null,
  // root_folders with the plain folders directly under the store's root.
  HRESULT Store(const StoreRecord& store, FolderRole top_role, Json* folders, Json* root_folders) {
    std::vector<std::pair<FolderRole, std::uint64_t>> roles;
    if (HRESULT hr = ms_.GetRoles(store, &roles); FAILED(hr)) return hr;
    std::uint64_t top = 0;
    for (auto [r, c] : roles) {
      if (r == top_role) top = c;
    }
    if (HRESULT hr = Children(store, top, folders, false); FAILED(hr)) return hr;
    // The special folders also sit among the root's children, and the top_role folder has just
    // been exported. Passing true keeps only folders without a role, so that tree is not written
    // twice.
    if (root_folders) return Children(store, store.root, root_folders, true);
    return S_OK;
  }

 private:
  // Recursive. only_plain filters this level alone: the call for subfolders passes false, so
  // everything beneath a kept folder is written.
  HRESULT Children(const StoreRecord& store, std::uint64_t parent, Json* out, bool only_plain) {
    std::vector<FolderRecord> children;
    if (HRESULT hr = ms_.GetSubfolders(store, parent, &children); FAILED(hr)) return hr;
    *out = Json::array();
    for (const auto& f : children) {
      if (only_plain && f.role != FolderRole::kNone) continue;
      Json j;
      j["name"] = vex::ToUtf8(f.display_name);
      // Class and hidden are written only when set. The import reads both as optional members.
      if (!f.container_class.empty()) j["class"] = vex::ToUtf8(f.container_class);
      if (f.hidden) j["hidden"] = true;
      Json props;
      if (HRESULT hr = Props(store, f.props, &props); FAILED(hr)) return hr;
      if (!props.empty()) j["properties"] = std::move(props);
      Json perms;
      if (HRESULT hr = Permissions(store, f.counter, &perms); FAILED(hr)) return hr;
      if (!perms.empty()) j["permissions"] = std::move(perms);
      Json messages = Json::array();
      // Normal messages come first, then associated ones. Both go into the same array, where only
      // the "associated" member tells them apart.
      for (bool associated : {false, true}) {
        std::vector<MessageRecord> list;
        if (HRESULT hr = ms_.GetMessages(store, f.counter, associated, &list); FAILED(hr)) return hr;
        for (const auto& m : list) {
          Json jm;
          const Prop* cls = FindProp(m.props, PROP_ID(PR_MESSAGE_CLASS_W));
          // The class is written even when the message has no Unicode class property, because the
          // import would take a missing one for IPM.Note.
          jm["class"] = vex::ToUtf8(cls && PROP_TYPE(cls->tag) == PT_UNICODE ? cls->text : u"IPM");
          if (associated) jm["associated"] = true;
          // The class already has its own member, so it is removed from a copy of the list before
          // the rest is written. The record itself is const here.
          PropList rest = m.props;
          RemoveProp(rest, PROP_ID(PR_MESSAGE_CLASS_W));
          Json mp;
          if (HRESULT hr = Props(store, rest, &mp); FAILED(hr)) return hr;
          if (!mp.empty()) jm["properties"] = std::move(mp);
          messages.push_back(std::move(jm));
        }
      }
      if (!messages.empty()) j["messages"] = std::move(messages);
      if (f.has_subfolders) {
        Json sub;
        if (HRESULT hr = Children(store, f.counter, &sub, false); FAILED(hr)) return hr;
        j["folders"] = std::move(sub);
      }
      out->push_back(std::move(j));
    }
    return S_OK;
  }

  HRESULT Permissions(const StoreRecord& store, std::uint64_t folder, Json* out) {
    *out = Json::array();
    std::vector<MailSystem::Permission> list;
    if (HRESULT hr = ms_.ListPermissions(store, folder, &list); FAILED(hr)) return hr;
    for (const auto& p : list) out->push_back({{"member", vex::ToUtf8(p.member)}, {"rights", RightsText(p.rights)}});
    return S_OK;
  }

  // Writes each property as an object with a value and either a tag or a name. A property whose
  // type is not in kPropTypes is skipped and does not fail the export.
  HRESULT Props(const StoreRecord& store, const PropList& props, Json* out) {
    *out = Json::array();
    for (const auto& p : props) {
      ULONG type = PROP_TYPE(p.tag);
      if (!TypeName(type)) continue;
      Json j;
      // Ids from 0x8000 up are named properties, whose numbers are assigned by a store's own
      // mapping and mean nothing elsewhere. They are written as property set plus string or
      // number. 0x0037001F, with id 0x0037, is written as a tag.
      if (PROP_ID(p.tag) >= 0x8000) {
        std::vector<std::optional<NamedKey>> names;
        ULONG id = PROP_ID(p.tag);
        if (HRESULT hr = ms_.GetNamesFromIDs(store, {&id, 1}, &names); FAILED(hr)) return hr;
        if (!names[0]) continue;  // a value whose name was never mapped cannot be carried over
        Json n;
        n["set"] = GuidText(names[0]->guid);
        if (names[0]->kind == MNID_STRING) n["string"] = vex::ToUtf8(names[0]->name);
        else n["id"] = names[0]->id;
        j["name"] = std::move(n);
        // A tag holds its type in the low 16 bits. The named form drops the tag, so the type has
        // to be written beside it.
        j["type"] = TypeName(type);
      } else {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08X", p.tag);
        j["tag"] = buf;
      }
      // The member of Prop that holds the value depends on the type. PT_I2, PT_LONG and PT_I8 have
      // no case of their own and take the default branch, which writes num.
      switch (type) {
        case PT_UNICODE: j["value"] = vex::ToUtf8(p.text); break;
        case PT_BINARY: j["value"] = Hex(p.bin); break;
        case PT_BOOLEAN: j["value"] = p.num != 0; break;
        case PT_DOUBLE: j["value"] = p.dbl; break;
        case PT_SYSTIME: j["value"] = TimeJson(p.num); break;
        case PT_MV_LONG: j["value"] = p.mv_long; break;
        case PT_MV_UNICODE: {
          Json a = Json::array();
          for (const auto& s : p.mv_text) a.push_back(vex::ToUtf8(s));
          j["value"] = std::move(a);
          break;
        }
        case PT_MV_BINARY: {
          Json a = Json::array();
          for (const auto& b : p.mv_bin) a.push_back(Hex(b));
          j["value"] = std::move(a);
          break;
        }
        default: j["value"] = p.num; break;
      }
      out->push_back(std::move(j));
    }
    return S_OK;
  }

  MailSystem& ms_;
};

}  // namespace

// With a mailbox_dn the document holds that mailbox alone; without one it also covers servers,
// public folders and the address list. *json is assigned only after everything has succeeded, so a
// failure leaves the caller's string as it was.
HRESULT ExportMailSystemJson(MailSystem& mail_system, const std::optional<std::u16string>& mailbox_dn,
                             std::string* json) {
  Json doc;
  doc["format"] = kFormat;
  doc["version"] = kVersion;
  HRESULT hr;
  std::vector<StoreRecord> boxes;
  if (mailbox_dn) {
    StoreRecord one;
    if (FAILED(hr = mail_system.FindMailbox(*mailbox_dn, &one))) return hr;
    boxes.push_back(one);
  } else {
    std::vector<MailSystem::Server> servers;
    if (FAILED(hr = mail_system.ListServers(&servers))) return hr;
    // Starting from an explicit array makes an empty list come out as [] and not as null, which
    // the import would refuse.
    Json js = Json::array();
    for (const auto& s : servers) js.push_back({{"dn", vex::ToUtf8(s.dn)}, {"name", vex::ToUtf8(s.name)}});
    doc["servers"] = std::move(js);
    if (FAILED(hr = mail_system.ListMailboxes(&boxes))) return hr;
  }
  Exporter exporter(mail_system);
  Json jb = Json::array();
  for (const auto& b : boxes) {
    Json j;
    j["dn"] = vex::ToUtf8(b.legacy_dn);
    j["server"] = vex::ToUtf8(b.server_dn);
    j["displayName"] = vex::ToUtf8(b.display_name);
    j["smtp"] = vex::ToUtf8(b.smtp_address);
    j["alias"] = vex::ToUtf8(b.alias);
    Json folders, root_folders;
    if (FAILED(hr = exporter.Store(b, FolderRole::kIpmSubtree, &folders, &root_folders))) return hr;
    j["folders"] = std::move(folders);
    if (!root_folders.empty()) j["rootFolders"] = std::move(root_folders);
    jb.push_back(std::move(j));
  }
  doc["mailboxes"] = std::move(jb);
  if (!mailbox_dn) {
    StoreRecord pub;
    hr = mail_system.FindPublicStore(&pub);
    // A system without a public store is a normal case: MAPI_E_NOT_FOUND just leaves
    // "publicFolders" out, while other failures end the export.
    if (SUCCEEDED(hr)) {
      Json folders, perms;
      if (FAILED(hr = exporter.Store(pub, FolderRole::kIpmSubtree, &folders, nullptr))) return hr;
      if (FAILED(hr = exporter.TopPermissions(pub, FolderRole::kIpmSubtree, &perms))) return hr;
      Json p = {{"server", vex::ToUtf8(pub.server_dn)}};
      if (!perms.empty()) p["permissions"] = std::move(perms);
      p["folders"] = std::move(folders);
      doc["publicFolders"] = std::move(p);
    } else if (hr != MAPI_E_NOT_FOUND) {
      return hr;
    }
    std::vector<AddressEntry> others;
    if (FAILED(hr = mail_system.ListOtherAddressEntries(&others))) return hr;
    std::string limit;
    bool has_limit = SUCCEEDED(mail_system.GetSetting("anr.limit", &limit));
    // With neither entries nor a limit the whole "addressList" member is left out.
    if (!others.empty() || has_limit) {
      Json list;
      // The setting is kept as text, but the import accepts only an integer here.
      if (has_limit) list["anrLimit"] = std::atoll(limit.c_str());
      Json entries = Json::array();
      for (const auto& e : others) {
        Json je;
        je["kind"] = e.kind == AddressKind::kContact ? "contact" : "distributionList";
        je["dn"] = vex::ToUtf8(e.legacy_dn);
        je["displayName"] = vex::ToUtf8(e.display_name);
        if (!e.smtp_address.empty()) je["smtp"] = vex::ToUtf8(e.smtp_address);
        if (!e.alias.empty()) je["alias"] = vex::ToUtf8(e.alias);
        entries.push_back(std::move(je));
      }
      list["entries"] = std::move(entries);
      doc["addressList"] = std::move(list);
    }
  }
  *json = doc.dump(2);
  return S_OK;
}

}  // namespace mapi
