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
      if (!parked_->TryStart([this] { RunBody(); }, [this] { AnnounceEnd(); })) {
        own_ = std::thread([this] {
          RunBody();
          AnnounceEnd();
        });
      }
    } catch (const std::system_error& error) {
      throw PlatformError(ErrorKind::Thread, "Thread creation error: " + error.code().message());
    }
    started_ = true;
  }

  void Wait() override {
    if (!started_ || waited_) return;
    {
      std::unique_lock lock(mutex_);
      endedChanged_.wait(lock, [this] { return ended_; });
    }
    if (own_.joinable()) own_.join();
    waited_ = true;
  }

 private:
  // What the body holds goes before its end is announced.
  void RunBody() {
    RunSwallowingErrors(body_);
    body_ = nullptr;
  }

  // Notified under the lock: the waiter may destroy this object as soon as
  // it can take the lock again.
  void AnnounceEnd() {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    endedChanged_.notify_all();
  }

  const std::shared_ptr<ParkedThread> parked_;  // outlives the bodies it runs
  std::function<void()> body_;
  std::mutex mutex_;
  std::condition_variable endedChanged_;
  bool ended_ = false;  // guarded by mutex_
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
