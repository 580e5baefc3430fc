// A service instance of its own for the claim race: connected to the configuration
// database given on the command line, it runs one refresh round through the real mail
// store for every "go N" line on standard input — the due check with its claim and, when
// it won, a run of ROWS address rows tagged with its name and the commit — and answers
// one line "RACER N claimed=C committed=K run=R". Other lines on standard output are the
// record layer's own. "quit" or the end of input ends it.
//
//   mailstore_claim_racer ADO-CONNECTION-STRING NAME ROWS
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

// The MAPI headers before the ODBC ones: unixODBC's sqltypes.h defines BOOL as a macro.
#include "exchange/mail_store_exchange.h"

#include "common/clock.h"
#include "common/utf.h"
#include "database/connection_pool.h"
#include "database/odbc_database.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ADO-CONNECTION-STRING NAME ROWS\n", argv[0]);
    return 2;
  }
  const std::string name = argv[2];
  const int rows = std::atoi(argv[3]);
  database::PoolSettings settings;
  settings.pool_size = 2;
  settings.initialize_attempt_count = 1;
  database::ConnectionPool pool(settings, vex::SystemClock());
  database::ODBCDatabase db(pool, database::RecordSettings{});
  if (!db.ConnectWith(argv[1])) {
    std::fprintf(stderr, "cannot connect\n");
    return 1;
  }
  mailstore::MailStoreEnvironment environment;
  environment.database = &db;
  environment.clock = &vex::SystemClock();

  std::string line;
  while (std::getline(std::cin, line) && line.rfind("go ", 0) == 0) {
    const int round = std::atoi(line.c_str() + 3);
    exchange::MailStoreExchange store(environment);
    const bool claimed = store.IsAddressRefreshDue();
    bool committed = false;
    if (claimed) {
      store.RaiseRunNumber();
      store.ResetAddressLookupBatch();
      bool written = true;
      for (int i = 0; i < rows; ++i) {
        const std::u16string key = vex::ToUtf16(name + "-" + std::to_string(round) + "-" + std::to_string(i));
        written = store.AddAddressLookupInfo(0, vex::ToUtf16(name), key, key + u"@example.org", u"MAIL01",
                                             u"/o=Org/cn=MAIL01", {}) && written;
      }
      written = store.FinishAddressLookupInfoUpdate() && written;
      if (written) {
        committed = store.UpdateMSDomainsInfo(false);
      } else {
        store.UpdateMSDomainsInfo(true);
      }
    }
    std::printf("RACER %d claimed=%d committed=%d run=%d\n", round, claimed ? 1 : 0, committed ? 1 : 0,
                store.domain().run_number);
    std::fflush(stdout);
  }
  db.ReleasePool(true);
  return 0;
}
