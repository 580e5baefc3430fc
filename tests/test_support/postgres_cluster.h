// A throw-away PostgreSQL cluster for tests: initdb in a temporary folder, started on a
// free loopback port with its socket in the same folder, stopped and removed at the end.
// initdb refuses to run as root, so as root the cluster runs as the "postgres" user.
#pragma once

#include <string>

namespace test_support {

class PostgresCluster {
 public:
  PostgresCluster();
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // False (with the reason in error()) when the cluster could not be made or started.
  bool Start();
  bool Stop();  // fast shutdown; Start may be called again, on the same port while it is free
  bool running() const { return running_; }
  int port() const { return port_; }
  const std::string& folder() const { return folder_; }
  const std::string& error() const { return error_; }
  // The superuser's name and password (password authentication over TCP).
  static constexpr const char* kUser = "quillet";
  static constexpr const char* kPassword = "quillet-test";
  static constexpr const char* kDatabase = "kelvmgmt";
  // An ODBC connection string for the PostgreSQL Unicode driver.
  std::string OdbcConnectionString() const;
  // The same in the ADO form the service's record layer takes.
  std::string AdoConnectionString() const;
  // Applies packaging/schema/postgresql.sql with psql in one transaction, as an operator does.
  bool ApplyPackagedSchema();

 private:
  bool Run(const std::string& command);
  std::string folder_;
  std::string data_;
  int port_ = 0;
  bool initialised_ = false;
  bool running_ = false;
  std::string error_;
};

// A free TCP port on 127.0.0.1 (bound and released).
int FreeLoopbackPort();

}  // namespace test_support
