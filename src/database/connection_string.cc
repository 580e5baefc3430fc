/*
 * Rewrites single entries of a connection string by text search and rebuilds the string around
 * them. The setters check their input and go through Replace; a refused input or an absent key
 * gives back an unchanged copy, except that SetMasterDbName adds its entry. ParseServerAndPartner
 * works the other way, splitting the string into entries to pick out server names and ports. No
 * state is kept between calls.
 */
#include "database/connection_string.h"

#include <initializer_list>
#include <optional>

#include "common/ascii.h"
#include "common/text_format.h"

namespace tsql {
namespace {

void Report(LogFunction log, const char16_t* function, const char16_t* what) {
  // Without a callback the refusal is silent. The line holds only the function name and a fixed
  // text, so no part of the connection string reaches the log.
  if (log == nullptr) return;
  char16_t line[256];
  vex::FormatTo(line, 256, u"[%s] %s", function, what);
  log(vex::kLogLevelError, line);
}

bool IsTrimmed(char16_t c) { return c == u'\n' || c == u'\r' || c == u'\t' || c == 7 || c == 12 || c == 8 || c == u' '; }

// Splits a ",port" off a name (taken when `port` is not positive and the number is), then
// trims control characters and blanks from both ends.
std::u16string NormaliseName(std::u16string_view name, int& port) {
  std::u16string_view base = name;
  const auto comma = name.find(u',');
  if (comma != std::u16string_view::npos) {
    base = name.substr(0, comma);
    // A positive port from the caller wins, but the suffix is cut off either way: " SQL1 , 1433"
    // gives "SQL1" and 1433 when port is 0, and "SQL1" with 1500 when port is 1500.
    if (port <= 0) {
      long parsed = 0;
      std::size_t i = comma + 1;
      while (i < name.size() && IsTrimmed(name[i])) ++i;
      bool digits = false;
      // Reading stops once the number reaches 1000000, so it stays below ten million and fits an
      // int.
      while (i < name.size() && name[i] >= u'0' && name[i] <= u'9' && parsed < 1000000) {
        parsed = parsed * 10 + (name[i] - u'0');
        digits = true;
        ++i;
      }
      if (digits && parsed > 0) port = static_cast<int>(parsed);
    }
  }
  std::size_t begin = 0, end = base.size();
  while (begin < end && IsTrimmed(base[begin])) ++begin;
  while (end > begin && IsTrimmed(base[end - 1])) --end;
  return std::u16string(base.substr(begin, end - begin));
}

// Replaces the value of the first key found; false when none of the keys is present.
bool Replace(std::u16string_view connection, std::initializer_list<std::u16string_view> keys,
             std::u16string_view value, vex::SecretText16& out) {
  // The order of the keys decides, not their place in the string, and only one entry is changed.
  // When nothing matches, out is left untouched.
  for (std::u16string_view key : keys) {
    const auto at = vex::FindIgnoreAsciiCase(connection, key);
    if (at == std::u16string_view::npos) continue;
    const std::size_t value_start = at + key.size();
    // The key includes its "=", so one character less keeps just the name in its own spelling. In
    // "Server=a;Database=b" value_start is 7: "Server" is copied, then "=" and the new value, then
    // ";Database=b".
    out.Assign(connection.substr(0, value_start - 1));  // up to the end of the key
    out.Append(u'=');
    out.Append(value);
    const auto next = connection.find(u';', value_start);
    if (next != std::u16string_view::npos) out.Append(connection.substr(next));
    return true;
  }
  return false;
}

std::u16string ServerValue(std::u16string_view name, int port) {
  std::u16string value(name);
  if (port > 0) {
    char16_t digits[16];
    vex::FormatTo(digits, 16, u",%d", port);
    value += digits;
  }
  return value;
}

}  // namespace

std::u16string ToLowerCopy(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    // Latin-1 capitals lie 32 below their small letters, so 0xC4 becomes 0xE4; 0xD7 within that
    // range is the multiplication sign and stays.
    c = c >= 0xC0 && c <= 0xDE && c != 0xD7 ? static_cast<char16_t>(c + 32) : vex::AsciiLower(c);
  }
  return out;
}

vex::SecretText16 SetProviderName(std::u16string_view connection, std::u16string_view provider,
                                  LogFunction log) {
  if (connection.empty()) {
    Report(log, u"tsql::SetProviderName", u"Connection string is empty");
    return vex::SecretText16(connection);
  }
  if (provider.empty()) {
    Report(log, u"tsql::SetProviderName", u"New sql provider name is empty");
    return vex::SecretText16(connection);
  }
  vex::SecretText16 out;
  if (!Replace(connection, {u"Provider="}, provider, out)) return vex::SecretText16(connection);
  return out;
}

