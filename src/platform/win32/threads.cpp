//===- threads.cpp - Worker threads ------------------------------------------===//
//
// Windows backend: WorkerThread. A body runs on the shared parked thread
// (platform/parked_thread.h), or on a thread of its own (CreateThread) while
// that one is busy; its end is signalled by an event, waited for while the
// waiting thread's window messages are dispatched.
//
//===----------------------------------------------------------------------===//
#include <system_error>

#include "platform/win32/win32_internal.h"

namespace vardle::platform::win32 {
namespace {

// Every kind of input the 32-bit systems know (QS_ALLINPUT before
// QS_RAWINPUT existed).
constexpr DWORD kWakeOnAnyInput = QS_KEY | QS_MOUSEMOVE | QS_MOUSEBUTTON | QS_POSTMESSAGE |
                                  QS_TIMER | QS_PAINT | QS_SENDMESSAGE | QS_HOTKEY;
static_assert(kWakeOnAnyInput == 0xFF);

void DispatchPendingMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// A caller that owns windows stays responsive while it waits.
void WaitDispatchingMessages(HANDLE handle) {
  for (;;) {
    const DWORD result = MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, kWakeOnAnyInput);
    if (result != WAIT_OBJECT_0 + 1) return;  // signalled, or the wait failed
    DispatchPendingMessages();
  }
}

std::string ThreadErrorText(DWORD code) {
  return "Thread Error: " + SystemErrorText(code) + " (" + std::to_string(code) + ")";
}

// Created suspended: nothing runs before Start. Two started workers never
// wait on each other: the second gets a thread of its own.
class Win32WorkerThread final : public WorkerThread {
 public:
  Win32WorkerThread(std::shared_ptr<ParkedThread> parked, std::function<void()> body,
                    UniqueHandle done)
      : parked_(std::move(parked)), body_(std::move(body)), done_(std::move(done)) {}
  Win32WorkerThread(const Win32WorkerThread&) = delete;
  Win32WorkerThread& operator=(const Win32WorkerThread&) = delete;

  ~Win32WorkerThread() override {
    if (started_) WaitForSingleObject(done_.Get(), INFINITE);
    if (own_.Valid()) WaitForSingleObject(own_.Get(), INFINITE);  // it still reads *this
  }

  void Start() override {
    if (started_) return;
    if (!HandToParkedThread()) StartOwnThread();
    started_ = true;
  }

  void Wait() override {
    if (started_) WaitDispatchingMessages(done_.Get());
  }

 private:
  bool HandToParkedThread() {
    try {
      return parked_->TryStart(body_, [done = done_.Get()] { SetEvent(done); });
    } catch (const std::system_error&) {
      return false;  // the parked thread cannot be made: a thread of its own may be
    }
  }

  void StartOwnThread() {
    DWORD threadId = 0;
    own_ = UniqueHandle(CreateThread(nullptr, 0, &OwnThreadEntry, this, 0, &threadId));
    if (!own_.Valid()) throw PlatformError(ErrorKind::Thread, ThreadErrorText(GetLastError()));
  }

  static DWORD WINAPI OwnThreadEntry(LPVOID parameter) {
    auto* self = static_cast<Win32WorkerThread*>(parameter);
    RunSwallowingErrors(self->body_);
    SetEvent(self->done_.Get());
    return 0;
  }

  std::shared_ptr<ParkedThread> parked_;
  std::function<void()> body_;
  UniqueHandle done_;  // manual reset: the body has ended
  UniqueHandle own_;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<WorkerThread> CreateWorker(std::shared_ptr<ParkedThread> parked,
                                           std::function<void()> body) {
  UniqueHandle done(CreateEventW(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE, nullptr));
  if (!done.Valid()) {
    throw PlatformError(ErrorKind::Thread,
                        "Thread creation error: " + SystemErrorText(GetLastError()));
  }
  return std::make_unique<Win32WorkerThread>(std::move(parked), std::move(body), std::move(done));
}

}  // namespace vardle::platform::win32
