#include "KovariKnowledge/ScoringPool.hpp"

#include <algorithm>
#include <atomic>
#include <exception>

namespace kovari {

struct ScoringPool::Job {
    const std::function<void(std::size_t)>* task;
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::mutex doneLock;
    std::condition_variable doneSignal;
    std::size_t done = 0;      // under doneLock
    std::exception_ptr error;  // under doneLock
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
    static ScoringPool pool(std::max(1u, std::thread::hardware_concurrency()));
    return pool;
}

// Claims and runs blocks of `job` until none is left unclaimed.
void ScoringPool::drain(Job& job) {
    for (;;) {
        const std::size_t block = job.next.fetch_add(1);
        if (block >= job.count) return;
        std::exception_ptr error;
        try {
            (*job.task)(block);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> held(job.doneLock);
        if (error && !job.error) job.error = error;
        if (++job.done == job.count) job.doneSignal.notify_all();
    }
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
    auto job = std::make_shared<Job>();
    job->task = &task;
    job->count = count;
    if (count > 1 && !threads_.empty()) {
        {
            std::lock_guard<std::mutex> held(lock_);
            jobs_.push_back(job);
        }
        wake_.notify_all();
    }
    drain(*job);
    {
        std::unique_lock<std::mutex> held(job->doneLock);
        job->doneSignal.wait(held, [&] { return job->done == job->count; });
    }
    {
        std::lock_guard<std::mutex> held(lock_);
        std::erase(jobs_, job);
    }
    if (job->error) std::rethrow_exception(job->error);
}

}  // namespace kovari
