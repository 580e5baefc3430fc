// What the parts of the mail system (mail_system*.cc) share privately: a cached prepared
// statement reset when it goes out of scope, an immediate transaction that nested
// transactions join, the columns of a store record, the time stamp of folders and
// messages, and a mailbox's address-list entry. Used under the mail system's mutex only.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/mapi/embedded/mail_system.h"

namespace mapi {

// The columns LoadStore reads, to be followed by a WHERE clause.
inline constexpr const char* kStoreColumns =
    "SELECT s.id, s.guid, s.is_public, s.legacy_dn, v.dn, s.display_name, s.smtp, s.alias, s.root"
    " FROM stores s JOIN servers v ON v.id = s.server_id ";

// Now as a file time (100-nanosecond ticks since 1601).
std::int64_t NowFileTime(vex::Clock& clock);

// The address-list entry a mailbox gets when it is made.
AddressEntry MailboxAddressEntry(const MailSystem::MailboxSpec& spec);

// A cached prepared statement, reset when the helper goes out of scope.
class MailSystem::Statement {
 public:
  Statement(MailSystem* ms, const char* sql) : st_(ms->Prepare(sql)) {}
  ~Statement() {
    if (st_) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
    }
  }
  explicit operator bool() const { return st_ != nullptr; }
  sqlite3_stmt* get() const { return st_; }
  Statement& Int(int i, std::int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  Statement& Text(int i, std::u16string_view v) {
    sqlite3_bind_text16(st_, i, v.data() ? v.data() : u"", static_cast<int>(v.size() * 2), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Blob(int i, std::span<const BYTE> v) {
    if (v.empty()) {
      sqlite3_bind_zeroblob(st_, i, 0);  // an empty value, not NULL
      return *this;
    }
    sqlite3_bind_blob(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE, or an error code (logged by the caller through Check).
  int Step() { return sqlite3_step(st_); }
  std::int64_t ColInt(int i) const { return sqlite3_column_int64(st_, i); }
  std::u16string ColText(int i) const {
    auto* p = static_cast<const char16_t*>(sqlite3_column_text16(st_, i));
    int n = sqlite3_column_bytes16(st_, i);
    return p ? std::u16string(p, static_cast<size_t>(n) / 2) : std::u16string();
  }
  std::span<const BYTE> ColBlob(int i) const {
    auto* p = static_cast<const BYTE*>(sqlite3_column_blob(st_, i));
    int n = sqlite3_column_bytes(st_, i);
    return p ? std::span<const BYTE>(p, static_cast<size_t>(n)) : std::span<const BYTE>();
  }

 private:
  sqlite3_stmt* st_;
};

// An immediate transaction, nested transactions joining the outer one. Commit must be
// called for the work to stay; otherwise it is rolled back.
class MailSystem::Transaction {
 public:
  explicit Transaction(MailSystem* ms) : ms_(ms) {
    if (ms_->tx_depth_++ == 0) {
      ms_->tx_failed_ = false;
      begin_ = ms_->Exec("BEGIN IMMEDIATE");
      if (FAILED(begin_)) ms_->tx_failed_ = true;
    }
  }
  HRESULT Begun() const { return begin_; }
  HRESULT Commit(bool hook = false) {
    done_ = true;
    if (--ms_->tx_depth_ > 0) return S_OK;
    if (ms_->tx_failed_) {
      ms_->Exec("ROLLBACK");
      return E_FAIL;
    }
    if (hook) {
      if (auto h = BeforeCommitHook()) h();
    }
    HRESULT hr = ms_->Exec("COMMIT");
    if (FAILED(hr)) ms_->Exec("ROLLBACK");
    ++ms_->generation_;
    return hr;
  }
  ~Transaction() {
    if (done_) return;
    ms_->tx_failed_ = true;
    if (--ms_->tx_depth_ == 0) {
      ms_->Exec("ROLLBACK");
      ++ms_->generation_;
    }
  }

 private:
  MailSystem* ms_;
  HRESULT begin_ = S_OK;
  bool done_ = false;
};

}  // namespace mapi
