// SideBySide: the independent tool runs of one check, several at once, their results in order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "KovariVerify/ToolRunner.hpp"

namespace kovari::SideBySide {

// Tool runs of one check at once, however many cores: each run is a whole program start, and the
// other checks and answers of this PC share the cores.
inline constexpr std::size_t maxAtOnce = 4;

// The machine's cores, at least 1, at most maxAtOnce.
inline std::size_t machineWidth() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, maxAtOnce);
}

// `asked` when given (0: the machine's width), at most maxAtOnce.
inline std::size_t width(std::size_t asked) {
    return asked == 0 ? machineWidth() : std::min(asked, maxAtOnce);
}

// Calls job(i) for each i < count, at most `atOnce` at once (the calling thread is one of them),
// each under the calling thread's stop token, and gives the results by index whatever finished
// first. Once a job throws no further job starts, and when all have ended the exception of the
// lowest index is rethrown; a cancel ends every running tool at once (they share the token).
template <class T, class Job>
std::vector<T> indexed(std::size_t count, std::size_t atOnce, const Job& job) {
    std::vector<std::optional<T>> results(count);
    std::vector<std::exception_ptr> errors(count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const std::stop_token stop = ToolRunner::currentStop();
    const auto work = [&] {
        const ToolRunner::CancelScope scope(stop);
        while (!failed) {
            const std::size_t i = next++;
            if (i >= count) return;
            try {
                results[i] = job(i);
            } catch (...) {
                errors[i] = std::current_exception();
                failed = true;
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        const std::size_t threads = std::min(std::max<std::size_t>(atOnce, 1), count);
        for (std::size_t t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // no thread to be had: the ones started do the rest
            }
        }
        work();
    }  // every helper has ended here
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
    std::vector<T> ordered;
    ordered.reserve(count);
    for (std::optional<T>& result : results) ordered.push_back(std::move(*result));
    return ordered;
}

}  // namespace kovari::SideBySide
