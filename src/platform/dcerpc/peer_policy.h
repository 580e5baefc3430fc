// PeerPolicy: who may call over a transport. For the Unix socket the peer's credentials
// (SO_PEERCRED and its supplementary groups) must name an allowed user or group; for TCP
// the peer's address must be on the allowed list. Built once from the settings when an
// endpoint is opened; read-only afterwards, so any thread may check.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/dcerpc/runtime_settings.h"

namespace vex::rpc {

class PeerPolicy {
 public:
  // The service's own user and root, plus the configured users and groups. Names that do
  // not resolve are left out (`unresolved` lists them).
  static PeerPolicy FromSettings(const RuntimeSettings& settings, std::vector<std::string>* unresolved = nullptr);

  bool AllowsLocalPeer(int fd) const;
  bool AllowsCredentials(uid_t uid, std::span<const gid_t> groups) const;
  bool AllowsAddress(const std::string& address) const;

  void AllowUser(uid_t uid) { users_.push_back(uid); }
  void AllowGroup(gid_t gid) { groups_.push_back(gid); }
  void AllowAddress(std::string address) { addresses_.push_back(std::move(address)); }

 private:
  std::vector<uid_t> users_;
  std::vector<gid_t> groups_;
  std::vector<std::string> addresses_;
};

// A user or group given by name or as a number.
std::optional<uid_t> ResolveUser(const std::string& name);
std::optional<gid_t> ResolveGroup(const std::string& name);

}  // namespace vex::rpc
