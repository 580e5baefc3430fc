// A real SMTP listener for the tests (aiosmtpd under /usr/bin/python3, driven by
// tests/fixtures/smtp_listener.py) on a free loopback port, with the messages it
// accepted read back from its folder. Stops when destroyed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

struct ReceivedMessage {
  std::string from;
  std::vector<std::string> to;
  std::string login;
  std::string content;
};

class SmtpListener {
 public:
  // Starts the listener; with a user, it requires that login.
  explicit SmtpListener(const std::string& dir, const std::string& user = {}, const std::string& password = {});
  ~SmtpListener();
  bool ready() const { return ready_; }
  int port() const { return port_; }
  // Waits (up to a generous limit) until `count` messages have arrived.
  std::vector<ReceivedMessage> WaitForMessages(size_t count, std::chrono::seconds limit = std::chrono::seconds(60));
  std::vector<ReceivedMessage> Messages() const;

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  bool ready_ = false;
};

// A loopback port where nothing listens (bound and closed again).
int UnusedPort();

}  // namespace test_support
