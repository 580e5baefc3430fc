/*
 * Drives initdb, pg_ctl, createdb and psql through the shell to run a private cluster in a
 * temporary folder. The first Start creates the data directory, and later ones reuse it; running_
 * and initialised_ keep these two steps apart, so Stop followed by Start keeps the data. Run
 * carries the server-side commands, switches user when the caller is root, and leaves the log in
 * error_ on failure. The connection strings and the schema step use port_, so they make sense only
 * after Start.
 */
#include "test_support/postgres_cluster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace test_support {
namespace {

const char* kBin = "/usr/lib/postgresql/15/bin";

// Quoting has to nest: as root, Run quotes a command whose arguments were quoted here already, and
// each shell takes off one layer.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was; 0 is returned
// on failure. The port is released before the return, so another process can take it before the
// caller binds it.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int port = 0;
  socklen_t len = sizeof(addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

PostgresCluster::PostgresCluster() {
  char pattern[] = "/tmp/quillet-pg-XXXXXX";
  if (mkdtemp(pattern) != nullptr) folder_ = pattern;
  data_ = folder_ + "/data";
}

PostgresCluster::~PostgresCluster() {
  // The server must be down before its data directory is removed.
  Stop();
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

bool PostgresCluster::Run(const std::string& command) {
  std::string full = command;
  // The log redirection is added after this quoting, so the caller's own shell opens setup.log and
  // not the postgres user's.
  if (geteuid() == 0) full = "runuser -u postgres -- sh -c " + Quote(command);
  full += " >>" + Quote(folder_ + "/setup.log") + " 2>&1";
  if (std::system(full.c_str()) != 0) {
    std::ifstream log(folder_ + "/setup.log");
    error_ = "failed: " + command + "\n" + std::string(std::istreambuf_iterator<char>(log), {});
    return false;
  }
  return true;
}

bool PostgresCluster::Start() {
  if (running_) return true;
  if (folder_.empty()) {
    error_ = "no temporary folder";
    return false;
  }
  if (!initialised_) {
    if (geteuid() == 0) {
      passwd* pw = getpwnam("postgres");
      // mkdtemp makes the folder accessible to its owner alone, so without the change of owner the
      // postgres user could not enter it.
      if (pw == nullptr || chown(folder_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        error_ = "cannot hand the folder to the postgres user";
        return false;
      }
    }
    const std::string pwfile = folder_ + "/pw";
    if (!Run("printf %s " + Quote(kPassword) + " > " + Quote(pwfile))) return false;
    if (!Run(std::string(kBin) + "/initdb -A scram-sha-256 -U " + kUser + " --pwfile=" + Quote(pwfile) +
             " -E UTF8 --locale=C.UTF-8 -D " + Quote(data_))) {
      return false;
    }
    initialised_ = true;
  }
  // A port can be lost between its release and the server's bind, so each further attempt picks a
  // new one. After a restart port_ may therefore differ, and connection strings made earlier no
  // longer fit.
  for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
    // A restarted cluster listens on its old port again while that port is free.
    if (port_ == 0 || attempt > 0) port_ = FreeLoopbackPort();
    // With fsync off a crash of the machine can lose data, which is no matter for a cluster that
    // is deleted after the test.
    std::string options = "-c listen_addresses=127.0.0.1 -c port=" + std::to_string(port_) +
                          " -c unix_socket_directories=" + folder_ + " -c fsync=off -c max_connections=60";
    // -w makes pg_ctl return only when the server is ready or 120 seconds have passed, so five
    // attempts can take up to 600 seconds.
    running_ = Run(std::string(kBin) + "/pg_ctl -w -t 120 -D " + Quote(data_) + " -l " +
                   Quote(folder_ + "/server.log") + " -o " + Quote(options) + " start");
  }
  if (!running_) return false;
  // The result is ignored, but a failing Run still fills error_, so error() means something only
  // after a call that returned false.
  Run("PGPASSWORD=" + Quote(kPassword) + " " + kBin + "/createdb -h 127.0.0.1 -p " + std::to_string(port_) +
      " -U " + kUser + " " + kDatabase);  // already there after a restart
  return true;
}

bool PostgresCluster::Stop() {
  if (!running_) return true;
  // A failed stop leaves running_ true, so Stop can be called again and Start does not launch a
  // second server on the same data.
  running_ = !Run(std::string(kBin) + "/pg_ctl -w -t 120 -D " + Quote(data_) + " -m fast stop");
  return !running_;
}

std::string PostgresCluster::OdbcConnectionString() const {
  return "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(port_) + ";Database=" + kDatabase +
         ";Uid=" + kUser + ";Pwd=" + kPassword + ";";
}

std::string PostgresCluster::AdoConnectionString() const {
  return "Provider=PostgreSQL;Server=127.0.0.1," + std::to_string(port_) + ";Database=" + kDatabase + ";uid=" + kUser +
         ";pwd=" + kPassword;
}

bool PostgresCluster::ApplyPackagedSchema() {
  // As the calling user: the script lies in the source tree, which the cluster's user may not read.
  const std::string command = "PGPASSWORD=" + Quote(kPassword) + " " + kBin + "/psql -q -h 127.0.0.1 -p " +
                              std::to_string(port_) + " -U " + kUser + " -d " + kDatabase +
                              " -v ON_ERROR_STOP=1 -1 -f " +
                              Quote(std::string(QUILLET_SOURCE_DIR) + "/packaging/schema/postgresql.sql") + " >/dev/null";
  // ON_ERROR_STOP makes psql exit with a non-zero status at the first failing statement; without
  // it a broken script could pass here. The -1 rolls back what ran before the failure.
  if (std::system(command.c_str()) != 0) {
    error_ = "failed: " + command;
    return false;
  }
  return true;
}

}  // namespace test_support
