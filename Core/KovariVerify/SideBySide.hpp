// SideBySide: the independent tool runs of one check, several at once, their results in order,
// and the bound on the runs in flight over every check that shares one Slots (parallel::forEach
// with each run's stop handed to ToolRunner).
#pragma once

#include <cstddef>
#include <stop_token>
#include <vector>

#include "KovariKit/Parallel.hpp"
#include "KovariVerify/ToolRunner.hpp"

namespace kovari::SideBySide {

// The tool runs in flight over every check that shares it: by default the machine's cores. Owned
// by whoever checks answers (the answer engine, for all its answers at once) and handed to each
// check. A class of its own so that the checks' headers can name it without the room's.
class Slots : public parallel::Slots {
public:
    using parallel::Slots::Slots;
};

// Tool runs of one check at once: `asked` when given, else every run of the check, so that lines
// up to the shared slots' size finish in one round (the slots bound them over all checks; without
// slots, the machine's cores do).
inline std::size_t width(std::size_t asked, std::size_t runs) {
    return asked != 0 ? asked : runs;
}

// Calls job(i) for each i < count, at most `atOnce` at once (see parallel::forEach), each job with
// `stop` as its thread's CancelScope, so that a stop ends every running tool at once and starts
// no other. Without `slots` at most the machine's cores run at once.
template <class T, class Job>
std::vector<T> indexed(std::size_t count, std::size_t atOnce, const Job& job, std::stop_token stop,
                       Slots* slots = nullptr) {
    return parallel::forEach<T>(
        count, slots ? atOnce : std::min(atOnce, parallel::cores()),
        [&](std::size_t i) {
            const ToolRunner::CancelScope scope(stop);
            return job(i);
        },
        stop, slots);
}

}  // namespace kovari::SideBySide
