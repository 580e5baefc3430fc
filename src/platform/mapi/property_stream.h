// PropertyStream: the IStream that OpenProperty hands out for a string or binary
// property of a message. It works on its own copy of the value; a writable stream hands
// the value to its owner at Commit and, if not committed, at its last Release, as a
// property stream of a message store does. Holds a reference to its owner.
//
// The position and content are guarded by the stream's own mutex.
#pragma once

#include <functional>
#include <mutex>
#include <span>

#include "platform/mapi/interfaces.h"
#include "platform/mapi/prop.h"

namespace mapi {

class PropertyStream final : public RefCounted<IStream> {
 public:
  // Streams larger than this refuse further writes (STG_E_MEDIUMFULL).
  static constexpr size_t kMaxSize = 64u << 20;
  using CommitFn = std::function<HRESULT(std::span<const BYTE>)>;

  PropertyStream(MapiPtr<IUnknown> owner, Bytes initial, bool writable, CommitFn commit);
  ~PropertyStream() override;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override;
  HRESULT Seek(LARGE_INTEGER_ move, ULONG origin, std::uint64_t* new_position) override;
  HRESULT SetSize(std::uint64_t size) override;
  HRESULT Commit(ULONG flags) override;
  HRESULT Revert() override;

 private:
  std::mutex mutex_;
  MapiPtr<IUnknown> owner_;
  Bytes original_;
  Bytes data_;
  size_t position_ = 0;
  bool writable_;
  bool dirty_ = false;
  CommitFn commit_;
};

}  // namespace mapi
