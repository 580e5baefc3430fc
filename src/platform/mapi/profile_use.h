// The process-wide count of sessions logged on through each MAPI profile, so that a
// profile in use is not copied over or deleted under its sessions. Names compare
// without regard to case. Thread-safe.
#pragma once

#include <string>

namespace mapi {

class ProfileUse {
 public:
  explicit ProfileUse(std::string name);  // counts one use; an empty name counts nothing
  ~ProfileUse();
  ProfileUse(const ProfileUse&) = delete;
  ProfileUse& operator=(const ProfileUse&) = delete;

  static bool InUse(const std::string& name);

 private:
  std::string name_;
};

}  // namespace mapi
