/*
 * Keeps a locked map from lower-cased profile name to the number of living ProfileUse objects,
 * which the constructor raises, the destructor lowers and InUse consults.
 */
#include "platform/mapi/profile_use.h"

#include <map>
#include <mutex>

#include "common/ascii.h"

namespace mapi {
namespace {

std::mutex g_mutex;
std::map<std::string, int>& Uses() {
  static std::map<std::string, int> uses;
  return uses;
}
std::string Key(std::string_view s) { return vex::AsciiLower(s); }

}  // namespace

ProfileUse::ProfileUse(std::string name) : name_(Key(std::move(name))) {
  if (name_.empty()) return;
  std::lock_guard lock(g_mutex);
  ++Uses()[name_];
}

ProfileUse::~ProfileUse() {
  if (name_.empty()) return;
  std::lock_guard lock(g_mutex);
  // InUse tests for the entry and not its number, so it must go at zero.
  if (--Uses()[name_] <= 0) Uses().erase(name_);
}

bool ProfileUse::InUse(const std::string& name) {
  std::lock_guard lock(g_mutex);
  return Uses().count(Key(name)) != 0;
}

}  // namespace mapi
