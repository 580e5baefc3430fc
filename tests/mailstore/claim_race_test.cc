// Two service instances — two processes — against one PostgreSQL database race to claim
// the same due domain, fifty rounds over: each round exactly one claims and commits its
// run, and the table then holds that one run's rows for the round's run number.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/utf.h"
#include "mailstore/mailstore_test_support.h"

namespace mailstore_test {
namespace {

// A racer process with a pipe to its standard input and one from its standard output.
class Racer {
 public:
  Racer(const std::string& connection, const std::string& name, int rows) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const std::string rows_text = std::to_string(rows);
      ::execl(QUILLET_CLAIM_RACER, QUILLET_CLAIM_RACER, connection.c_str(), name.c_str(), rows_text.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Racer() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  bool started() const { return pid_ > 0 && to_ >= 0; }
  bool Send(const std::string& line) {
    const std::string text = line + "\n";
    return ::write(to_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // The next line that starts with "RACER " (other lines are the record layer's), waiting
  // at most two minutes; empty when there is none.
  std::string Answer() {
    for (;;) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (line.rfind("RACER ", 0) == 0) return line;
        continue;
      }
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 120000) <= 0) return {};
      char chunk[4096];
      const ssize_t n = ::read(from_, chunk, sizeof(chunk));
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

struct Outcome {
  int round = -1, claimed = -1, committed = -1, run = -1;
};

Outcome Parse(const std::string& line) {
  Outcome o;
  std::sscanf(line.c_str(), "RACER %d claimed=%d committed=%d run=%d", &o.round, &o.claimed, &o.committed, &o.run);
  return o;
}

TEST(ClaimRace, TwoProcessesNeverBothClaimTheSameRun) {
  constexpr int kRounds = 50;
  constexpr int kRows = 25;
  ::signal(SIGPIPE, SIG_IGN);
  DatabaseFixture f(database::DbmsType::kPostgreSql);
  const std::string connection = SharedCluster().AdoConnectionString();
  Racer east(connection, "east", kRows);
  Racer west(connection, "west", kRows);
  ASSERT_TRUE(east.started() && west.started());

  for (int round = 1; round <= kRounds; ++round) {
    if (round > 1) {
      ASSERT_TRUE(f.NewStore()->TriggerAddressLookupForAllDomains());
    }
    const std::string go = "go " + std::to_string(round);
    ASSERT_TRUE(east.Send(go));
    ASSERT_TRUE(west.Send(go));
    const Outcome e = Parse(east.Answer());
    const Outcome w = Parse(west.Answer());
    ASSERT_EQ(e.round, round);
    ASSERT_EQ(w.round, round);
    ASSERT_EQ(e.claimed + w.claimed, 1) << "round " << round;
    const Outcome& winner = e.claimed == 1 ? e : w;
    EXPECT_EQ(winner.committed, 1) << "round " << round;
    EXPECT_EQ(winner.run, round);

    const std::u16string run = u"SequenceNumber = " + vex::ToUtf16(std::to_string(round));
    EXPECT_EQ(f.Number(u"SELECT COUNT(*) FROM MsAddresses WHERE " + run), kRows) << "round " << round;
    EXPECT_EQ(f.Number(u"SELECT COUNT(DISTINCT DisplayName) FROM MsAddresses WHERE " + run), 1) << "round " << round;
    EXPECT_EQ(f.Number(u"SELECT COUNT(*) FROM MsAddresses"), round * kRows);
    EXPECT_EQ(f.Number(u"SELECT LastAddressRefreshCompleteSequenceNumber FROM MsDomains"), round);
  }
  EXPECT_EQ(f.Number(u"SELECT COUNT(*) FROM MsDomains"), 1);
  east.Send("quit");
  west.Send("quit");
}

}  // namespace
}  // namespace mailstore_test
