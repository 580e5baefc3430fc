/*
 * Serves a property value as a seekable stream over a private buffer. Write and SetSize change the
 * buffer and mark it dirty; Commit passes it to the commit function and makes it the new state
 * that Revert returns to. What is still dirty at destruction is committed then. Read through
 * Revert each hold the mutex for the whole call.
 */
#include "platform/mapi/property_stream.h"

#include <algorithm>
#include <cstring>

#include "common/log_hook.h"

namespace mapi {

// The members are initialized in declaration order, original_ before data_, so the copy is taken
// before the value is moved away.
PropertyStream::PropertyStream(MapiPtr<IUnknown> owner, Bytes initial, bool writable, CommitFn commit)
    : owner_(std::move(owner)), original_(initial), data_(std::move(initial)), writable_(writable),
      commit_(std::move(commit)) {}

PropertyStream::~PropertyStream() {
  if (!dirty_) return;
  // A destructor cannot return the failure, so it is logged.
  if (HRESULT hr = commit_(data_); FAILED(hr)) {
    vex::CommonLog(vex::kLogLevelWarning,
                   u"MAPIStream - the written property could not be kept at release, result=0x%08x.",
                   static_cast<unsigned>(hr));
  }
}

HRESULT PropertyStream::QueryInterface(REFIID iid, void** out) {
  return AnswerInterface<IStream>(this, iid, out, {IID_IUnknown, IID_IStream});
}

HRESULT PropertyStream::Read(void* buffer, ULONG size, ULONG* read) {
  if (!buffer && size) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  // The position may lie beyond the end after a Seek or a shrinking SetSize; such a read gives 0
  // bytes and S_OK.
  size_t n = position_ < data_.size() ? std::min<size_t>(size, data_.size() - position_) : 0;
  if (n) std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  if (read) *read = static_cast<ULONG>(n);
  return S_OK;
}

HRESULT PropertyStream::Write(const void* buffer, ULONG size, ULONG* written) {
  if (written) *written = 0;
  if (!buffer && size) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  if (!writable_) return STG_E_ACCESSDENIED;
  // Testing the position first keeps the subtraction from wrapping. With 10 bytes left below
  // kMaxSize, a write of 10 passes and one of 11 is refused.
  if (position_ > kMaxSize || size > kMaxSize - position_) return STG_E_MEDIUMFULL;
  // A gap left by seeking past the end is filled with zeros: 3 bytes written at position 10 of a
  // 4-byte value give 13 bytes, with 4 to 9 zero.
  if (data_.size() < position_ + size) data_.resize(position_ + size);
  if (size) std::memcpy(data_.data() + position_, buffer, size);
  position_ += size;
  dirty_ = true;
  if (written) *written = size;
  return S_OK;
}

HRESULT PropertyStream::Seek(LARGE_INTEGER_ move, ULONG origin, std::uint64_t* new_position) {
  std::lock_guard lock(mutex_);
  long long base;
  switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = static_cast<long long>(position_); break;
    case STREAM_SEEK_END: base = static_cast<long long>(data_.size()); break;
    default: return STG_E_INVALIDFUNCTION;
  }
  long long target = base + move.QuadPart;
  if (target < 0 || target > static_cast<long long>(kMaxSize)) return STG_E_INVALIDFUNCTION;
  position_ = static_cast<size_t>(target);
  if (new_position) *new_position = position_;
  return S_OK;
}

HRESULT PropertyStream::SetSize(std::uint64_t size) {
  std::lock_guard lock(mutex_);
  if (!writable_) return STG_E_ACCESSDENIED;
  if (size > kMaxSize) return STG_E_MEDIUMFULL;
  data_.resize(static_cast<size_t>(size));
  dirty_ = true;
  return S_OK;
}

HRESULT PropertyStream::Commit(ULONG) {
  std::lock_guard lock(mutex_);
  if (!writable_) return STG_E_ACCESSDENIED;
  if (!dirty_) return S_OK;
  // Runs with the mutex held, so the commit function must not call back into this stream. On
  // failure the stream stays dirty, and a later Commit or the destructor tries again.
  if (HRESULT hr = commit_(data_); FAILED(hr)) return hr;
  original_ = data_;
  dirty_ = false;
  return S_OK;
}

HRESULT PropertyStream::Revert() {
  std::lock_guard lock(mutex_);
  data_ = original_;
  position_ = std::min(position_, data_.size());
  dirty_ = false;
  return S_OK;
}

}  // namespace mapi
