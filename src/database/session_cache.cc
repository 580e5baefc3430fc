/*
 * Parks open connections in a vector behind one mutex and hands them out again by key. Take and
 * Clear move the entries to be closed out under the lock and leave the disconnecting to Close
 * after it is released, so a slow server does not hold up other threads.
 */
#include "database/session_cache.h"

namespace database {

SessionCache& SessionCache::Process() {
  static auto* cache = new SessionCache(vex::SystemClock());
  return *cache;
}

std::unique_ptr<odbc::Connection> SessionCache::Take(std::string_view key) {
  std::vector<Entry> expired;
  std::unique_ptr<odbc::Connection> found;
  {
    std::lock_guard lock(mutex_);
    const std::uint32_t now = clock_.Ticks();
    // The loop runs on after a match, so expired entries behind it are collected too; among
    // several live matches the one parked first is taken.
    for (auto it = entries_.begin(); it != entries_.end();) {
      // Unsigned, so that an entry idle for anything up to the counter's whole range counts
      // as idle that long.
      if (static_cast<std::uint32_t>(now - it->since) > static_cast<std::uint32_t>(kIdleLimit.count())) {
        expired.push_back(std::move(*it));
        it = entries_.erase(it);
      } else if (!found && it->key.view() == key) {
        found = std::move(it->connection);
        it->key.Clear();
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  Close(expired);
  return found;
}

bool SessionCache::Put(std::string_view key, std::shared_ptr<odbc::Environment> environment,
                       std::unique_ptr<odbc::Connection>& connection) {
  std::lock_guard lock(mutex_);
  // Expired entries count too, since Put does not look at their age.
  if (entries_.size() >= kMaxSessions) return false;
  entries_.push_back(Entry{vex::SecretText(key), std::move(environment), std::move(connection), clock_.Ticks()});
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
    // A failed disconnect is ignored; the connection goes before the environment its entry still
    // holds.
    if (e.connection) (void)e.connection->Disconnect();
    e.connection.reset();
    e.key.Clear();
  }
}

}  // namespace database
