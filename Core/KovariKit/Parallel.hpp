// Parallel: work side by side, in one place for the whole Core. A fixed set of indexed tasks that
// any thread may help with (`Tasks`); a for-each over indexes with a width, shared slots and an
// explicit stop, its results in index order (`forEach`); one task on a thread of its own, stopped
// and joined at its end (`Aside`). A thread that would wait for tasks runs them itself.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "KovariKit/Cancel.hpp"

namespace kovari::parallel {

// The machine's hardware threads, at least 1.
std::size_t cores();

// A bound on the work in flight over everything that shares it (by default the machine's cores):
// each task of `forEach` given the slots holds one while it runs. Shared between threads; its own
// mutex.
class Slots {
public:
    explicit Slots(std::size_t size = cores());
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;

    // One slot while it lives.
    class Held {
    public:
        Held() = default;
        explicit Held(Slots* slots) : slots_(slots) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held();

    private:
        Slots* slots_ = nullptr;
    };

    // Waits for a free slot; throws Cancelled once `stop` is requested instead.
    [[nodiscard]] Held take(std::stop_token stop);

private:
    std::mutex mutex_;
    std::condition_variable_any freed_;
    std::size_t free_;
};

// Tasks 0...count - 1, each run once by the first thread to take it. Any number of threads may
// `help`: each takes the tasks no thread has begun, so a thread that would wait for them works on
// them instead and never waits for a task nobody runs. Thread-safe: `next_` hands tasks out,
// `lock_` guards what is known of the done ones.
class Tasks {
public:
    // After a task throws: the others still run, or none not yet begun starts (they count as
    // done without running).
    enum class OnError { runRest, skipRest };

    explicit Tasks(std::size_t count, OnError onError = OnError::runRest)
        : count_(count), onError_(onError) {}
    Tasks(const Tasks&) = delete;
    Tasks& operator=(const Tasks&) = delete;

    // Runs the tasks no thread has taken, one after another, until none is left. A task that
    // throws counts as done and its exception is kept. True when this call finished the last
    // task, so that every task is done (exactly one call returns true).
    bool help(const std::function<void(std::size_t)>& run);
    // Waits until every task is done (by whichever threads took them).
    void wait();
    // The exception of the lowest-numbered task that threw, or none; for use once `wait` returned.
    std::exception_ptr error();

private:
    const std::size_t count_;
    const OnError onError_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> failed_{false};
    std::mutex lock_;
    std::condition_variable doneSignal_;
    std::size_t done_ = 0;            // under lock_
    std::exception_ptr error_;        // under lock_
    std::size_t errorTask_ = count_;  // under lock_
};

// Runs `work` on the calling thread and on up to `threads` - 1 more, and returns when every one
// has returned. Fewer run when the system has no thread to spare.
void together(std::size_t threads, const std::function<void()>& work);

// Calls job(i) for each i < count, at most `width` at once (the calling thread is one of them;
// at least 1), each holding one of `slots` when given, and gives the results in index order
// whatever finished first. Once a job throws, or `stop` is requested before a job starts or while
// it waits for a slot (Cancelled), no further job starts; when all have ended the exception of the
// lowest index is rethrown. The jobs see `stop` through what they capture.
template <class T, class Job>
std::vector<T> forEach(std::size_t count, std::size_t width, const Job& job, std::stop_token stop,
                       Slots* slots = nullptr) {
    std::vector<std::optional<T>> results(count);
    Tasks tasks(count, Tasks::OnError::skipRest);
    together(std::min(std::max<std::size_t>(width, 1), count), [&] {
        tasks.help([&](std::size_t i) {
            throwIfCancelled(stop);
            const Slots::Held held = slots ? slots->take(stop) : Slots::Held();
            results[i] = job(i);
        });
    });
    if (const std::exception_ptr error = tasks.error()) std::rethrow_exception(error);
    std::vector<T> ordered;
    ordered.reserve(count);
    for (std::optional<T>& result : results) ordered.push_back(std::move(*result));
    return ordered;
}

// One task on a thread of its own: task(stop) runs at once, its stop requested when the caller's
// `stop` is or when the Aside ends; `get` waits for it and gives its result or rethrows its
// exception (once). Without a thread to spare the task runs in `get` instead. The end of an Aside
// stops its task and waits for it. Used by the thread that made it.
template <class T>
class Aside {
public:
    template <class Task>
    explicit Aside(Task task, std::stop_token stop = {})
        : state_(std::make_shared<State>()),
          byCaller_(std::move(stop), Forward{state_->stop}),
          task_(std::move(task)) {
        try {
            thread_ = std::jthread([state = state_, task = task_] {
                try {
                    if constexpr (std::is_void_v<T>) {
                        task(state->stop.get_token());
                    } else {
                        state->result.emplace(task(state->stop.get_token()));
                    }
                } catch (...) {
                    state->failure = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // No thread: the task runs in `get`.
        }
    }
    Aside(const Aside&) = delete;
    Aside& operator=(const Aside&) = delete;
    ~Aside() {
        state_->stop.request_stop();
        if (thread_.joinable()) thread_.join();
    }

    // Whether the task runs on a thread of its own.
    bool apart() const { return thread_.joinable(); }

    T get() {
        if (!thread_.joinable()) return task_(state_->stop.get_token());
        thread_.join();
        if (state_->failure) std::rethrow_exception(std::exchange(state_->failure, nullptr));
        if constexpr (!std::is_void_v<T>) return std::move(*state_->result);
    }

private:
    struct Empty {};
    struct State {
        std::stop_source stop;
        std::conditional_t<std::is_void_v<T>, Empty, std::optional<T>> result;
        std::exception_ptr failure;
    };
    // Passes the caller's stop on to the task.
    struct Forward {
        std::stop_source target;
        void operator()() noexcept { target.request_stop(); }
    };

    std::shared_ptr<State> state_;
    std::stop_callback<Forward> byCaller_;
    std::function<T(std::stop_token)> task_;
    std::jthread thread_;  // last: joined before the members it reads
};

}  // namespace kovari::parallel
