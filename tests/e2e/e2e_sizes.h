// The sizes of the end-to-end runs. `make test` runs them reduced, so that the whole e2e
// label stays within a few minutes; with QUILLET_E2E_FULL=1 in the environment (what
// `make e2e` sets) they run at full size. Read-only; any thread.
#pragma once

#include <cstdlib>
#include <cstring>

namespace e2e {

inline bool FullSize() {
  const char* value = std::getenv("QUILLET_E2E_FULL");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// Entries of the directory the address refresh reads.
inline int DirectoryEntries() { return FullSize() ? 50000 : 3000; }
// Folders added to each large mailbox (Anna's and Carlos's).
inline int MailboxFolders() { return 2000; }
// Requests each client thread makes while PostgreSQL is stopped and started again.
inline int RequestsPerClient() { return FullSize() ? 400 : 60; }

}  // namespace e2e
