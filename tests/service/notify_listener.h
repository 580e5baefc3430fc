// A listener of systemd's notification protocol for tests: a datagram socket in a
// temporary folder whose path goes into NOTIFY_SOCKET, and the messages it received.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace service_test {

class NotifyListener {
 public:
  NotifyListener() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillet-notify-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    path_ = folder_ + "/notify";
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  ~NotifyListener() {
    ::close(fd_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& path() const { return path_; }

  // Receives until a message contains `text` (true) or `limit` passes without one.
  bool WaitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(120)) {
    for (std::size_t i = checked_; i < messages_.size(); ++i) {
      if (messages_[i].find(text) != std::string::npos) {
        checked_ = i + 1;
        return true;
      }
    }
    checked_ = messages_.size();
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0) continue;
      messages_.emplace_back(buffer, static_cast<std::size_t>(n));
      checked_ = messages_.size();
      if (messages_.back().find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Every message received so far that contains `text`.
  int Count(const std::string& text) const {
    int n = 0;
    for (const auto& m : messages_) n += m.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::string folder_;
  std::string path_;
  int fd_ = -1;
  std::vector<std::string> messages_;
  std::size_t checked_ = 0;
};

}  // namespace service_test
