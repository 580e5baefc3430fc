// The MAPI session state of the process, shared by every MailStoreExchange object.
// Private to this folder.
//
// `initialised` is published (release) only when a logon pass has ended, after the
// objects were stored, so a thread that reads it set (acquire) sees them. The pass and
// Uninitialize run under `pass_mutex`; the objects are then only read until shutdown.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/mapi/mapi.h"

namespace exchange {

struct SessionState {
  std::atomic<bool> initialised{false};
  mapi::MapiPtr<mapi::IMAPISession> session;
  mapi::MapiPtr<mapi::IExchangeManageStore> manage_store;
  mapi::MapiPtr<mapi::IMsgStore> default_store;
  // Set once per process, after the working directory was compared and restored.
  std::atomic<std::int32_t> directory_restored{0};
  std::mutex pass_mutex;

  static SessionState& Get();
};

}  // namespace exchange