vex::SecretText16 SetMasterDbName(std::u16string_view connection, LogFunction log) {
  if (connection.empty()) {
    Report(log, u"tsql::SetMasterDbName", u"Connection string is empty");
    return vex::SecretText16(connection);
  }
  vex::SecretText16 out;
  if (Replace(connection, {u"Initial Catalog=", u"Database="}, u"master", out)) return out;
  out.Assign(connection);
  // back() relies on the check for an empty string above. The separator keeps the new entry out of
  // the last value: "Server=a" becomes "Server=a;Database=master".
  if (connection.back() != u';') out.Append(u';');
  out.Append(u"Database=master");
  return out;
}

namespace {
vex::SecretText16 SetServerEntry(std::u16string_view connection, std::u16string_view name, int port,
                                 std::initializer_list<std::u16string_view> keys, const char16_t* function,
                                 LogFunction log) {
  if (connection.empty()) {
    Report(log, function, u"Connection string is empty");
    return vex::SecretText16(connection);
  }
  // Has to run before ServerValue, since it may fill port from a suffix in the name. A name of
  // blanks or of only ",port" comes out empty and is refused.
  std::u16string normalised = NormaliseName(name, port);
  if (normalised.empty()) {
    Report(log, function, u"New sql server name is empty");
    return vex::SecretText16(connection);
  }
  vex::SecretText16 out;
  if (!Replace(connection, keys, ServerValue(normalised, port), out)) return vex::SecretText16(connection);
  return out;
}
}  // namespace

vex::SecretText16 SetServerName(std::u16string_view connection, std::u16string_view server, int port,
                                LogFunction log) {
  return SetServerEntry(connection, server, port, {u"Data Source=", u"Server="}, u"tsql::SetServerName", log);
}

vex::SecretText16 SetFailoverServerName(std::u16string_view connection, std::u16string_view partner, int port,
                                        LogFunction log) {
  return SetServerEntry(connection, partner, port, {u"Failover Partner="}, u"tsql::SetFailoverServerName", log);
}

}  // namespace tsql

namespace {
// Stricter than NormaliseName: nothing is trimmed and the digits must follow the comma directly.
// The suffix goes only when a positive number was read, so "sql1,1433" gives "sql1" and 1433,
// while "sql1,abc" stays whole with port 0.
void SplitPort(std::u16string& name, int& port) {
  port = 0;
  const auto comma = name.find(u',');
  if (comma == std::u16string::npos) return;
  long parsed = 0;
  bool digits = false;
  for (std::size_t i = comma + 1; i < name.size() && name[i] >= u'0' && name[i] <= u'9' && parsed < 1000000; ++i) {
    parsed = parsed * 10 + (name[i] - u'0');
    digits = true;
  }
  if (digits && parsed > 0) {
    port = static_cast<int>(parsed);
    name.resize(comma);
  }
}
}  // namespace

bool ParseServerAndPartner(std::u16string_view connection, std::u16string& server, int& server_port,
                           std::u16string& partner, int& partner_port) {
  // The outputs are cleared before the connection is read, so it must not be a view into server or
  // partner.
  server.clear();
  partner.clear();
  server_port = 0;
  partner_port = 0;
  // The last entry of a key counts; an entry with a second "=" counts for nothing.
  std::optional<std::u16string_view> data_source, server_entry, partner_entry;
  std::size_t start = 0;
  while (start <= connection.size()) {
    auto end = connection.find(u';', start);
    if (end == std::u16string_view::npos) end = connection.size();
    const std::u16string_view entry = connection.substr(start, end - start);
    const auto eq = entry.find(u'=');
    if (eq != std::u16string_view::npos && entry.find(u'=', eq + 1) == std::u16string_view::npos) {
      const std::u16string_view key = entry.substr(0, eq);
      if (vex::EqualsIgnoreAsciiCase(key, u"data source")) {
        data_source = entry.substr(eq + 1);
      } else if (vex::EqualsIgnoreAsciiCase(key, u"server")) {
        server_entry = entry.substr(eq + 1);
      } else if (vex::EqualsIgnoreAsciiCase(key, u"failover partner")) {
        partner_entry = entry.substr(eq + 1);
      }
    }
    start = end + 1;
  }
  // "data source" wins wherever it stands, even with an empty value. Without either key the
  // partner is not looked at and both names stay empty.
  if (!data_source) data_source = server_entry;
  if (data_source) {
    server = tsql::ToLowerCopy(*data_source);
    SplitPort(server, server_port);
    if (partner_entry) {
      partner = tsql::ToLowerCopy(*partner_entry);
      SplitPort(partner, partner_port);
    }
  }
  return !server.empty() && !partner.empty();
}
