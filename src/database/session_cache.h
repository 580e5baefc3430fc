// SessionCache: open server sessions that connection items gave back, kept for the next
// item with the same ODBC connection string. The driver manager's own pool opens new text
// converters on every connect it serves from the pool and never closes them (about 13 KB
// a request with unixODBC 2.3.11), so sessions are reused here without a new connect.
//
// A session lies idle at most kIdleLimit by the cache's clock: Take closes every session
// parked longer, whatever its string, before it looks for one to hand out. At most
// kMaxSessions lie parked; Put refuses one more, and its caller closes it. Keys hold
// passwords and are wiped when their entry goes.
//
// The process has one (Process(), on the system clock), never destroyed, so no session
// outlives its environment at exit; tests build their own. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/secret_text.h"
#include "platform/odbc/odbc.h"

namespace database {

class SessionCache {
 public:
  static constexpr std::chrono::milliseconds kIdleLimit{120000};
  static constexpr std::size_t kMaxSessions = 64;

  static SessionCache& Process();

  explicit SessionCache(vex::Clock& clock) : clock_(clock) {}
  // Closes what is still parked.
  ~SessionCache() { Clear(); }
  SessionCache(const SessionCache&) = delete;
  SessionCache& operator=(const SessionCache&) = delete;

  // A parked session made with `key`, or null.
  std::unique_ptr<odbc::Connection> Take(std::string_view key);
  // Parks `connection` (made in `environment` with `key`) and takes it from the caller;
  // false, leaving it with the caller, when the cache is full.
  bool Put(std::string_view key, std::shared_ptr<odbc::Environment> environment,
           std::unique_ptr<odbc::Connection>& connection);
  // Closes every parked session.
  void Clear();
  std::size_t size() const;

 private:
  struct Entry {
    vex::SecretText key;  // the ODBC connection string, with the password
    std::shared_ptr<odbc::Environment> environment;
    std::unique_ptr<odbc::Connection> connection;
    std::uint32_t since = 0;  // tick of the clock when it was parked
  };
  static void Close(std::vector<Entry>& entries);

  vex::Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace database
