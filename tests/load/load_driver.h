// LoadDriver: many clients of the mail store interface at once, each on its own
// connection and thread, making a mix of calls on the demo organisation through the
// project's own client (MailStoreClient over RpcClient) and checking every answer.
//
// Prepare takes the reference answers with one connection first: the documents the read
// operations return (decoded), and the documents the writes send back (Anna's own
// redirection settings, the public folder list for a permission check), so that every
// answer under load can be compared with what the service said when it was alone. The
// writes are safe on the demo: a redirection document equal to the stored one, a message
// to Anna (the demo's outbox keeps it as a file) and an address already in the tables.
//
// Run blocks until every client has made its calls (or, in the stopping mode, until each
// has lost its connection); the counters may be read from any thread meanwhile.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "rpc/mail_store_client.h"

namespace load_test {

struct LoadOutcome {
  std::uint64_t answered = 0;               // calls whose answer was what the reference says
  std::uint64_t wrong = 0;                  // calls answered otherwise, or failed in the runtime
  std::uint64_t disconnects = 0;            // clients whose connection ended (stopping mode only)
  std::uint64_t mails_sent = 0;             // SendEmailMessage calls answered with success
  std::vector<std::string> first_failures;  // the first few descriptions of wrong answers
};

class LoadDriver {
 public:
  enum class Mode {
    kAllCalls,             // every call must be answered as the reference says
    kUntilConnectionLost,  // the server is being stopped: a lost connection ends a client cleanly
  };

  LoadDriver(std::string socket_path, pid_t service_pid);

  // Starts the crypto engine (the registry of QUILLET_REGISTRY_DIR gives its folder and the
  // transcoder's key) and takes the reference answers.
  bool Prepare(std::string* error);

  LoadOutcome Run(int clients, int calls_per_client, Mode mode = Mode::kAllCalls);

  // Calls answered so far by every Run of this driver, and a wait for a count of them.
  std::uint64_t answered() const { return answered_.load(); }
  bool WaitForAnswered(std::uint64_t count, std::chrono::seconds limit);
  // Reference mails sent by Prepare.
  std::uint64_t prepare_mails() const { return prepare_mails_; }

 private:
  struct Reference;
  struct Entry {
    const char* name;
    // Empty when the answer is right; otherwise what was wrong. `transport` receives the
    // runtime status of the call.
    std::function<std::string(vex::rpc::MailStoreClient&, int client, int call,
                              vex::rpc::RpcStatus& transport)>
        call;
  };

  void RunClient(int client, int calls, Mode mode, LoadOutcome& total, std::mutex& total_mutex);
  std::vector<Entry> Mix() const;
  void CountAnswered();

  std::string socket_path_;
  pid_t service_pid_;
  std::shared_ptr<const Reference> reference_;
  std::vector<Entry> mix_;
  std::uint64_t prepare_mails_ = 0;
  std::atomic<std::uint64_t> answered_{0};
  std::mutex answered_mutex_;
  std::condition_variable answered_changed_;
};

// A connection bound to the mail store interface, or why there is none.
vex::rpc::RpcStatus ConnectAndBind(const std::string& socket_path, vex::rpc::RpcClient& connection);

}  // namespace load_test
