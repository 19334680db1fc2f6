#include "bridge/device/gate.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>

namespace device::detail {
namespace {

namespace asio = boost::asio;

// Where a call is: waiting for its turn, running on a worker, running with nobody waiting
// (abandoned at its deadline), or over.
enum class Phase : std::uint8_t { queued, running, abandoned, over };

}  // namespace

// One call as the gate keeps it. Everything but the timer is guarded by the gate's mutex;
// the timer and the cancellation slot belong to the waiting task's executor.
struct Entry {
  std::shared_ptr<Call> call;
  std::shared_ptr<GateState> gate;
  Wait wait;
  // The waiting task's executor, and work counted on it while the call is out, as for any
  // operation of that context.
  asio::any_io_executor executor;
  asio::any_io_executor work;
  Phase phase = Phase::queued;
  bool settled = false;   // an outcome was handed to the waiting task
  bool orphaned = false;  // the waiting task's executor is gone
  asio::cancellation_slot slot;
  std::unique_ptr<asio::steady_timer> timer;
};

namespace {

// An outcome on its way to the waiting task, posted to its executor. It takes with it what
// belongs to that executor (the timer, the counted work, the task's handler in the call), so
// that none of it is left to the worker, which may let go of the call only after the
// executor's context is gone: a delivery that context destroys unrun drops the handler there
// and then.
class Delivery {
 public:
  Delivery(const std::shared_ptr<Entry>& entry, Outcome outcome)
      : entry_(entry),
        call_(entry->call),
        timer_(std::move(entry->timer)),
        work_(std::move(entry->work)),
        outcome_(outcome) {}
  Delivery(Delivery&&) noexcept = default;
  Delivery& operator=(Delivery&&) = delete;
  ~Delivery() {
    if (call_) call_->forget();
  }

  // On the waiting task's own thread.
  void operator()() {
    entry_->slot.clear();
    if (timer_) timer_->cancel();
    std::exchange(call_, nullptr)->complete(outcome_);
  }

 private:
  std::shared_ptr<Entry> entry_;
  std::shared_ptr<Call> call_;
  std::unique_ptr<asio::steady_timer> timer_;
  asio::any_io_executor work_;
  Outcome outcome_;
};

// The calls waiting on one executor's context. When that context is destroyed (a test ending
// its runtime, say), its waiting tasks are forgotten before the context goes, so that no call
// that returns later hands a result to it.
class Waiters : public asio::execution_context::service {
 public:
  using key_type = Waiters;
  static inline asio::execution_context::id id;

  explicit Waiters(asio::execution_context& context) : asio::execution_context::service(context) {}

  void add(const std::shared_ptr<Entry>& entry) {
    std::lock_guard lock(mutex_);
    entries_.insert(entry);
  }
  void remove(const std::shared_ptr<Entry>& entry) {
    std::lock_guard lock(mutex_);
    entries_.erase(entry);
  }

 private:
  void shutdown() override;

  std::mutex mutex_;
  std::unordered_set<std::shared_ptr<Entry>> entries_;
};

Waiters& waiters_of(const asio::any_io_executor& executor) {
  return asio::use_service<Waiters>(asio::query(executor, asio::execution::context));
}

}  // namespace

class GateState : public std::enable_shared_from_this<GateState> {
 public:
  explicit GateState(std::size_t max_abandoned) : max_abandoned_(max_abandoned) {}

  void enqueue(const std::shared_ptr<Entry>& entry) {
    std::lock_guard lock(mutex_);
    if (abandoned_ >= max_abandoned_) {
      entry->phase = Phase::over;
      settle(entry, Outcome::overloaded);
      return;
    }
    queue_.push_back(entry);
    if (worker_ == 0) start_worker();
  }

  // The deadline passed.
  void expire(const std::shared_ptr<Entry>& entry) {
    std::lock_guard lock(mutex_);
    if (entry->phase == Phase::queued) {
      withdraw(entry);
      settle(entry, Outcome::timed_out);
    } else if (entry->phase == Phase::running && entry->wait.abandon_started) {
      entry->phase = Phase::abandoned;
      ++abandoned_;
      // The stuck worker keeps its call; the calls after it get a fresh one.
      worker_ = 0;
      if (!queue_.empty()) start_worker();
      settle(entry, Outcome::timed_out);
    }
  }

  // The waiting task was cancelled: only a call still queued is taken back.
  void cancel(const std::shared_ptr<Entry>& entry) {
    std::lock_guard lock(mutex_);
    if (entry->phase != Phase::queued) return;
    withdraw(entry);
    settle(entry, Outcome::cancelled);
  }

