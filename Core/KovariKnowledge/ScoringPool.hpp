// ScoringPool: the dedicated worker threads that score vector blocks in parallel.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kovari {

// Used only for vector scoring, never for answer tasks, so a waiting answer can never starve
// the blocks it waits for. Each job is a parallel::Tasks its caller helps with. Thread-safe:
// `lock_` guards the job queue; any thread may call `run`, and the caller works on its own job too,
// so `run` finishes even when every worker is busy with other callers' jobs.
class ScoringPool {
public:
    explicit ScoringPool(std::size_t workers);
    ~ScoringPool();
    ScoringPool(const ScoringPool&) = delete;
    ScoringPool& operator=(const ScoringPool&) = delete;

    // The process's pool, one worker per hardware thread, made on first use.
    static ScoringPool& shared();

    std::size_t workers() const { return threads_.size(); }

    // Calls task(b) once for every b in [0, count), in any order and on any of the threads,
    // and returns when all calls are done. The exception of the lowest-numbered block that threw is
    // rethrown.
    void run(std::size_t count, const std::function<void(std::size_t)>& task);

private:
    struct Job;
    void work();
    static void drain(Job& job);

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace kovari
