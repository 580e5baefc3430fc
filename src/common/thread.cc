/*
 * Runs a ThreadProc body on a POSIX thread and steers it through four manual-reset events. The new
 * thread publishes its kernel id through id_ready_, then blocks on resume_ until Start has stored
 * the handle and id and applied the priority. Entry then runs the start hook, registers the name,
 * runs the body, removes the name and sets ended_, which Stop waits for and IsRunning polls. The
 * name map, the stack dumper and the start hook are shared by the whole process; a mutex guards
 * the map and the other two are atomics.
 */
#include "common/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include "common/code_page.h"
#include "common/log_hook.h"
#include "common/registry.h"

namespace vex {
namespace {

std::mutex g_names_mutex;
std::map<std::uint32_t, std::string>& Names() {
  static auto* names = new std::map<std::uint32_t, std::string>();  // lives as long as any thread
  return *names;
}

std::atomic<Thread::StackDumper> g_stack_dumper{nullptr};
std::atomic<Thread::StartHook> g_start_hook{nullptr};

// Levels -2 to 2 index the table shifted by 2, so level 1 reads kNice[3], which is -5; the two
// checks before it keep the index within 0 to 4.
int NiceForLevel(int level) {
  if (level < -2) return 19;
  if (level > 2) return -20;
  static constexpr int kNice[] = {10, 5, 0, -5, -10};
  return kNice[level + 2];
}

// Wide log formats read %s as char16_t text, so names are converted first; a failed conversion
// gives an empty name.
std::u16string Wide(const std::string& narrow) {
  auto wide = ToWide(narrow, DefaultNarrowMode());
  return wide ? *wide : std::u16string();
}

}  // namespace

std::uint32_t CurrentThreadId() {
  thread_local const std::uint32_t id = static_cast<std::uint32_t>(syscall(SYS_gettid));
  return id;
}

void RegisterThread(const char* name) {
  const std::uint32_t id = CurrentThreadId();
  std::string text = name != nullptr ? name : "";
  {
    std::lock_guard lock(g_names_mutex);
    Names()[id] = text;
  }
  // Linux refuses thread names longer than 15 bytes, so the name is cut here while the map keeps
  // it whole.
  pthread_setname_np(pthread_self(), text.substr(0, 15).c_str());
  CommonLog(kLogLevelInfo, u"[DIAG] EVENT=Register_thread, THREADID=0x%X, THREADNAME=\"%s\"", id,
            Wide(text).c_str());
}

void UnregisterThread() {
  const std::uint32_t id = CurrentThreadId();
  std::string name;
  bool found = false;
  {
    // The entry is removed under the lock but logged after it: the mutex is not recursive, so a
    // log hook asking for the names would otherwise deadlock.
    std::lock_guard lock(g_names_mutex);
    auto it = Names().find(id);
    if (it != Names().end()) {
      name = std::move(it->second);
      Names().erase(it);
      found = true;
    }
  }
  if (found) {
    CommonLog(kLogLevelInfo, u"[DIAG] EVENT=Unregister_thread, THREADID=0x%X, THREADNAME=\"%s\"", id,
              Wide(name).c_str());
  }
}

std::vector<std::pair<std::uint32_t, std::string>> ThreadNameSnapshot() {
  std::lock_guard lock(g_names_mutex);
  return {Names().begin(), Names().end()};
}

Thread::Thread(const char* name, Clock& clock) : clock_(clock), name_(name != nullptr ? name : "") {
  // Manual reset matters: IsRunning polls ended_ with Wait(0), and an auto-reset event would be
  // used up by that poll, leaving a later Stop waiting.
  stop_event_.Create(true, false);
  ended_.Create(true, false);
  resume_.Create(true, false);
  id_ready_.Create(true, false);
}

Thread::~Thread() {
  // The owner stops the thread before destroying it; a thread still running here is
  // left as it is (detached), as a hung thread would be.
  if (has_handle_) {
    stop_event_.Set();
    if (ended_.Wait(0) == 1) {
      pthread_join(handle_, nullptr);
    } else {
      pthread_detach(handle_);
    }
  }
}

void* Thread::Entry(void* arg) {
  auto* self = static_cast<Thread*>(arg);
  self->started_id_.store(CurrentThreadId(), std::memory_order_release);
  self->id_ready_.Set();
  // The body runs only once Start has stored the handle and the id.
  self->resume_.Wait(Event::kInfinite);
  if (auto hook = g_start_hook.load(std::memory_order_acquire)) hook();
  RegisterThread(self->name_.empty() ? "Unnamed" : self->name_.c_str());
  // An exception escaping the entry function would end the process; caught here, the steps below
  // still run and Stop sees ended_.
  try {
    self->ThreadProc();
  } catch (...) {
    CommonLog(kLogLevelError, u"Thread::ThreadProc() - thread \"%hs\" ended by an exception",
              self->name_.c_str());
  }
  UnregisterThread();
  self->ended_.Set();
  return nullptr;
}

bool Thread::Start() {
  // A body that returned by itself still leaves has_handle_ set, so Stop must join it before Start
  // can succeed again.
  if (has_handle_) return false;
  stop_event_.Reset();
  ended_.Reset();
  resume_.Reset();
  id_ready_.Reset();
  int rc = pthread_create(&handle_, nullptr, &Thread::Entry, this);
  if (rc != 0) {
    CommonLog(kLogLevelError, u"Thread::Start() - begin thread call failed, errno=%d", rc);
    return false;
  }
  has_handle_ = true;
  id_ready_.Wait(Event::kInfinite);
  thread_id_ = started_id_.load(std::memory_order_acquire);
  // The priority is applied before resume_ is set, so the body starts with it; level 0 keeps the
  // inherited nice value.
  if (priority_ != 0) ApplyPriority();
  resume_.Set();
  return true;
}

void Thread::Stop(std::int64_t timeout_ms) {
  if (!has_handle_) return;
  stop_event_.Set();
  if (clock_.Wait(ended_, std::chrono::milliseconds(timeout_ms)) == 1) {
    pthread_join(handle_, nullptr);
  } else {
    CommonLog(kLogLevelError, u"Thread::Stop() - hung thread Id=0x%X, Handle=0x%I64x, timeout=%I64d ms",
              thread_id_, static_cast<unsigned long long>(handle_), static_cast<long long>(timeout_ms));
    pthread_detach(handle_);
  }
  has_handle_ = false;
  handle_ = pthread_t{};
}

void Thread::Stop() { Stop(kInfinite); }

void Thread::SignalStop() { stop_event_.Set(); }

void Thread::SetPriority(int level) {
  priority_ = level;
  // thread_id_ keeps its old value after Stop, so has_handle_ is what prevents changing the
  // priority of an id no longer owned.
  if (has_handle_ && thread_id_ != 0) ApplyPriority();
}

void Thread::ApplyPriority() {
  // Raising the priority needs privilege; a refusal leaves the thread as it is.
  setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id_), NiceForLevel(priority_));
}

