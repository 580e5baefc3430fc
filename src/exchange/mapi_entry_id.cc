/*
 * Makes entry identifiers: the constructor takes the next process-wide serial, then either keeps
 * the caller's pointer or copies the bytes, so the accessors read through data_ in both cases.
 */
#include "exchange/mapi_entry_id.h"

#include <atomic>
#include <cstring>

namespace exchange {
namespace {

std::atomic<std::uint32_t> g_entry_serial{0};

}  // namespace

MapiEntryId::MapiEntryId(mapi::IMAPISession* session, std::span<const mapi::BYTE> bytes, bool borrowed)
    : size_(static_cast<mapi::ULONG>(bytes.size())),
      session_(session),
      serial_(g_entry_serial.fetch_add(1, std::memory_order_relaxed)),
      borrowed_(borrowed) {
  if (borrowed_) {
    data_ = bytes.data();
    return;
  }
  copy_ = std::make_unique<mapi::BYTE[]>(bytes.size());
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(copy_.get(), bytes.data(), bytes.size());
  data_ = copy_.get();
}

MapiEntryId::~MapiEntryId() = default;

std::uint32_t MapiEntryId::NextSerial() { return g_entry_serial.load(std::memory_order_relaxed); }

}  // namespace exchange
