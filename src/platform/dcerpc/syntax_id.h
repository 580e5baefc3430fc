// SyntaxId: an interface or transfer syntax identifier (UUID and version) as the
// presentation layer names it. A value type; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vex::rpc {

struct Uuid {
  std::uint32_t time_low = 0;
  std::uint16_t time_mid = 0;
  std::uint16_t time_hi = 0;
  std::array<std::uint8_t, 8> tail{};

  // Parses the text form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
  static std::optional<Uuid> Parse(std::string_view text);
  std::string ToString() const;
  bool operator==(const Uuid&) const = default;
};

struct SyntaxId {
  Uuid uuid;
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  bool operator==(const SyntaxId&) const = default;
};

// Parses a constant text form; used for the syntaxes compiled into the program.
Uuid UuidConstant(std::string_view text);

// NDR 2.0, the one transfer syntax the runtime speaks.
const SyntaxId& NdrTransferSyntax();
// NDR64, which the runtime refuses.
const SyntaxId& Ndr64TransferSyntax();
// The bind-time feature negotiation syntax: the first six bytes of its UUID name it, the
// last eight carry the client's feature bits.
bool IsFeatureNegotiationSyntax(const SyntaxId& syntax, std::uint8_t* features);

}  // namespace vex::rpc
