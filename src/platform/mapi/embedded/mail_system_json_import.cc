// Import of the mail system's JSON form.
#include "platform/mapi/embedded/mail_system_json.h"

#include <optional>
#include <string>
#include <vector>

#include "common/utf.h"
#include "platform/mapi/embedded/folder_rights.h"
#include "platform/mapi/embedded/mail_system_json_format.h"
#include "platform/mapi/internet_message.h"
#include "platform/mapi/store_props.h"

namespace mapi {
namespace {

using mailsys_json::Json;
using mailsys_json::kFormat;
using mailsys_json::kPropTypes;
using mailsys_json::kVersion;
using mailsys_json::ParseGuid;
using mailsys_json::ParseTime;
using mailsys_json::TypeName;
using mailsys_json::Unhex;

// Refuses documents nested deeper than the limit before the parser sees them.
bool NestingWithin(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The test comes after the increment, so exactly limit open levels are accepted and one more
      // is refused. With a limit of 2, [[1]] passes and [[[1]]] does not.
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Checks the document and writes it to the mail system in a single pass, so a mistake near the end
// is found when earlier parts are already stored. It therefore has to run inside a transaction, as
// ImportMailSystemJson does. The at arguments carry the path of the current element, such as
// mailboxes[0].folders[2], and end up in the error text.
class Importer {
 public:
  Importer(MailSystem& ms, std::string* error) : ms_(ms), error_(error) {}

  // The order matters. Servers come first because mailboxes and the public store refer to them,
  // and permissions come last because their members are looked up in the address list.
  HRESULT Run(const Json& doc) {
    if (!doc.is_object()) return Fail("", "the document is not an object");
    if (auto f = doc.find("format"); f == doc.end() || *f != kFormat) return Fail("format", "must be \"quillet-mailsys\"");
    // The type test has to precede get<int>(), which throws on a value that is not a number.
    if (auto v = doc.find("version"); v == doc.end() || !v->is_number_integer() || v->get<int>() < 1 ||
                                      v->get<int>() > kVersion)
      return Fail("version", "must be 1");
    // Unknown members are refused, so a misspelt name is reported and not silently dropped. Only
    // does the same for nested objects.
    for (const auto& [key, value] : doc.items()) {
      if (key != "format" && key != "version" && key != "servers" && key != "mailboxes" && key != "publicFolders" &&
          key != "addressList")
        return Fail(key, "unknown member");
    }
    HRESULT hr;
    if (doc.contains("servers")) {
      const Json& servers = doc["servers"];
      if (!servers.is_array()) return Fail("servers", "must be an array");
      for (size_t i = 0; i < servers.size(); ++i) {
        std::string at = "servers[" + std::to_string(i) + "]";
        std::u16string dn, name;
        // The || chain stops at the first failure, and hr then holds that failure's code.
        if (FAILED(hr = Text(servers[i], "dn", at, true, &dn)) || FAILED(hr = Text(servers[i], "name", at, false, &name)))
          return hr;
        // Text has to run before Only here, since it is Text that rejects an element that is not
        // an object.
        if (FAILED(hr = Only(servers[i], at, {"dn", "name"}))) return hr;
        if (FAILED(hr = ms_.AddServer({dn, name}))) return Fail(at, "cannot be stored", hr);
      }
    }
    if (doc.contains("mailboxes")) {
      const Json& boxes = doc["mailboxes"];
      if (!boxes.is_array()) return Fail("mailboxes", "must be an array");
      for (size_t i = 0; i < boxes.size(); ++i) {
        if (FAILED(hr = Mailbox(boxes[i], "mailboxes[" + std::to_string(i) + "]"))) return hr;
      }
    }
    if (doc.contains("addressList") && FAILED(hr = AddressList(doc["addressList"]))) return hr;
    if (FAILED(hr = PublicFolders(doc))) return hr;
    // By now all folders exist and all address entries are in, so each queued list can be resolved
    // whatever its position in the document.
    for (const auto& p : pending_) {
      if (FAILED(hr = ApplyPermissions(p.store, p.folder, *p.json, p.at))) return hr;
    }
    return S_OK;
  }

 private:
  // One permission list waiting for the end of Run. json points into the parsed document, which
  // must stay alive and unchanged until then; the store record and the path are kept as copies
  // because the originals are locals of the calling methods.
  struct PendingPermissions {
    StoreRecord store;
    std::uint64_t folder;
    const Json* json;
    std::string at;
  };
  std::vector<PendingPermissions> pending_;

  // A document without "publicFolders" is fine and creates no public store.
  HRESULT PublicFolders(const Json& doc) {
    HRESULT hr;
    if (doc.contains("publicFolders")) {
      const Json& pub = doc["publicFolders"];
      std::string at = "publicFolders";
      if (!pub.is_object()) return Fail(at, "must be an object");
      if (FAILED(hr = Only(pub, at, {"server", "permissions", "folders"}))) return hr;
      std::u16string server;
      if (FAILED(hr = Text(pub, "server", at, true, &server))) return hr;
      StoreRecord store;
      if (FAILED(hr = ms_.CreatePublicStore(server, &store))) return Fail(at + ".server", "unknown server");
      std::uint64_t top = 0;
      // The imported folders hang beneath the IPM subtree folder, the same one the export lists.
      // The "permissions" member beside them belongs to that folder itself, which has no entry of
      // its own in the array.
      if (FAILED(hr = RoleFolder(store, FolderRole::kIpmSubtree, &top))) return hr;
      if (auto p = pub.find("permissions"); p != pub.end()) {
        if (FAILED(hr = Permissions(store, top, *p, at + ".permissions"))) return hr;
      }
      if (FAILED(hr = Folders(store, top, pub, "folders", at, 1))) return hr;
    }
    return S_OK;
  }

  // Records the message and hands back the code, so that callers can report and return in one
  // statement. The text reads like "mailboxes[0].smtp: must be a string"; an empty path drops the
  // prefix. The caller may have passed no error string, hence the null test.
  HRESULT Fail(const std::string& at, const std::string& what, HRESULT hr = MAPI_E_INVALID_PARAMETER) {
    if (error_) *error_ = (at.empty() ? std::string() : at + ": ") + what;
    return hr;
  }
  // Expects j to be an object, which callers have to establish first. The path in the message
  // names the offending member.
  HRESULT Only(const Json& j, const std::string& at, std::initializer_list<const char*> allowed) {
    for (const auto& [key, value] : j.items()) {
      bool ok = false;
      for (const char* a : allowed) ok |= key == a;
      if (!ok) return Fail(at + "." + key, "unknown member");
    }
    return S_OK;
  }
  // An absent optional member leaves *out untouched, so whatever the caller put there serves as
  // the default. A required member must be present and not empty, while an optional one may be an
  // empty string.
  HRESULT Text(const Json& j, const char* key, const std::string& at, bool required, std::u16string* out) {
    if (!j.is_object()) return Fail(at, "must be an object");
    auto it = j.find(key);
    if (it == j.end()) return required ? Fail(at + "." + key, "is missing") : S_OK;
    if (!it->is_string()) return Fail(at + "." + key, "must be a string");
    *out = vex::ToUtf16(it->get<std::string>());
    if (required && out->empty()) return Fail(at + "." + key, "must not be empty");
    return S_OK;
  }
  // Like Text, it keeps the caller's value when the member is absent. It does not test that j is
  // an object, so that check has to come before the call.
  HRESULT Flag(const Json& j, const char* key, const std::string& at, bool* out) {
    auto it = j.find(key);
    if (it == j.end()) return S_OK;
    if (!it->is_boolean()) return Fail(at + "." + key, "must be true or false");
    *out = it->get<bool>();
    return S_OK;
  }
  // Finds the folder that holds a role. A store without it is reported as corrupt, because the
  // import would have no parent to put the folders under.
  HRESULT RoleFolder(const StoreRecord& store, FolderRole role, std::uint64_t* counter) {
    std::vector<std::pair<FolderRole, std::uint64_t>> roles;
    if (HRESULT hr = ms_.GetRoles(store, &roles); FAILED(hr)) return Fail("", "cannot read the store", hr);
    for (auto [r, c] : roles) {
      if (r == role) {
        *counter = c;
        return S_OK;
      }
    }
    return Fail("", "the store lacks a special folder", MAPI_E_CORRUPT_STORE);
  }

  // Can be repeated with the same document: an entry that is already there with equal fields is
  // skipped, and one that differs in kind, name, SMTP address or alias is a collision.
  HRESULT AddressList(const Json& j) {
    HRESULT hr;
    std::string at = "addressList";
    if (!j.is_object()) return Fail(at, "must be an object");
    if (FAILED(hr = Only(j, at, {"anrLimit", "entries"}))) return hr;
    if (auto l = j.find("anrLimit"); l != j.end()) {
      // The value is read only once it is known to be an integer. 0 and negative numbers are
      // refused, as is anything above the largest signed 32-bit number.
      if (!l->is_number_integer() || l->get<std::int64_t>() < 1 || l->get<std::int64_t>() > 0x7FFFFFFF)
        return Fail(at + ".anrLimit", "must be a number from 1 to 2147483647");
      if (FAILED(hr = ms_.SetSetting("anr.limit", std::to_string(l->get<std::int64_t>()))))
        return Fail(at + ".anrLimit", "cannot be stored", hr);
    }
    auto entries = j.find("entries");
    if (entries == j.end()) return S_OK;
    if (!entries->is_array()) return Fail(at + ".entries", "must be an array");
    for (size_t i = 0; i < entries->size(); ++i) {
      const Json& e = (*entries)[i];
      std::string here = at + ".entries[" + std::to_string(i) + "]";
      if (!e.is_object()) return Fail(here, "must be an object");
      if (FAILED(hr = Only(e, here, {"kind", "dn", "displayName", "smtp", "alias"}))) return hr;
      AddressEntry entry;
      auto kind = e.find("kind");
      if (kind == e.end() || !kind->is_string() || (*kind != "contact" && *kind != "distributionList"))
        return Fail(here + ".kind", "must be \"contact\" or \"distributionList\"");
      entry.kind = *kind == "contact" ? AddressKind::kContact : AddressKind::kDistList;
      if (FAILED(hr = Text(e, "dn", here, true, &entry.legacy_dn)) ||
          FAILED(hr = Text(e, "displayName", here, true, &entry.display_name)) ||
          FAILED(hr = Text(e, "smtp", here, false, &entry.smtp_address)) ||
          FAILED(hr = Text(e, "alias", here, false, &entry.alias)))
        return hr;
      // The address is optional, so only a given one is checked.
      if (!entry.smtp_address.empty() && !IsValidSmtpAddress(vex::ToUtf8(entry.smtp_address)))
        return Fail(here + ".smtp", "is not an SMTP address");
      AddressEntry existing;
      hr = ms_.FindAddressEntry(entry.legacy_dn, &existing);
      if (SUCCEEDED(hr)) {
        if (existing.kind != entry.kind || existing.display_name != entry.display_name ||
            existing.smtp_address != entry.smtp_address || existing.alias != entry.alias)
          return Fail(here + ".dn", "is already taken by another entry", MAPI_E_COLLISION);
        continue;  // imported before
      }
      // Not found is the expected answer for a new entry. Any other failure says nothing about
      // whether the entry exists, so adding it now would be wrong.
      if (hr != MAPI_E_NOT_FOUND) return Fail(here, "cannot be read", hr);
      if (FAILED(hr = ms_.AddAddressEntry(entry))) return Fail(here, "cannot be stored", hr);
    }
    return S_OK;
  }

  // Permissions are applied once everything else is in, so that members may be
  // mailboxes or entries that come later in the document.
  HRESULT Permissions(const StoreRecord& store, std::uint64_t folder, const Json& j, const std::string& at) {
    // Only the outer shape is checked here. The single permissions are checked in
    // ApplyPermissions, which relies on j being an array.
    if (!j.is_array()) return Fail(at, "must be an array");
    pending_.push_back({store, folder, &j, at});
    return S_OK;
  }
  // Resolves each member and sets its rights on the folder. Default and Anonymous are no address
  // entries, so they are recognised before the lookup, in any letter case, and passed on in one
  // spelling.
  HRESULT ApplyPermissions(const StoreRecord& store, std::uint64_t folder, const Json& j, const std::string& at) {
    for (size_t i = 0; i < j.size(); ++i) {
      const Json& p = j[i];
      std::string here = at + "[" + std::to_string(i) + "]";
      if (!p.is_object()) return Fail(here, "must be an object");
      if (HRESULT hr = Only(p, here, {"member", "rights"}); FAILED(hr)) return hr;
      std::u16string member;
      if (HRESULT hr = Text(p, "member", here, true, &member); FAILED(hr)) return hr;
      if (EqualsIgnoreCase(member, u"Default")) {
        member = u"Default";
      } else if (EqualsIgnoreCase(member, u"Anonymous")) {
        member = u"Anonymous";
      } else {
        AddressEntry e;
        if (FAILED(ms_.FindAddressEntry(member, &e))) return Fail(here + ".member", "not in the address list");
        // The permission is set under the entry's own name, not under the text found in the
        // document.
        member = e.legacy_dn;
      }
      auto r = p.find("rights");
      std::optional<ULONG> rights;
      // The parser marks numbers without a minus sign as unsigned, so -1 fails this test and
      // leaves rights empty. 4294967295 is the largest number accepted.
      if (r != p.end() && r->is_number_unsigned() && r->get<std::uint64_t>() <= 0xFFFFFFFFu)
        rights = static_cast<ULONG>(r->get<std::uint64_t>());
      else if (r != p.end() && r->is_string())
        rights = ParseRights(r->get<std::string>());
      // Missing, out of range and unreadable rights all arrive here as an empty optional. That
      // keeps them apart from 0, which is a valid value meaning no rights.
      if (!rights) return Fail(here + ".rights", "must be a number, a role or right names joined by |");
      if (HRESULT hr = ms_.SetPermission(store, folder, member, *rights); FAILED(hr))
        return Fail(here, "cannot be stored", hr);
    }
    return S_OK;
  }

  // Reuses a mailbox already known under the dn and creates one otherwise. The server, names and
  // address in spec are used only for creation; an existing mailbox keeps its own.
  HRESULT Mailbox(const Json& j, const std::string& at) {
    HRESULT hr;
    if (!j.is_object()) return Fail(at, "must be an object");
    if (FAILED(hr = Only(j, at, {"dn", "server", "displayName", "smtp", "alias", "folders", "rootFolders"}))) return hr;
    MailSystem::MailboxSpec spec;
    if (FAILED(hr = Text(j, "dn", at, true, &spec.legacy_dn)) || FAILED(hr = Text(j, "server", at, true, &spec.server_dn)) ||
        FAILED(hr = Text(j, "displayName", at, false, &spec.display_name)) ||
        FAILED(hr = Text(j, "smtp", at, false, &spec.smtp_address)) || FAILED(hr = Text(j, "alias", at, false, &spec.alias)))
      return hr;
    StoreRecord store;
    hr = ms_.FindMailbox(spec.legacy_dn, &store);
    // The same code has two meanings: from FindMailbox it says that the mailbox is new, from
    // CreateMailbox it is reported as an unknown server.
    if (hr == MAPI_E_NOT_FOUND) {
      hr = ms_.CreateMailbox(spec, &store);
      if (hr == MAPI_E_NOT_FOUND) return Fail(at + ".server", "unknown server");
    }
    if (FAILED(hr)) return Fail(at, "cannot be stored", hr);
    std::uint64_t top = 0;
    if (FAILED(hr = RoleFolder(store, FolderRole::kIpmSubtree, &top))) return hr;
    // "folders" goes beneath the IPM subtree and "rootFolders" directly beneath the store's root,
    // mirroring the export. Each tree starts counting its depth at 1.
    if (FAILED(hr = Folders(store, top, j, "folders", at, 1))) return hr;
    return Folders(store, store.root, j, "rootFolders", at, 1);
  }

  // Folders and Folder call each other, one level deeper each time, and depth bounds that
  // recursion. A missing array ends it normally.
  HRESULT Folders(const StoreRecord& store, std::uint64_t parent, const Json& owner, const char* key,
                  const std::string& at, int depth) {
    auto it = owner.find(key);
    if (it == owner.end()) return S_OK;
    if (!it->is_array()) return Fail(at + "." + key, "must be an array");
    // Tested before any element is visited, so an array one level too deep is refused even if it
    // is empty.
    if (depth > kMaxImportFolderDepth) return Fail(at + "." + key, "folders nested too deeply");
    for (size_t i = 0; i < it->size(); ++i) {
      if (HRESULT hr = Folder(store, parent, (*it)[i], at + "." + key + "[" + std::to_string(i) + "]", depth);
          FAILED(hr))
        return hr;
    }
    return S_OK;
  }

  // Creates the folder first, because permissions, messages and subfolders all need its counter.
  // Its properties are parsed before that, so a malformed one is reported without creating the
  // folder.
  HRESULT Folder(const StoreRecord& store, std::uint64_t parent, const Json& j, const std::string& at, int depth) {
    HRESULT hr;
    if (!j.is_object()) return Fail(at, "must be an object");
    if (FAILED(hr = Only(j, at, {"name", "class", "hidden", "properties", "permissions", "messages", "folders"})))
      return hr;
    std::u16string name, cls;
    bool hidden = false;
    if (FAILED(hr = Text(j, "name", at, true, &name)) || FAILED(hr = Text(j, "class", at, false, &cls)) ||
        FAILED(hr = Flag(j, "hidden", at, &hidden)))
      return hr;
    PropList props;
    if (FAILED(hr = Properties(store, j, at, &props))) return hr;
    FolderRecord f;
    if (FAILED(hr = ms_.CreateFolder(store, parent, name, cls, true, &f))) return Fail(at, "cannot be stored", hr);
    // CreateFolder returns the folder as it now stands, which may differ from what was asked for.
    // Only a real difference in class or hidden state adds a property, and with nothing to change
    // UpdateFolder is not called.
    if (!cls.empty() && cls != f.container_class) props.push_back(Prop::Text(PR_CONTAINER_CLASS_W, cls));
    // hidden starts as false, so its value alone cannot tell an explicit false from an absent
    // member. Only an explicit one may change the folder.
    if (j.contains("hidden") && hidden != f.hidden) props.push_back(Prop::Bool(PR_ATTR_HIDDEN, hidden));
    if (!props.empty() && FAILED(hr = ms_.UpdateFolder(store, f.counter, props, {})))
      return Fail(at, "cannot be stored", hr);
    if (auto p = j.find("permissions"); p != j.end()) {
      if (FAILED(hr = Permissions(store, f.counter, *p, at + ".permissions"))) return hr;
    }
    if (auto m = j.find("messages"); m != j.end()) {
      if (!m->is_array()) return Fail(at + ".messages", "must be an array");
      for (size_t i = 0; i < m->size(); ++i) {
        if (FAILED(hr = Message(store, f.counter, (*m)[i], at + ".messages[" + std::to_string(i) + "]"))) return hr;
      }
    }
    return Folders(store, f.counter, j, "folders", at, depth + 1);
  }

  // Besides "properties", a message may give its subject and body as plain members, a shorthand
  // the export does not write.
  HRESULT Message(const StoreRecord& store, std::uint64_t folder, const Json& j, const std::string& at) {
    HRESULT hr;
    if (!j.is_object()) return Fail(at, "must be an object");
    if (FAILED(hr = Only(j, at, {"class", "associated", "subject", "body", "properties"}))) return hr;
    MessageRecord m;
    m.folder = folder;
    if (FAILED(hr = Flag(j, "associated", at, &m.associated))) return hr;
    // IPM.Note is the class of a message that gives none, since Text leaves cls alone in that
    // case.
    std::u16string cls = u"IPM.Note", subject, body;
    if (FAILED(hr = Text(j, "class", at, false, &cls)) || FAILED(hr = Text(j, "subject", at, false, &subject)) ||
        FAILED(hr = Text(j, "body", at, false, &body)))
      return hr;
    if (FAILED(hr = Properties(store, j, at, &m.props))) return hr;
    // These follow the properties array. Subject and body are added only if given, so an absent
    // one is not stored as an empty text.
    PutProp(m.props, Prop::Text(PR_MESSAGE_CLASS_W, cls));
    if (j.contains("subject")) PutProp(m.props, Prop::Text(PR_SUBJECT_W, subject));
    if (j.contains("body")) PutProp(m.props, Prop::Text(PR_BODY_W, body));
    if (FAILED(hr = ms_.SaveMessage(store, &m))) return Fail(at, "cannot be stored", hr);
    return S_OK;
  }

  // Reads the properties array of a folder or message into props. The store is needed because
  // named properties get their ids from its mapping.
  HRESULT Properties(const StoreRecord& store, const Json& owner, const std::string& at_owner, PropList* props) {
    auto it = owner.find("properties");
    if (it == owner.end()) return S_OK;
    std::string at = at_owner + ".properties";
    if (!it->is_array()) return Fail(at, "must be an array");
    for (size_t i = 0; i < it->size(); ++i) {
      const Json& p = (*it)[i];
      std::string here = at + "[" + std::to_string(i) + "]";
      if (!p.is_object()) return Fail(here, "must be an object");
      if (HRESULT hr = Only(p, here, {"tag", "name", "type", "value"}); FAILED(hr)) return hr;
      ULONG tag = 0;
      // Equal answers mean that both are present or both are missing, and either case is refused.
      if (p.contains("tag") == p.contains("name")) return Fail(here, "needs either \"tag\" or \"name\"");
      if (p.contains("tag")) {
        if (!p["tag"].is_string()) return Fail(here + ".tag", "must be a hexadecimal string");
        std::string t = p["tag"].get<std::string>();
        Bytes b;
        // Ten characters leave eight digits after 0x, so b holds four bytes. 0x0037001F gives 00
        // 37 00 1F, that is id 0x0037 and type 0x001F.
        if (t.size() != 10 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X') || !Unhex(t.substr(2), &b))
          return Fail(here + ".tag", "must look like 0x0037001F");
        tag = (static_cast<ULONG>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
        // A number from 0x8000 up depends on the mapping of the store it came from and could
        // denote another property here.
        if (PROP_ID(tag) >= 0x8000) return Fail(here + ".tag", "named properties are given by name");
      } else {
        const Json& n = p["name"];
        if (!n.is_object() || !n.contains("set") || !n["set"].is_string() || n.contains("string") == n.contains("id"))
          return Fail(here + ".name", "needs \"set\" and either \"string\" or \"id\"");
        if (HRESULT hr = Only(n, here + ".name", {"set", "string", "id"}); FAILED(hr)) return hr;
        NamedKey key;
        if (!ParseGuid(n["set"].get<std::string>(), &key.guid)) return Fail(here + ".name.set", "not a GUID");
        if (n.contains("string")) {
          if (!n["string"].is_string() || n["string"].get<std::string>().empty())
            return Fail(here + ".name.string", "must be a non-empty string");
          key.kind = MNID_STRING;
          key.name = vex::ToUtf16(n["string"].get<std::string>());
        } else {
          if (!n["id"].is_number_integer()) return Fail(here + ".name.id", "must be a number");
          key.kind = MNID_ID;
          key.id = static_cast<LONG>(n["id"].get<std::int64_t>());
        }
        if (!p.contains("type") || !p["type"].is_string()) return Fail(here + ".type", "is missing");
        // 0 marks that no name matched; none of the types in kPropTypes has that value.
        ULONG type = 0;
        for (auto [name, t] : kPropTypes) {
          if (p["type"] == name) type = t;
        }
        if (!type) return Fail(here + ".type", "unknown property type");
        std::vector<ULONG> ids;
        if (HRESULT hr = ms_.GetIDsFromNames(store, {&key, 1}, true, &ids); FAILED(hr))
          return Fail(here + ".name", "cannot be mapped", hr);
        // From here on a named property has an ordinary tag valid in this store, and both forms
        // share the checks below.
        tag = PROP_TAG(type, ids[0]);
      }
      // Has to wait until the tag is known, so that it covers properties given by name too.
      if (IsComputedProperty(PROP_ID(tag))) return Fail(here, "is computed by the mail system");
      ULONG type = PROP_TYPE(tag);
      if (!IsSupportedType(type) || type == PT_ERROR) return Fail(here, "unsupported property type");
      if (!p.contains("value")) return Fail(here + ".value", "is missing");
      Prop value;
      // The tag takes the type StoredType gives, while Value below goes by the type the document
      // declared. The two can differ.
      value.tag = CHANGE_PROP_TYPE(tag, StoredType(type));
      if (!Value(p["value"], type, &value)) return Fail(here + ".value", std::string("must be a ") + TypeName(type) + " value");
      PutProp(*props, std::move(value));
    }
    return S_OK;
  }

  // Checks v against the declared type and fills the matching member of p. On false p may be
  // partly filled, for example with the first elements of a list, so the caller has to drop it.
  static bool Value(const Json& v, ULONG type, Prop* p) {
    switch (type) {
      case PT_I2:
      case PT_LONG:
        if (!v.is_number_integer()) return false;
        p->num = static_cast<std::int32_t>(v.get<std::int64_t>());
        return true;
      case PT_I8:
        if (!v.is_number_integer()) return false;
        p->num = v.get<std::int64_t>();
        return true;
      case PT_BOOLEAN:
        // Only true and false count; the numbers 1 and 0 are refused.
        if (!v.is_boolean()) return false;
        p->num = v.get<bool>() ? 1 : 0;
        return true;
      case PT_DOUBLE:
        // Integers are accepted too, so 3 is read as 3.0.
        if (!v.is_number()) return false;
        p->dbl = v.get<double>();
        return true;
      case PT_SYSTIME:
        // Takes both forms that TimeJson writes, the text for whole seconds and the plain number.
        return ParseTime(v, &p->num);
      // Both string types end up as UTF-16 in text, whichever one was declared.
      case PT_STRING8:
      case PT_UNICODE:
        if (!v.is_string()) return false;
        p->text = vex::ToUtf16(v.get<std::string>());
        return true;
      case PT_BINARY:
        return v.is_string() && Unhex(v.get<std::string>(), &p->bin);
      case PT_MV_LONG:
        // An empty array is a valid value and leaves the list empty. One element of the wrong kind
        // refuses the whole property.
        if (!v.is_array()) return false;
        for (const auto& x : v) {
          if (!x.is_number_integer()) return false;
          p->mv_long.push_back(static_cast<std::int32_t>(x.get<std::int64_t>()));
        }
        return true;
      case PT_MV_STRING8:
      case PT_MV_UNICODE:
        if (!v.is_array()) return false;
        for (const auto& x : v) {
          if (!x.is_string()) return false;
          p->mv_text.push_back(vex::ToUtf16(x.get<std::string>()));
        }
        return true;
      case PT_MV_BINARY:
        if (!v.is_array()) return false;
        for (const auto& x : v) {
          // Declared inside the loop, so each element is decoded into a fresh buffer that can then
          // be moved into the list.
          Bytes b;
          if (!x.is_string() || !Unhex(x.get<std::string>(), &b)) return false;
          p->mv_bin.push_back(std::move(b));
        }
        return true;
      default:
        return false;
    }
  }

  MailSystem& ms_;
  // May be null when the caller wants no message; Fail tests for that.
  std::string* error_;
};

}  // namespace

// Runs the cheap checks on the raw text first, size and then nesting, before parsing and storing.
// error is cleared at the start, so no text from an earlier call remains. A failure returns a code
// and, if error is given, a message.
HRESULT ImportMailSystemJson(MailSystem& mail_system, std::string_view json, std::string* error) {
  if (error) error->clear();
  if (json.size() > kMaxImportJsonBytes) {
    if (error) *error = "the document is larger than " + std::to_string(kMaxImportJsonBytes) + " bytes";
    return MAPI_E_INVALID_PARAMETER;
  }
  if (!NestingWithin(json, kMaxImportJsonDepth)) {
    if (error) *error = "the document is nested too deeply";
    return MAPI_E_INVALID_PARAMETER;
  }
  // The last argument turns parse exceptions off. Broken input yields a discarded value, tested
  // next, so the try block below is needed only for the import itself.
  Json doc = Json::parse(json.begin(), json.end(), nullptr, false);
  if (doc.is_discarded()) {
    if (error) *error = "not a JSON document";
    return MAPI_E_INVALID_PARAMETER;
  }
  try {
    // The Importer lives for this one call and doc outlives it, which keeps its queued pointers
    // into the document valid. A failed HRESULT is returned through RunInTransaction.
    return mail_system.RunInTransaction([&] { return Importer(mail_system, error).Run(doc); });
  } catch (const std::exception& e) {  // the JSON library's own checks; nothing was kept
    if (error) *error = e.what();
    return MAPI_E_INVALID_PARAMETER;
  }
}

}  // namespace mapi
