// The demo organisation behind a real server of the mail store interface, built in a
// temporary folder for one test or benchmark: the embedded mail system filled from
// packaging/demo/demo-org.json and demo-handheld.json with its outgoing mail going to a local SMTP listener,
// the embedded SQLite configuration database with the "Exchange" ServerConfig row and the
// demo's UserConfig rows, the service's MAPI profile, the crypto engine with a
// 40-character transcoder password (every payload then has an odd byte count), the log
// writer into one file, and the pipe endpoint plus TCP on a free loopback port served
// by the service's own routines. Needs no test framework (the benchmarks use it too).
// One per process at a time; built and torn down on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rpc_demo {

// The users of the configuration database (UserConfig ids): the packaged demo rows
// (packaging/demo/demo-userconfig.sql) and one more.
inline constexpr std::int32_t kAnna = 1;        // folders, redirection, rights on public folders
inline constexpr std::int32_t kCarlos = 2;
inline constexpr std::int32_t kNoMailbox = 19;  // a row whose mailbox does not exist
inline constexpr std::int32_t kNoRow = 4711;  // no row at all

inline constexpr char kServiceLabel[] = "Quillet Mail Store Service";
inline constexpr char kAnnaSmtp[] = "anna.berg@demo.example";

// A log line of the writer's file: its level (from the event number) and its text.
struct LogLine {
  int level;
  std::string text;
};

class DemoOrganisation {
 public:
  // `log_level`: the writer's "DebugLogLevel".
  explicit DemoOrganisation(int log_level = 6);
  ~DemoOrganisation();
  DemoOrganisation(const DemoOrganisation&) = delete;
  DemoOrganisation& operator=(const DemoOrganisation&) = delete;

  // Empty when everything started; otherwise what failed first.
  const std::string& error() const { return error_; }

  std::string socket_path() const;
  std::uint16_t tcp_port() const;
  const std::string& folder() const;
  // The transcoder password (40 characters).
  static std::string Password();

  // Runs a statement on the configuration database.
  bool Exec(const std::u16string& statement);
  // The first column of the first row of a query as a number (-1 without a row).
  std::int64_t Number(const std::u16string& query);

  // The messages the SMTP listener received, waiting (generously) for `count`.
  struct Mail {
    std::vector<std::string> to;
    std::string content;
  };
  std::vector<Mail> WaitForMail(std::size_t count);

  // Every line the writer has written so far (the writer is flushed first).
  std::vector<LogLine> LogLines();

 private:
  // Builds every part; what failed first, or nothing.
  std::string Build(int log_level);

  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::string error_;
};

}  // namespace rpc_demo
