// The settings of the mail store RPC interface: the "Rpc..." values of the service key,
// read into the runtime's RuntimeSettings, and the operations' own limits. A missing value keeps its
// default; a value of the wrong type or out of range keeps its default too, with one
// warning line naming the value, what was wrong and the default used. Reads the registry
// once per call; any thread (each call makes its own registry object).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dcerpc/runtime_settings.h"

namespace vex::rpc {

// HKEY_LOCAL_MACHINE\<this>: the service's own settings.
inline constexpr const char* kMailStoreServiceKey = "Software\\Tovarin\\Quillet Enterprise Server\\MailStore";

// Reads every transport setting. Each warning is logged at kLogLevelWarning and, when `warnings`
// is given, also appended to it (UTF-8), for tools that run without the log writer.
RuntimeSettings ReadRpcSettings(std::vector<std::string>* warnings = nullptr);

// The limits of the operations themselves, beside the transport's.
struct OperationSettings {
  // "MaxPayloadTextBytes" (REG_DWORD, at least 4096): the most bytes (UTF-16) that the
  // text of a payload a client sends may decode to.
  std::uint32_t max_payload_text_bytes = 64u << 20;

  friend bool operator==(const OperationSettings&, const OperationSettings&) = default;
};

// Reads the operations' settings, with warnings as ReadRpcSettings gives them.
OperationSettings ReadOperationSettings(std::vector<std::string>* warnings = nullptr);

}  // namespace vex::rpc
