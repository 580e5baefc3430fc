// MailStoreEnvironment: what every mail store object works with — the configuration
// database, the clock, the trait reader and the identity of this service instance in
// the suite's configuration rows.
//
// The process has one, set by the start-up before the first request (SetMailStoreEnvironment)
// and read by the factory for every object it makes; each object keeps a copy. The
// database, clock and trait manager it points at outlive every mail store object.
#pragma once

#include <string>

namespace vex {
class Clock;
}
namespace database {
class ODBCDatabase;
class TraitManager;
}  // namespace database

namespace mailstore {

struct MailStoreEnvironment {
  database::ODBCDatabase* database = nullptr;
  // Null: the system clock.
  vex::Clock* clock = nullptr;
  // Null: the process's trait manager (GetTraitManager over `database`).
  database::TraitManager* traits = nullptr;
  // The conditions scServiceName and scMachineName of the view ServerInstanceV.
  std::string service_name;
  std::string machine_name;
};

// Replaces the process's environment; called while no mail store object is in use.
void SetMailStoreEnvironment(const MailStoreEnvironment& environment);
MailStoreEnvironment GetMailStoreEnvironment();

}  // namespace mailstore
