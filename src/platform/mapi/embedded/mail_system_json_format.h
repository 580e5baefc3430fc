// What the import and the export of the mail system's JSON form share: the format
// marker and version, the names of property types, and the text forms of binaries
// (hexadecimal), GUIDs ("{XXXXXXXX-...}" or a property set's name) and file times
// ("YYYY-MM-DDTHH:MM:SSZ" for whole seconds, a number otherwise).
//
// Private to mail_system_json_import.cc and mail_system_json_export.cc. Stateless; thread-agnostic.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <utility>

#include "platform/mapi/prop.h"

namespace mapi::mailsys_json {

using Json = nlohmann::ordered_json;
inline constexpr const char* kFormat = "quillet-mailsys";
inline constexpr int kVersion = 1;

// The property types the form carries, by name.
inline constexpr std::pair<const char*, ULONG> kPropTypes[] = {
    {"PT_I2", PT_I2},           {"PT_LONG", PT_LONG},         {"PT_DOUBLE", PT_DOUBLE},
    {"PT_BOOLEAN", PT_BOOLEAN}, {"PT_I8", PT_I8},             {"PT_STRING8", PT_STRING8},
    {"PT_UNICODE", PT_UNICODE}, {"PT_SYSTIME", PT_SYSTIME},   {"PT_BINARY", PT_BINARY},
    {"PT_MV_LONG", PT_MV_LONG}, {"PT_MV_STRING8", PT_MV_STRING8}, {"PT_MV_UNICODE", PT_MV_UNICODE},
    {"PT_MV_BINARY", PT_MV_BINARY}};

// The name of a property type the form carries; nullptr for another type.
const char* TypeName(ULONG type);

std::string Hex(std::span<const BYTE> bytes);
bool Unhex(const std::string& text, Bytes* bytes);

std::string GuidText(const GUID& guid);
bool ParseGuid(const std::string& text, GUID* guid);

Json TimeJson(std::int64_t file_time);
bool ParseTime(const Json& json, std::int64_t* file_time);

}  // namespace mapi::mailsys_json
