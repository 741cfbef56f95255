#include "platform/parked_thread.h"

#include <utility>

namespace vardle::platform {

void RunSwallowingErrors(const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

ParkedThread::~ParkedThread() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// The notification comes after the unlock, so that the woken thread does not
// run straight into the lock.
bool ParkedThread::TryStart(std::function<void()> body, std::function<void()> onEnd) {
  std::unique_lock lock(mutex_);
  if (busy_) return false;
  if (!thread_.joinable()) thread_ = std::thread([this] { Serve(); });
  body_ = std::move(body);
  onEnd_ = std::move(onEnd);
  busy_ = true;
  lock.unlock();
  wake_.notify_one();
  return true;
}

void ParkedThread::Serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return busy_ || stopping_; });
    if (!busy_) return;
    std::function<void()> body = std::move(body_);
    std::function<void()> onEnd = std::move(onEnd_);
    lock.unlock();
    RunSwallowingErrors(body);
    body = nullptr;  // what the body holds goes before its end is announced
    lock.lock();
    busy_ = false;
    lock.unlock();
    RunSwallowingErrors(onEnd);
    lock.lock();
  }
}

}  // namespace vardle::platform
