// ConnectionItem: one connection to the configuration database — an ODBC connection made
// from the pool's ADO-form connection string — with the statement that proves it alive.
// The pool makes one per request and one primary item of its own; whoever holds an item
// uses it on one thread at a time and hands it back to the pool. When an item lets its
// open session go, the session is parked in the process's SessionCache (session_cache.h)
// for the next item with the same ODBC connection string, which takes it without a new
// connect; only a session the cache refuses (full, or of a retired generation) is closed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/secret_text.h"
#include "common/clock.h"
#include "database/dbms_type.h"
#include "logging/log_call.h"
#include "platform/odbc/odbc.h"

namespace database {

class ConnectionPool;

class ConnectionItem {
 public:
  // Copies of the pool's connection string and user id at the time the item is made; the
  // pool's clock (its throttled reports go by it); the pool that records its errors (may
  // be null).
  ConnectionItem(std::string_view connection_string, std::string user_id, vex::Clock& clock,
                 ConnectionPool* pool = nullptr);
  ~ConnectionItem();
  ConnectionItem(const ConnectionItem&) = delete;
  ConnectionItem& operator=(const ConnectionItem&) = delete;

  // Connects with the given login time-out in seconds. A failure logs the opening-failure
  // line and the connect failure with the password-free connection string, then the error
  // report through the throttle slot (may be null), which the pool records; when
  // `error_text` is given, the description and each record's SQLSTATE and native error
  // are appended to it.
  bool ConnectToDB(int timeout_seconds, vex::LogThrottleSlot* slot, std::u16string* error_text = nullptr);
  // False only when closing failed.
  bool DisconnectFromDB();
  // Runs the validation statement; false when it failed, logged through `slot` as
  // "COM Error <SQLSTATE> in ConnectionItem::ValidateConnection - <description> - <message>".
  bool ValidateConnection(vex::LogThrottleSlot* slot);

  // Keeps every server session the driver manager pooled so far from being handed out
  // again. Some drivers (the PostgreSQL one among them) go on reporting a session whose
  // server went away as alive, so the driver manager would give the same dead session back
  // on every connect; sessions opened afterwards carry a new generation in their
  // connection string, which the driver manager pools apart. The old ones expire with
  // the pool's idle time-out.
  static void RetirePooledSessions();

  // The connection string without the value of its pwd= or password= entry.
  static std::string SuppressPassword(std::string_view connection_string);

  // The open connection (null while not connected); statements are made on it.
  odbc::Connection* connection() { return connection_.get(); }
  bool connected() const { return connected_; }
  void set_connected(bool connected) { connected_ = connected; }
  std::string_view connection_string() const { return connection_string_.view(); }
  const std::string& user_id() const { return user_id_; }
  DbmsType dbms_type() const { return dbms_type_; }
  // "values 0" for DB2, "select 0" otherwise.
  const char* validation_statement() const;

 private:
  void SetDb2SchemaOwner();
  void ReportConnectFailure(const odbc::OdbcResult& result, vex::LogThrottleSlot* slot,
                            std::u16string* error_text);

  vex::Clock& clock_;
  ConnectionPool* pool_;
  // Kept while the item lives, so that its connection never outlives the environment.
  std::shared_ptr<odbc::Environment> environment_;
  std::unique_ptr<odbc::Connection> connection_;
  // The ODBC connection string the open session was made with, while it may be parked
  // for reuse when the item lets it go (empty: closed for good), and the generation of
  // sessions it belongs to.
  vex::SecretText session_key_;
  std::uint32_t session_key_generation_ = 0;
  bool connected_ = false;
  vex::SecretText connection_string_;
  std::string user_id_;
  DbmsType dbms_type_ = DbmsType::kOther;
};

}  // namespace database
