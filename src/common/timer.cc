/*
 * Keeps one-shot timers in a binary min-heap ordered by due tick and fires them on a timer thread.
 * Timer::Start hands the timer to Schedule, which places it and sets wake_; ThreadProc takes due
 * timers off the top, notes each in the shared firing list, releases the heap lock and calls Fire,
 * which for a TimerEx leads to OnTimer. Timer's destructor reads that list to wait out a running
 * callback. A TimerEx holds its own lock while it takes the heap lock, so callbacks must run with
 * the heap lock released.
 */
#include "common/timer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "common/log_hook.h"

namespace vex {
namespace {

// The process-wide timer thread, its creation lock and its user count. Never freed, so
// they outlive every static object that may still stop a timer at exit.
struct Global {
  RecursiveLock lock;
  std::unique_ptr<TimerThread> thread;
  int users = 0;
  // The timers each timer thread is firing right now, with the firing thread's id, so
  // that a timer destroyed on another thread waits for its own callback to return.
  std::mutex firing_mutex;
  std::condition_variable firing_done;
  std::vector<std::pair<const Timer*, std::uint32_t>> firing;
};

Global& G() {
  static auto* global = new Global();
  return *global;
}

}  // namespace

// ---- Timer ----

Timer::~Timer() {
  Stop();
  Global& g = G();
  std::unique_lock lock(g.firing_mutex);
  const auto mine = [&](const auto& entry) { return entry.first == this; };
  auto it = std::find_if(g.firing.begin(), g.firing.end(), mine);
  // The entry is erased only after Fire returns on this same thread, so waiting here would never
  // end.
  if (it != g.firing.end() && it->second == CurrentThreadId()) return;  // from its own callback
  g.firing_done.wait(lock, [&] { return std::none_of(g.firing.begin(), g.firing.end(), mine); });
}

bool Timer::Start(int period_ms) {
  TimerThread* thread = thread_ != nullptr ? thread_ : TimerThread::Get();
  period_ = period_ms;
  // Period 0 is accepted and due at once; a negative period is refused, though period_ has already
  // taken it.
  if (thread == nullptr || !thread->IsRunning() || period_ms < 0) return false;
  return thread->Schedule(*this, period_ms);
}

void Timer::Stop() {
  if (thread_ != nullptr) {
    thread_->Unschedule(*this);
    return;
  }
  Global& g = G();
  // Holding the lock keeps TimerThreadUser from deleting the shared thread during the call.
  g.lock.Enter();
  if (g.thread) g.thread->Unschedule(*this);
  g.lock.Leave();
}

void Timer::Fire() {
  if (callback_ != nullptr) callback_->TimerFired(*this);
}

// ---- TimerEx ----

TimerEx::~TimerEx() { StopAllTimers(); }

void TimerEx::StopAllTimers() {
  std::map<int, std::unique_ptr<Timer>> timers;
  lock_.Enter();
  for (auto& [id, timer] : timers_) timer->Stop();
  // The timers are moved out and destroyed after the lock is released, because a callback still
  // running needs that lock in TimerFired before it can return. It then finds the map empty and
  // skips OnTimer.
  timers.swap(timers_);
  lock_.Leave();
  timers.clear();  // each destructor waits for a callback of its own still running
}

bool TimerEx::SetTimer(int id, int period_ms) {
  std::lock_guard lock(lock_);
  auto it = timers_.find(id);
  if (it == timers_.end()) {
    auto timer = std::make_unique<Timer>(id, this, thread_);
    it = timers_.emplace(id, std::move(timer)).first;
  }
  return it->second->Start(period_ms);
}

bool TimerEx::DueTick(int id, std::uint32_t& due) {
  std::lock_guard lock(lock_);
  auto it = timers_.find(id);
  if (it == timers_.end() || !it->second->in_heap()) return false;
  due = it->second->due_tick();
  return true;
}

void TimerEx::KillTimer(int id) {
  std::lock_guard lock(lock_);
  auto it = timers_.find(id);
  // The Timer stays in the map for SetTimer to reuse, and a callback already running is not waited
  // for.
  if (it != timers_.end()) it->second->Stop();
}

void TimerEx::TimerFired(Timer& timer) {
  bool found;
  {
    std::lock_guard lock(lock_);
    auto it = timers_.find(timer.id());
    found = it != timers_.end() && it->second.get() == &timer;
  }
  if (found) OnTimer(timer.id());
}

// ---- TimerThread ----

TimerThread::TimerThread(Clock& clock) : Thread("TimerThread", clock) {
  wake_.Create(false, false);
  heap_.resize(1, nullptr);
}

TimerThread::~TimerThread() {
  Stop();
  std::lock_guard lock(lock_);
  for (std::size_t i = 1; i <= count_; ++i) {
    heap_[i]->position_ = 0;
    heap_[i]->in_heap_ = false;
  }
  count_ = 0;
}

TimerThread* TimerThread::Get() {
  Global& g = G();
  std::lock_guard lock(g.lock);
  if (!g.thread) {
    g.thread = std::make_unique<TimerThread>();
    g.thread->Start();
  }
  return g.thread.get();
}

// The signed difference keeps the order across the wrap: 0xFFFFFFF0 against 0x10 gives -32, so the
// first is earlier.
bool TimerThread::Less(std::size_t a, std::size_t b) const { return TickDiff(heap_[a]->due_, heap_[b]->due_) < 0; }

void TimerThread::Swap(std::size_t a, std::size_t b) {
  std::swap(heap_[a], heap_[b]);
  heap_[a]->position_ = a;
  heap_[b]->position_ = b;
}

void TimerThread::MoveUp(std::size_t position) {
  while (position > 1 && TickDiff(heap_[position / 2]->due_, heap_[position]->due_) > 0) {
    Swap(position, position / 2);
    position /= 2;
  }
}

// The children of slot p are 2p and 2p+1; the earlier one is swapped up until neither is earlier
// than the moved timer.
void TimerThread::MoveDown(std::size_t position) {
  while (2 * position <= count_) {
    std::size_t child = 2 * position;
    if (child + 1 <= count_ && Less(child + 1, child)) ++child;
    if (TickDiff(heap_[position]->due_, heap_[child]->due_) < 1) break;
    Swap(position, child);
    position = child;
  }
}

bool TimerThread::Schedule(Timer& timer, int period_ms) {
  {
    std::lock_guard lock(lock_);
    const std::uint32_t now = clock().Ticks();
    timer.start_tick_ = now;
    timer.due_ = now + static_cast<std::uint32_t>(period_ms);
    if (timer.in_heap_) {
      // due_ is already overwritten, so previous_due_ holds the key the heap was ordered by: a
      // later due tick can only sink, an earlier one only rise.
      if (TickDiff(timer.due_, timer.previous_due_) > 0) {
        MoveDown(timer.position_);
      } else {
        MoveUp(timer.position_);
      }
    } else {
      // Capacity grows 100, 250, 525 as growth_ goes from 100 to 150 to 275; the extra element is
      // for the unused slot 0.
      if (count_ == capacity_) {
        capacity_ += growth_;
        growth_ += capacity_ / 2;
        heap_.resize(capacity_ + 1, nullptr);
      }
      heap_[++count_] = &timer;
      timer.position_ = count_;
      timer.in_heap_ = true;
      MoveUp(count_);
    }
    timer.previous_due_ = timer.due_;
  }
  wake_.Set();
  return true;
}

void TimerThread::RemoveLocked(Timer& timer) {
  if (!timer.in_heap_) return;
  const std::size_t position = timer.position_;
  Timer* last = heap_[count_];
  heap_[position] = last;
  last->position_ = position;
  heap_[count_] = nullptr;
  --count_;
  timer.position_ = 0;
  timer.in_heap_ = false;
  // The last timer fills the hole and may come from another branch of the heap, so it can need to
  // move either way. When the removed timer was itself last, nothing is left to reorder.
  if (last != &timer) {
    if (TickDiff(last->due_, timer.due_) > 0) {
      MoveDown(position);
    } else {
      MoveUp(position);
    }
  }
}

// The thread is not woken: at worst it wakes at the old due tick, finds nothing due and waits
// again.
void TimerThread::Unschedule(Timer& timer) {
  std::lock_guard lock(lock_);
  RemoveLocked(timer);
}

void TimerThread::ThreadProc() {
  CommonLog(kLogLevelDebug, u"[DEBUG] EVENTMSG=\"TimerThread thread started\"");
  std::srand(thread_id() * static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)));
  Global& g = G();
  for (;;) {
    lock_.Enter();
    std::uint32_t now = clock().Ticks();
    while (count_ > 0 && TickDiff(heap_[1]->due_, now) <= 0) {
      Timer* timer = heap_[1];
      RemoveLocked(*timer);
      {
        // The entry is added before the heap lock is released, so a destructor whose Stop finds
        // the timer already removed still sees it firing.
        std::lock_guard firing(g.firing_mutex);
        g.firing.emplace_back(timer, thread_id());
      }
      lock_.Leave();
      timer->Fire();
      {
        std::lock_guard firing(g.firing_mutex);
        // Only the address is compared, as the callback may have destroyed the timer.
        std::erase(g.firing, std::pair<const Timer*, std::uint32_t>(timer, thread_id()));
      }
      g.firing_done.notify_all();
      lock_.Enter();
      now = clock().Ticks();
    }
    std::int64_t wait = Event::kInfinite;
    if (count_ > 0) {
      std::int32_t left = TickDiff(heap_[1]->due_, now);
      wait = left > 0 ? left : 0;
    }
    lock_.Leave();
    Event* events[] = {&stop_event(), &wake_};
    // wake_ is auto-reset and stays set until a wait takes it, so a Schedule between releasing the
    // lock and this wait is not missed. Results 0 (time ran out) and 2 (wake_) recompute the wait;
    // 1 is the stop event.
    int r = clock().Wait(2, events, std::chrono::milliseconds(wait));
    if (r == 0 || r == 2) continue;
    if (r == 1) {
      CommonLog(kLogLevelDebug, u"[DEBUG] EVENTMSG=\"TimerThread thread stopped\"");
    } else {
      CommonLog(kLogLevelDebug, u"[DEBUG] EVENTMSG=\"TimerThread thread stopped due to unexpected event\"");
    }
    return;
  }
}

// ---- TimerThreadUser ----

TimerThreadUser::TimerThreadUser() {
  Global& g = G();
  std::lock_guard lock(g.lock);
  ++g.users;
}

TimerThreadUser::~TimerThreadUser() {
  Global& g = G();
  std::lock_guard lock(g.lock);
  if (--g.users == 0 && g.thread) {
    g.thread->Stop();
    g.thread.reset();
  }
}

}  // namespace vex
