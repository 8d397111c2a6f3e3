#include "KovariKnowledge/SharedTasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using kovari::SharedTasks;

namespace {

// Guards the first question that waited for the index's loading threads while the system ran
// one of them slowly: a thread that would wait runs the tasks nobody has begun itself, and waits
// only for those still running.
TEST(SharedTasksTest, AWaitingThreadRunsTheTasksNobodyBegan) {
    SharedTasks tasks(6);
    std::vector<std::atomic<int>> runs(6);
    std::promise<void> taken, release;
    const auto released = release.get_future().share();
    // A slow thread takes the first task and stays in it.
    auto slow = std::async(std::launch::async, [&] {
        return tasks.help([&](std::size_t task) {
            ++runs[task];
            if (task == 0) {
                taken.set_value();
                released.wait();
            }
        });
    });
    taken.get_future().wait();
    std::size_t here = 0;
    const bool lastHere = tasks.help([&](std::size_t task) {
        ++runs[task];
        ++here;
    });
    EXPECT_EQ(here, 5u);  // every task but the one still running
    EXPECT_FALSE(lastHere);
    release.set_value();
    EXPECT_TRUE(slow.get());  // the task held longest finished last
    tasks.wait();
    for (auto& count : runs) EXPECT_EQ(count.load(), 1);
}

TEST(SharedTasksTest, ManyHelpersRunEachTaskOnceAndOneFinishesLast) {
    constexpr std::size_t count = 1000;
    SharedTasks tasks(count);
    std::vector<std::atomic<int>> runs(count);
    std::atomic<int> lastCalls{0};
    std::vector<std::thread> helpers;
    for (int i = 0; i < 8; ++i) {
        helpers.emplace_back([&] {
            const bool last = tasks.help([&](std::size_t task) {
                ++runs[task];
                if (task == 123) throw std::runtime_error("task 123");
            });
            if (last) ++lastCalls;
        });
    }
    for (auto& helper : helpers) helper.join();
    tasks.wait();
    EXPECT_EQ(lastCalls.load(), 1);
    for (auto& run : runs) EXPECT_EQ(run.load(), 1);
    EXPECT_THROW(std::rethrow_exception(tasks.error()), std::runtime_error);
    // Nothing is left to take: a late helper runs nothing and is not the last.
    EXPECT_FALSE(tasks.help([](std::size_t) { ADD_FAILURE() << "a task ran twice"; }));
}

}  // namespace
