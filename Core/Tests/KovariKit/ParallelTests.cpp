#include "KovariKit/Parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using kovari::Cancelled;
namespace parallel = kovari::parallel;

// Far above what a loaded two-core machine needs for a thread to start.
constexpr auto hangBound = std::chrono::seconds(60);

// Counts the jobs in flight; `enter` waits (bounded) until `wanted` are in flight at once or every
// one of `total` has entered.
class InFlight {
public:
    explicit InFlight(std::size_t total) : total_(total) {}
    void enter(std::size_t wanted) {
        std::unique_lock held(lock_);
        most_ = std::max(most_, ++now_);
        ++entered_;
        changed_.notify_all();
        changed_.wait_for(held, hangBound, [&] { return now_ >= wanted || entered_ == total_; });
    }
    void leave() {
        const std::lock_guard held(lock_);
        --now_;
    }
    std::size_t most() {
        const std::lock_guard held(lock_);
        return most_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    const std::size_t total_;
    std::size_t now_ = 0, most_ = 0, entered_ = 0;
};

// Guards the first question that waited for the index's loading threads while the system ran
// one of them slowly: a thread that would wait runs the tasks nobody has begun itself, and waits
// only for those still running.
TEST(ParallelTasks, AWaitingThreadRunsTheTasksNobodyBegan) {
    parallel::Tasks tasks(6);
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

TEST(ParallelTasks, ManyHelpersRunEachTaskOnceAndOneFinishesLast) {
    constexpr std::size_t count = 1000;
    parallel::Tasks tasks(count);
    std::vector<std::atomic<int>> runs(count);
    std::atomic<int> lastCalls{0};
    std::vector<std::thread> helpers;
    for (int i = 0; i < 8; ++i) {
        helpers.emplace_back([&] {
            const bool last = tasks.help([&](std::size_t task) {
                ++runs[task];
                if (task == 123 || task == 700) throw std::runtime_error(std::to_string(task));
            });
            if (last) ++lastCalls;
        });
    }
    for (auto& helper : helpers) helper.join();
    tasks.wait();
    EXPECT_EQ(lastCalls.load(), 1);
    for (auto& run : runs) EXPECT_EQ(run.load(), 1);  // a failure stops no other task
    try {
        std::rethrow_exception(tasks.error());
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "123");  // the lowest task's, whichever threw first
    }
    // Nothing is left to take: a late helper runs nothing and is not the last.
    EXPECT_FALSE(tasks.help([](std::size_t) { ADD_FAILURE() << "a task ran twice"; }));
}

// The width bounds the jobs in flight and is reached; with slots, the slots bound them whatever
// the width.
TEST(ParallelForEach, RunsAtMostTheWidthOrTheSlotsAtOnce) {
    struct Case {
        std::size_t count, width, slots;  // slots 0: none
        std::size_t most;
    };
    const Case cases[] = {{6, 3, 0, 3}, {8, 8, 0, 8}, {8, 8, 2, 2}, {4, 1, 0, 1}, {2, 5, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " jobs, width " + std::to_string(c.width));
        InFlight inFlight(c.count);
        std::optional<parallel::Slots> slots;
        if (c.slots) slots.emplace(c.slots);
        const auto done = parallel::forEach<std::size_t>(
            c.count, c.width,
            [&](std::size_t i) {
                inFlight.enter(c.most);
                inFlight.leave();
                return i;
            },
            {}, slots ? &*slots : nullptr);
        EXPECT_EQ(done.size(), c.count);
        EXPECT_EQ(inFlight.most(), c.most);
    }
}

// Results come in index order whatever ended first; the calling thread is one of the jobs' threads.
TEST(ParallelForEach, KeepsTheOrderAndTheCallerHelps) {
    constexpr std::size_t count = 4;
    std::size_t started = 0, ended = 0;
    std::atomic<bool> callerRan{false};
    const auto caller = std::this_thread::get_id();
    std::mutex lock;
    std::condition_variable turn;
    const auto results = parallel::forEach<std::string>(
        count, count,
        [&](std::size_t i) {
            if (std::this_thread::get_id() == caller) callerRan = true;
            // Every job is in flight at once (so each thread holds one), and job i ends only
            // after every later one: the last index ends first.
            std::unique_lock held(lock);
            ++started;
            turn.notify_all();
            turn.wait_for(held, hangBound,
                          [&] { return started == count && ended == count - 1 - i; });
            ++ended;
            turn.notify_all();
            return "job " + std::to_string(i);
        },
        {});
    EXPECT_EQ(results, (std::vector<std::string>{"job 0", "job 1", "job 2", "job 3"}));
    EXPECT_TRUE(callerRan);
    // With width 1 every job runs on the calling thread.
    std::vector<std::thread::id> threads = parallel::forEach<std::thread::id>(
        3, 1, [](std::size_t) { return std::this_thread::get_id(); }, {});
    EXPECT_EQ(threads, std::vector<std::thread::id>(3, caller));
}

// A job that throws: no further job starts, and the lowest index's exception is rethrown; a stop
// starts no job and ends the wait for a slot.
TEST(ParallelForEach, AnErrorOrAStopStartsNoFurtherJob) {
    std::vector<std::size_t> ran;
    try {
        parallel::forEach<int>(5, 1,
                               [&](std::size_t i) -> int {
                                   ran.push_back(i);
                                   if (i >= 1) throw std::runtime_error("job " + std::to_string(i));
                                   return 0;
                               },
                               {});
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "job 1");
    }
    EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1}));

    std::stop_source stopped;
    stopped.request_stop();
    std::atomic<int> started{0};
    EXPECT_THROW(parallel::forEach<int>(
                     3, 3, [&](std::size_t) { return ++started; }, stopped.get_token()),
                 Cancelled);
    EXPECT_EQ(started.load(), 0);

    // The one slot is held elsewhere: the job waits for it until the stop.
    parallel::Slots slots(1);
    std::stop_source stop;
    const parallel::Slots::Held held = slots.take({});
    auto waiting = std::async(std::launch::async, [&] {
        return parallel::forEach<int>(
            1, 1, [](std::size_t) { return 1; }, stop.get_token(), &slots);
    });
    stop.request_stop();
    ASSERT_EQ(waiting.wait_for(hangBound), std::future_status::ready);
    EXPECT_THROW(waiting.get(), Cancelled);
}

// One task aside: its result or its exception once; its stop comes from the caller's token or
// from the end of the Aside, which waits for it.
TEST(ParallelAside, GivesTheResultRethrowsAndStops) {
    parallel::Aside<int> answer([](std::stop_token) { return 42; });
    EXPECT_EQ(answer.get(), 42);

    parallel::Aside<int> failing([](std::stop_token) -> int { throw std::runtime_error("no"); });
    EXPECT_THROW(failing.get(), std::runtime_error);

    const auto untilStopped = [](std::stop_token stop) {
        std::mutex lock;
        std::condition_variable_any never;
        std::unique_lock held(lock);
        never.wait_for(held, stop, hangBound, [] { return false; });
        return stop.stop_requested();
    };
    std::stop_source caller;
    parallel::Aside<bool> stoppedByCaller(untilStopped, caller.get_token());
    caller.request_stop();
    EXPECT_TRUE(stoppedByCaller.get());

    std::atomic<bool> sawStop{false};
    {
        parallel::Aside<void> endsWithTheAside(
            [&](std::stop_token stop) { sawStop = untilStopped(stop); });
    }
    EXPECT_TRUE(sawStop);
}

}  // namespace