bool Thread::IsRunning() const { return has_handle_ && const_cast<Event&>(ended_).Wait(0) != 1; }

void Thread::DumpCallStack(std::string_view key_path, int count, int current, int frequency) {
  bool enabled = true;
  int dump_count = count;
  int dump_frequency = frequency;
  Registry key(key_path);
  if (key.Open(false)) {
    bool flag = true;
    if (key.ReadBool("DumpThreadStackInfo", flag)) enabled = flag;
    std::uint32_t value = 0;
    if (key.ReadDword("DumpThreadStackInfoCount", value)) dump_count = static_cast<int>(value);
    if (key.ReadDword("DumpThreadStackInfoFrequency", value)) dump_frequency = static_cast<int>(value);
  }
  if (!enabled) return;
  // With count 3 and frequency 5, calls with rising current dump at 3, 8, 13 and so on. The
  // special cases 0 and -1 test the arguments, not the registry values.
  const bool due = count == 0 || current == dump_count ||
                   (frequency == -1 && has_dumped_ && current > dump_count) ||
                   (dump_frequency > 0 && has_dumped_ && current > dump_count &&
                    current - last_dump_value_ >= dump_frequency);
  if (!due) return;
  auto dumper = g_stack_dumper.load(std::memory_order_acquire);
  if (dumper == nullptr || !dumper(*this)) {
    CommonLog(kLogLevelError, u"Failed to output thread call stack (thread Id=0x%X, Handle=0x%I64X)",
              thread_id_, static_cast<unsigned long long>(handle_));
  }
  // A failed dump moves this mark too, so the frequency also spaces out retries.
  last_dump_value_ = current;
  has_dumped_ = true;
}

void Thread::SetStackDumper(StackDumper dumper) { g_stack_dumper.store(dumper, std::memory_order_release); }

void Thread::SetStartHook(StartHook hook) { g_start_hook.store(hook, std::memory_order_release); }

}  // namespace vex
