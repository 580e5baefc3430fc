// MapiEntryId: one MAPI entry identifier with the session it belongs to and the serial
// it was made with. It either copies the bytes into a buffer of its own (freed with it)
// or, when borrowed, refers to bytes someone else owns. Every one made takes the next
// value of a process-wide serial (atomic). An object belongs to its receiver, who
// destroys it; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/mapi/mapi.h"

namespace exchange {

class MapiEntryId {
 public:
  MapiEntryId(mapi::IMAPISession* session, std::span<const mapi::BYTE> bytes, bool borrowed = false);
  MapiEntryId(const MapiEntryId&) = delete;
  MapiEntryId& operator=(const MapiEntryId&) = delete;
  ~MapiEntryId();

  const mapi::BYTE* data() const { return data_; }
  mapi::ULONG size() const { return size_; }
  // The bytes as MAPI calls take them.
  mapi::LPENTRYID entry_id() const { return reinterpret_cast<mapi::LPENTRYID>(const_cast<mapi::BYTE*>(data_)); }
  std::span<const mapi::BYTE> bytes() const { return {data_, size_}; }
  // Not counted: the session outlives the identifiers made in it.
  mapi::IMAPISession* session() const { return session_; }
  std::uint32_t serial() const { return serial_; }
  bool borrowed() const { return borrowed_; }

  // The serial the next identifier will get.
  static std::uint32_t NextSerial();

 private:
  std::unique_ptr<mapi::BYTE[]> copy_;
  const mapi::BYTE* data_ = nullptr;
  mapi::ULONG size_ = 0;
  mapi::IMAPISession* session_ = nullptr;
  std::uint32_t serial_ = 0;
  bool borrowed_ = false;
};

}  // namespace exchange
