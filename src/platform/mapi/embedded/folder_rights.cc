/*
 * Converts folder rights between a ULONG mask and text, using a table of whole roles and a table
 * of single rights. Both directions try the roles first and then the rights joined by bars; a mask
 * with a bit that has no name is written in hexadecimal, which the parser reads back.
 */
#include "platform/mapi/embedded/folder_rights.h"

#include <cstdio>
#include <cstdlib>

#include "common/ascii.h"
#include "platform/mapi/mapi_constants.h"

namespace mapi {
namespace {

struct Named {
  const char* name;
  ULONG value;
};

constexpr Named kRoles[] = {
    {"Owner", 0x7FB},  {"PublishingEditor", 0x4FB}, {"Editor", 0x47B},   {"PublishingAuthor", 0x49B},
    {"Author", 0x41B}, {"NonEditingAuthor", 0x413}, {"Reviewer", 0x401}, {"Contributor", 0x402},
    {"None", 0x400},
};

constexpr Named kRights[] = {
    {"ReadAny", frightsReadAny},       {"Create", frightsCreate},
    {"EditOwned", frightsEditOwned},   {"DeleteOwned", frightsDeleteOwned},
    {"EditAny", frightsEditAny},       {"DeleteAny", frightsDeleteAny},
    {"CreateSubfolder", frightsCreateSubfolder}, {"Owner", frightsOwner},
    {"Contact", frightsContact},       {"Visible", frightsVisible},
};

}  // namespace

std::optional<ULONG> ParseRights(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text[0] >= '0' && text[0] <= '9') {
    std::string t(text);
    char* end = nullptr;
    // Base 0 takes the base from the prefix, so "0x7FB" and "2043" give the same mask.
    unsigned long v = std::strtoul(t.c_str(), &end, 0);
    if (*end || v > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<ULONG>(v);
  }
  // Roles go first because "Owner" is in both tables: alone it means the role, 0x7FB, while in
  // "Owner|Visible" it is the single right.
  for (const auto& r : kRoles) {
    if (vex::EqualsIgnoreAsciiCase(text, r.name)) return r.value;
  }
  ULONG value = 0;
  while (!text.empty()) {
    size_t bar = text.find('|');
    std::string_view part = text.substr(0, bar);
    bool known = false;
    for (const auto& r : kRights) {
      if (vex::EqualsIgnoreAsciiCase(part, r.name)) {
        value |= r.value;
        known = true;
      }
    }
    if (!known) return std::nullopt;
    text = bar == std::string_view::npos ? std::string_view() : text.substr(bar + 1);
    // A trailing bar, as in "ReadAny|", would otherwise end the loop as a success.
    if (bar != std::string_view::npos && text.empty()) return std::nullopt;
  }
  return value;
}

std::string RightsText(ULONG rights) {
  for (const auto& r : kRoles) {
    if (r.value == rights) return r.name;
  }
  // An empty text would not parse back, so a mask of zero becomes "0".
  if (rights == 0) return "0";
  std::string out;
  ULONG rest = rights;
  for (const auto& r : kRights) {
    if (rights & r.value) {
      out += (out.empty() ? "" : "|") + std::string(r.name);
      rest &= ~r.value;
    }
  }
  // One unnamed bit turns the whole mask into hexadecimal, so that no bit is dropped.
  if (rest) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", rights);
    return buf;
  }
  return out;
}

}  // namespace mapi
