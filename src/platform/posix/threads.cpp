// POSIX backend: worker threads. Only generic POSIX code lives here; the
// parked thread that runs their bodies is shared with the Win32 backend.
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/posix/posix_internal.h"

namespace vardle::platform::posix {
namespace {

// Created suspended: nothing runs before Start. The body goes to the parked
// thread, or to a thread of its own while the parked one is busy with another
// worker's body, so that two started workers never wait on each other.
class PosixWorkerThread final : public WorkerThread {
 public:
  PosixWorkerThread(std::shared_ptr<ParkedThread> parked, std::function<void()> body)
      : parked_(std::move(parked)), body_(std::move(body)) {}
  ~PosixWorkerThread() override { Wait(); }
  PosixWorkerThread(const PosixWorkerThread&) = delete;
  PosixWorkerThread& operator=(const PosixWorkerThread&) = delete;

  void Start() override {
    if (started_) return;
    try {
      if (!parked_->TryStart([this] { RunBody(); }, [end = end_] { end->Announce(); })) {
        own_ = std::thread([this, end = end_] {
          RunBody();
          end->Announce();
        });
      }
    } catch (const std::system_error& error) {
      throw PlatformError(ErrorKind::Thread, "Thread creation error: " + error.code().message());
    }
    started_ = true;
  }

  void Wait() override {
    if (!started_ || waited_) return;
    end_->Await();
    if (own_.joinable()) own_.join();
    waited_ = true;
  }

 private:
  // What the body holds goes before its end is announced.
  void RunBody() {
    RunSwallowingErrors(body_);
    body_ = nullptr;
  }

  // The end of a body, shared with the thread that announces it, so that
  // the announcement may notify after unlocking (a waiter woken meanwhile
  // finds the end without waiting for the lock) even when the worker is
  // destroyed the moment its waiter wakes.
  class EndSignal {
   public:
    void Announce() {
      {
        const std::lock_guard lock(mutex_);
        ended_ = true;
      }
      changed_.notify_all();
    }
    void Await() {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return ended_; });
    }

   private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;  // guarded by mutex_
  };

  const std::shared_ptr<ParkedThread> parked_;  // outlives the bodies it runs
  std::function<void()> body_;
  const std::shared_ptr<EndSignal> end_ = std::make_shared<EndSignal>();
  bool started_ = false;
  bool waited_ = false;
  std::thread own_;
};

}  // namespace

std::unique_ptr<WorkerThread> CreateWorker(const std::shared_ptr<ParkedThread>& parked,
                                           std::function<void()> body) {
  return std::make_unique<PosixWorkerThread>(parked, std::move(body));
}

}  // namespace vardle::platform::posix
