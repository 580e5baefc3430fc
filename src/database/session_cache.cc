#include "database/session_cache.h"

#include "common/secure_memory.h"

namespace database {
namespace {

void Wipe(std::string& text) { vex::SecureZero(text.data(), text.size()); }

}  // namespace

SessionCache& SessionCache::Process() {
  static auto* cache = new SessionCache(vex::SystemClock());
  return *cache;
}

std::unique_ptr<quillet::odbc::Connection> SessionCache::Take(const std::string& key) {
  std::vector<Entry> expired;
  std::unique_ptr<quillet::odbc::Connection> found;
  {
    std::lock_guard lock(mutex_);
    const std::uint32_t now = clock_.Ticks();
    for (auto it = entries_.begin(); it != entries_.end();) {
      // Unsigned, so that an entry idle for anything up to the counter's whole range counts
      // as idle that long.
      if (static_cast<std::uint32_t>(now - it->since) > static_cast<std::uint32_t>(kIdleLimit.count())) {
        expired.push_back(std::move(*it));
        it = entries_.erase(it);
      } else if (!found && it->key == key) {
        found = std::move(it->connection);
        Wipe(it->key);
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  Close(expired);
  return found;
}

bool SessionCache::Put(const std::string& key, std::shared_ptr<quillet::odbc::Environment> environment,
                       std::unique_ptr<quillet::odbc::Connection>& connection) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= kMaxSessions) return false;
  entries_.push_back(Entry{key, std::move(environment), std::move(connection), clock_.Ticks()});
  return true;
}

void SessionCache::Clear() {
  std::vector<Entry> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(entries_);
  }
  Close(all);
}

std::size_t SessionCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void SessionCache::Close(std::vector<Entry>& entries) {
  for (Entry& e : entries) {
    if (e.connection) (void)e.connection->Disconnect();
    e.connection.reset();
    Wipe(e.key);
  }
}

}  // namespace database
