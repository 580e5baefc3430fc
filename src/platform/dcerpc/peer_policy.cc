/*
 * Decides whether a peer may connect, by its credentials on a local socket or by its address over
 * TCP. FromSettings resolves the configured names once into ids and canonical addresses, and the
 * Allows methods then only compare against those lists. A local peer passes if its user or one of
 * its groups is listed; what is not listed is refused.
 */
#include "platform/dcerpc/peer_policy.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <span>

namespace vex::rpc {
namespace {

// The whole text must be a number in range: "12a" stops early, "-1" is no unsigned number, and an
// overflow sets ec, so each gives nullopt.
std::optional<unsigned> AsNumber(const std::string& text) {
  unsigned v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// The canonical text of an address, so that "::ffff:127.0.0.1" and "127.0.0.1" agree.
std::string Canonical(const std::string& address) {
  in6_addr a6{};
  if (inet_pton(AF_INET6, address.c_str(), &a6) == 1) {
    char buf[INET6_ADDRSTRLEN];
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
      inet_ntop(AF_INET, &a6.s6_addr[12], buf, sizeof buf);
    } else {
      inet_ntop(AF_INET6, &a6, buf, sizeof buf);
    }
    return buf;
  }
  in_addr a4{};
  if (inet_pton(AF_INET, address.c_str(), &a4) == 1) {
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a4, buf, sizeof buf);
    return buf;
  }
  // Text that is no address comes back unchanged and can then match only the identical text.
  return address;
}

}  // namespace

std::optional<uid_t> ResolveUser(const std::string& name) {
  // Digits are taken as an id without a lookup, so an account whose name is all digits cannot be
  // reached by that name.
  if (auto n = AsNumber(name)) return static_cast<uid_t>(*n);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return found->pw_uid;
}

std::optional<gid_t> ResolveGroup(const std::string& name) {
  if (auto n = AsNumber(name)) return static_cast<gid_t>(*n);
  std::vector<char> buf(16384);
  group gr{};
  group* found = nullptr;
  if (getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return found->gr_gid;
}

PeerPolicy PeerPolicy::FromSettings(const RuntimeSettings& settings, std::vector<std::string>* unresolved) {
  PeerPolicy p;
  // The process's own real user and root are allowed whatever the settings say.
  p.users_ = {getuid(), 0};
  for (const auto& u : settings.rpc_allowed_users) {
    if (auto uid = ResolveUser(u)) {
      p.users_.push_back(*uid);
    } else if (unresolved) {
      unresolved->push_back(u);
    }
  }
  for (const auto& g : settings.rpc_allowed_groups) {
    if (auto gid = ResolveGroup(g)) {
      p.groups_.push_back(*gid);
    } else if (unresolved) {
      unresolved->push_back(g);
    }
  }
  for (const auto& a : settings.rpc_tcp_allowed_clients) p.addresses_.push_back(Canonical(a));
  return p;
}

bool PeerPolicy::AllowsCredentials(uid_t uid, std::span<const gid_t> groups) const {
  if (std::find(users_.begin(), users_.end(), uid) != users_.end()) return true;
  for (gid_t g : groups) {
    if (std::find(groups_.begin(), groups_.end(), g) != groups_.end()) return true;
  }
  return false;
}

bool PeerPolicy::AllowsLocalPeer(int fd) const {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  std::vector<gid_t> groups{cred.gid};
  // Supplementary groups matter only if some group is allowed, so the extra query is skipped
  // otherwise.
  if (!groups_.empty()) {
    std::vector<gid_t> more(64);
    socklen_t glen = static_cast<socklen_t>(more.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, more.data(), &glen) != 0 && errno == ERANGE) {
      // On ERANGE the kernel has put the needed byte count in glen: 100 groups of 4 bytes give
      // 400, and the buffer grows to 101 entries.
      more.resize(glen / sizeof(gid_t) + 1);
      glen = static_cast<socklen_t>(more.size() * sizeof(gid_t));
      if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, more.data(), &glen) != 0) glen = 0;
    }
    more.resize(glen / sizeof(gid_t));
    groups.insert(groups.end(), more.begin(), more.end());
  }
  return AllowsCredentials(cred.uid, groups);
}

bool PeerPolicy::AllowsAddress(const std::string& address) const {
  // The stored addresses went through the same conversion, so plain string equality is enough. An
  // empty list refuses every address.
  std::string c = Canonical(address);
  return std::find(addresses_.begin(), addresses_.end(), c) != addresses_.end();
}

}  // namespace vex::rpc
