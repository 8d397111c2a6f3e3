/*
 * Spreads one caller's blocks over long-lived threads. `run` queues a job, wakes the workers,
 * drains the job beside them and then waits for blocks still running elsewhere. Workers copy the
 * front job and leave it queued while draining, so several can share it. It leaves the queue once
 * its blocks are claimed, perhaps before they finish.
 */
#include "KovariKnowledge/ScoringPool.hpp"

#include <algorithm>

#include "KovariKit/Parallel.hpp"

namespace kovari {

struct ScoringPool::Job {
    Job(const std::function<void(std::size_t)>& task, std::size_t count)
        : task(task), blocks(count) {}
    // A reference to the caller's function: it stays valid for every block because `run` waits for
    // them all before returning.
    const std::function<void(std::size_t)>& task;
    parallel::Tasks blocks;
};

ScoringPool::ScoringPool(std::size_t workers) {
    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

ScoringPool::~ScoringPool() {
    {
        std::lock_guard<std::mutex> held(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

ScoringPool& ScoringPool::shared() {
    // hardware_concurrency() may return 0 when the count is unknown; the pool then still gets one
    // worker.
    static ScoringPool pool(std::max(1u, std::thread::hardware_concurrency()));
    return pool;
}

// Claims and runs blocks of `job` until none is left unclaimed.
void ScoringPool::drain(Job& job) {
    job.blocks.help(job.task);
}

void ScoringPool::work() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> held(lock_);
            wake_.wait(held, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = jobs_.front();
        }
        drain(*job);
        std::lock_guard<std::mutex> held(lock_);
        std::erase(jobs_, job);  // every block is claimed: nothing more to hand out
    }
}

void ScoringPool::run(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count == 0) return;
    auto job = std::make_shared<Job>(task, count);
    if (count > 1 && !threads_.empty()) {
        {
            std::lock_guard<std::mutex> held(lock_);
            jobs_.push_back(job);
        }
        wake_.notify_all();
    }
    drain(*job);
    job->blocks.wait();
    {
        std::lock_guard<std::mutex> held(lock_);
        // Often a worker has erased the job already, and a single block was never queued; the
        // erase then removes nothing.
        std::erase(jobs_, job);
    }
    if (const auto error = job->blocks.error()) std::rethrow_exception(error);
}

}  // namespace kovari
