// The task runner: finished task threads are joined, not kept until the program ends.
#include <future>

#include <gtest/gtest.h>

#include "lib/TaskRunner.hpp"

namespace kovari::shell {
namespace {

// Guards against keeping one finished thread (and its stack) per task command for the program's
// whole life: hundreds of update checks or hardware probes must not pile up threads.
TEST(TaskRunner, FinishedTasksAreJoined) {
    TaskRunner runner;
    for (int i = 0; i < 400; ++i) {
        std::promise<void> ran;
        ASSERT_TRUE(runner.spawn([&ran] { ran.set_value(); }));
        ran.get_future().wait();
    }
    // Each thread ends right after its task; the bound only catches threads that are never joined.
    std::size_t held = runner.reap();
    for (int i = 0; i < 6000 && held > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        held = runner.reap();
    }
    EXPECT_EQ(held, 0u);
}

TEST(TaskRunner, ARunningTaskIsKeptUntilItEnds) {
    TaskRunner runner;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(runner.spawn([released] { released.wait(); }));
    ASSERT_TRUE(runner.spawn([] {}));
    EXPECT_GE(runner.reap(), 1u);
    release.set_value();
    runner.join_all();
    EXPECT_EQ(runner.reap(), 0u);
}

}  // namespace
}  // namespace kovari::shell
