// One parked thread that runs worker bodies one at a time, shared by both
// backends' worker threads. Making a thread for every small file cost as much
// as the file's own flush (and milliseconds under Wine); handing a body to a
// thread that waits for it costs two wake-ups.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vardle::platform {

// Runs `body`; an error escaping it ends it and is reported nowhere, as a
// Windows thread's would be: it must not end the process.
void RunSwallowingErrors(const std::function<void()>& body) noexcept;

class ParkedThread {
 public:
  ParkedThread() = default;
  ParkedThread(const ParkedThread&) = delete;
  ParkedThread& operator=(const ParkedThread&) = delete;
  // Lets a body already handed over finish, then ends the thread.
  ~ParkedThread();

  // Hands `body` over, making the thread on first use. `onEnd` runs on the
  // parked thread once the body has ended and the thread is free again (so a
  // caller woken by it finds the thread ready for its next body). False when
  // the thread is still busy with another body. Throws std::system_error
  // when the thread cannot be made.
  bool TryStart(std::function<void()> body, std::function<void()> onEnd);

 private:
  void Serve();

  std::mutex mutex_;
  std::condition_variable wake_;  // a body was handed over, or the end
  std::function<void()> body_;
  std::function<void()> onEnd_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vardle::platform
