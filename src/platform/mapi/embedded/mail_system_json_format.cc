/*
 * Converts property types, binaries, GUIDs and file times to the text used in the JSON form, and
 * parses the last three back. The functions share no state and can be called in any order. Parsers
 * report bad input by returning false, and TypeName returns null for a type outside its table.
 * GUIDs and times build on plain hexadecimal and UTC calendar conversion.
 */
#include "platform/mapi/embedded/mail_system_json_format.h"

#include <cstdio>
#include <ctime>

#include "common/hex.h"

namespace mapi::mailsys_json {

std::string Hex(std::span<const BYTE> b) { return vex::HexEncode(b); }
bool Unhex(const std::string& s, Bytes* out) { return vex::HexDecode(s, *out); }

const char* TypeName(ULONG type) {
  for (auto [n, t] : kPropTypes) {
    if (t == type) return n;
  }
  return nullptr;
}

std::string GuidText(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}
bool ParseGuid(const std::string& s, GUID* g) {
  if (s == "PS_PUBLIC_STRINGS") {
    *g = PS_PUBLIC_STRINGS;
    return true;
  }
  if (s == "PS_MAPI") {
    *g = PS_MAPI;
    return true;
  }
  Bytes b;
  if (s.size() != 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-')
    return false;
  // Dropping braces and dashes leaves 8+4+4+4+12 = 32 digits, thus 16 bytes.
  std::string digits = s.substr(1, 8) + s.substr(10, 4) + s.substr(15, 4) + s.substr(20, 4) + s.substr(25, 12);
  if (!Unhex(digits, &b) || b.size() != 16) return false;
  // The first three fields are read high byte first, matching how GuidText prints them: "12345678"
  // gives 0x12345678. Data4 is copied byte by byte.
  g->Data1 = (static_cast<std::uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
  g->Data2 = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
  g->Data3 = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
  std::copy(b.begin() + 8, b.end(), g->Data4);
  return true;
}

// File time <-> "YYYY-MM-DDTHH:MM:SSZ" (whole seconds; other times stay numbers).
constexpr std::int64_t kEpochDiff = 116444736000000000LL;
Json TimeJson(std::int64_t ft) {
  // File times count 100 ns units. kEpochDiff itself gives "1970-01-01T00:00:00Z"; kEpochDiff +
  // 15000000 is 1.5 seconds later and stays a number, so no fraction is lost.
  if ((ft - kEpochDiff) % 10000000 != 0) return ft;
  std::time_t t = static_cast<std::time_t>((ft - kEpochDiff) / 10000000);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return ft;
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf);
}
bool ParseTime(const Json& j, std::int64_t* ft) {
  if (j.is_number_integer()) {
    *ft = j.get<std::int64_t>();
    return true;
  }
  if (!j.is_string()) return false;
  std::tm tm{};
  int y, mo, d, h, mi, s;
  char z = 0;
  // File time starts in 1601: "1601-01-01T00:00:00Z" gives 0, and earlier years would turn
  // negative.
  if (std::sscanf(j.get<std::string>().c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &z) != 7 ||
      z != 'Z' || y < 1601 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
    return false;
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  *ft = static_cast<std::int64_t>(timegm(&tm)) * 10000000 + kEpochDiff;
  return true;
}

}  // namespace mapi::mailsys_json