  // The waiting task's executor is going away: nobody will take an outcome. The waiting
  // task's handler and timer are handed back to be destroyed while their context still
  // exists; a running call runs on without them.
  void orphan(const std::shared_ptr<Entry>& entry, std::shared_ptr<Call>& call,
              std::unique_ptr<asio::steady_timer>& timer, asio::any_io_executor& work) {
    std::lock_guard lock(mutex_);
    entry->orphaned = true;
    if (entry->phase == Phase::queued) withdraw(entry);
    call = entry->call;
    timer.swap(entry->timer);
    work.swap(entry->work);
  }

  std::size_t abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
  }

  bool idle() const {
    std::lock_guard lock(mutex_);
    return queue_.empty() && worker_ == 0 && abandoned_ == 0;
  }

 private:
  void withdraw(const std::shared_ptr<Entry>& entry) {
    std::erase(queue_, entry);
    entry->phase = Phase::over;
  }

  // Hands the outcome to the waiting task on its own executor, once. Called with the mutex
  // held, and the call stays among its executor's waiters until the post has returned: the
  // executor's context, if it is being destroyed, waits for this mutex before it goes (see
  // Waiters), so the post never touches a context that is gone.
  void settle(const std::shared_ptr<Entry>& entry, Outcome outcome) {
    if (entry->settled || entry->orphaned) return;
    entry->settled = true;
    asio::post(entry->executor, Delivery(entry, outcome));
    waiters_of(entry->executor).remove(entry);
  }

  void start_worker() {
    worker_ = ++workers_started_;
    try {
      std::thread([self = shared_from_this(), worker = worker_] { self->work(worker); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the queued calls fail rather than wait for ever.
      worker_ = 0;
      for (const auto& entry : queue_) {
        entry->phase = Phase::over;
        settle(entry, Outcome::overloaded);
      }
      queue_.clear();
    }
  }

  void work(std::uint64_t worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (worker != worker_) {
        // Abandoned with its call, which has now returned; a fresh worker took over.
        --abandoned_;
        return;
      }
      if (queue_.empty()) {
        worker_ = 0;
        return;
      }
      const auto entry = std::move(queue_.front());
      queue_.pop_front();
      entry->phase = Phase::running;
      const auto call = entry->call;
      lock.unlock();
      call->run();
      lock.lock();
      if (entry->phase == Phase::running) {
        entry->phase = Phase::over;
        settle(entry, Outcome::done);
      }
    }
  }

  mutable std::mutex mutex_;
  const std::size_t max_abandoned_;
  std::deque<std::shared_ptr<Entry>> queue_;
  std::uint64_t worker_ = 0;  // the worker that takes the next call; 0 for none
  std::uint64_t workers_started_ = 0;
  std::size_t abandoned_ = 0;
};

namespace {

void Waiters::shutdown() {
  std::unordered_set<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard lock(mutex_);
    entries.swap(entries_);
  }
  for (const auto& entry : entries) {
    std::shared_ptr<Call> call;
    std::unique_ptr<asio::steady_timer> timer;
    asio::any_io_executor work;
    entry->gate->orphan(entry, call, timer, work);
    // Outside the gate's lock: the handler's end may run any destructor.
    if (call) call->forget();
  }
}

}  // namespace

void submit(const std::shared_ptr<GateState>& gate, std::shared_ptr<Call> call, Wait wait,
            asio::cancellation_slot slot) {
  auto entry = std::make_shared<Entry>();
  entry->call = std::move(call);
  entry->gate = gate;
  entry->wait = wait;
  entry->slot = slot;
  entry->executor = entry->call->executor();
  entry->work = asio::prefer(entry->executor, asio::execution::outstanding_work.tracked);
  waiters_of(entry->executor).add(entry);
  // The timer and the slot refer to the call without owning it: the slot's handler lives in
  // the waiting task's own frames, which the call's handler owns, and a cycle between them
  // would outlive a context that ends with the call unanswered.
  const std::weak_ptr<Entry> weak = entry;
  if (wait.deadline) {
    entry->timer = std::make_unique<asio::steady_timer>(entry->executor, *wait.deadline);
    entry->timer->async_wait([weak](const boost::system::error_code& error) {
      if (auto entry = weak.lock(); entry && !error) entry->gate->expire(entry);
    });
  }
  if (slot.is_connected()) {
    slot.assign([weak](asio::cancellation_type) {
      if (auto entry = weak.lock()) entry->gate->cancel(entry);
    });
  }
  gate->enqueue(entry);
}

}  // namespace device::detail

namespace device {

Gate::Gate(std::size_t max_abandoned) : state_(std::make_shared<detail::GateState>(max_abandoned)) {}

std::size_t Gate::abandoned() const {
  return state_->abandoned();
}

bool Gate::idle() const {
  return state_->idle();
}

}  // namespace device
