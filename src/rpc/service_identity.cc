/*
 * Answers the service's label and process id; the label is process-wide state behind one lock.
 */
#include "rpc/service_identity.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

namespace vex::rpc {
namespace {

std::mutex g_label_mutex;
std::string g_label;

}  // namespace

void SetServiceLabel(std::string_view label) {
  std::lock_guard lock(g_label_mutex);
  g_label.assign(label);
}

MailStoreResult GetServiceName(char* name, std::int32_t length) {
  if (name == nullptr || length < 1) return MailStoreResult::kDatabaseUnavailable;
  if (length > 199) return MailStoreResult::kBufferUnusable;
  // Held through the copy, so SetServiceLabel cannot change the text between the size check and
  // memcpy.
  std::lock_guard lock(g_label_mutex);
  if (g_label.empty()) return MailStoreResult::kValueNotSet;
  // One char is kept for the ending zero: length 5 takes a label of 4 characters, not 5.
  if (g_label.size() > static_cast<std::size_t>(length - 1)) return MailStoreResult::kBufferUnusable;
  std::memcpy(name, g_label.data(), g_label.size());
  name[g_label.size()] = '\0';
  // Chars between the two zeros keep what the caller had there.
  name[length - 1] = '\0';
  return MailStoreResult::kSuccess;
}

MailStoreResult GetServiceProcessId(std::int32_t* processId) {
  if (processId == nullptr) return MailStoreResult::kDatabaseUnavailable;
  *processId = static_cast<std::int32_t>(::getpid());
  return MailStoreResult::kSuccess;
}

}  // namespace vex::rpc
