// The worker threads of the build's native backend: suspended until started,
// run on another thread, waited for, their errors kept inside.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"

namespace vardle::platform {
namespace {

class WorkerThreadTest : public ::testing::Test {
 protected:
  std::unique_ptr<Platform> platform_ = CreateNativePlatform(0, nullptr);
};

TEST_F(WorkerThreadTest, AWorkerRunsOnlyOnceStartedAndOnAnotherThread) {
  std::atomic<bool> ran = false;
  platform_->CreateSuspendedThread([&] { ran = true; }).reset();
  EXPECT_FALSE(ran) << "a worker never started never runs its body";

  for (int round = 0; round < 3; ++round) {  // the same way each time
    std::thread::id bodyThread;
    auto worker =
        platform_->CreateSuspendedThread([&] { bodyThread = std::this_thread::get_id(); });
    worker->Start();
    worker->Wait();
    EXPECT_NE(bodyThread, std::thread::id());
    EXPECT_NE(bodyThread, std::this_thread::get_id());
  }
}

// Workers share one parked thread; a second worker started while the first
// still runs must not queue behind it, or a first that waits for the second
// would never end.
TEST_F(WorkerThreadTest, TwoStartedWorkersRunSideBySide) {
  std::promise<void> secondRan;
  std::future_status firstSaw = std::future_status::deferred;
  auto first = platform_->CreateSuspendedThread([&, seen = secondRan.get_future().share()] {
    firstSaw = seen.wait_for(std::chrono::seconds(20));
  });
  auto second = platform_->CreateSuspendedThread([&] { secondRan.set_value(); });
  first->Start();
  second->Start();
  second->Wait();
  first->Wait();
  EXPECT_EQ(firstSaw, std::future_status::ready);
}

TEST_F(WorkerThreadTest, AWorkerIsWaitedForAndItsErrorsStayInside) {
  std::atomic<bool> finished = false;
  {
    auto worker = platform_->CreateSuspendedThread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
    });
    worker->Start();
  }  // the destructor waits
  EXPECT_TRUE(finished);

  auto failing = platform_->CreateSuspendedThread([] { throw std::runtime_error("in the body"); });
  failing->Start();
  failing->Wait();  // the process goes on

  std::atomic<bool> next = false;
  auto after = platform_->CreateSuspendedThread([&] { next = true; });
  after->Start();
  after->Wait();
  EXPECT_TRUE(next);  // the thread that ran the failing body still serves
}

}  // namespace
}  // namespace vardle::platform
