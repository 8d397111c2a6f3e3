// NoticeRun: the notices of a run of like lines (dropped, refused), the first few told one by one,
// the rest counted and told as one number.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace kovari {

// A sender that goes on writing lines the service cannot take would otherwise be told of each
// (a hundred megabytes of short lines cost seconds of work and more bytes out than in). A run is
// the lines noted one after another with nothing else between; its first `toldEach` lines are told
// one by one, so that a sender who sent one line too many learns which, and the rest are counted
// and told as one number once the run ends and, while it goes on or the input is quiet, every
// `countEvery` at most. Used by one thread.
class NoticeRun {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto countEvery = std::chrono::seconds(1);

    explicit NoticeRun(std::size_t toldEach) : toldEach_(toldEach) {}

    // A line of the run: true when it is told itself, false when it is counted.
    bool note() {
        if (told_ == 0) last_ = Clock::now();
        if (told_ < toldEach_) {
            ++told_;
            return true;
        }
        ++untold_;
        return false;
    }
    // The lines counted and not yet told, when they are due while the run goes on (else 0; the
    // clock is read every so many lines: a flood notes millions of lines a second). Taken: the
    // caller tells them.
    std::size_t due() {
        if (untold_ == 0 || untold_ % 256 != 0 || Clock::now() - last_ < countEvery) return 0;
        return take();
    }
    // When the lines counted are to be told if no line comes: nothing when none is counted.
    std::optional<Clock::time_point> dueAt() const {
        if (untold_ == 0) return std::nullopt;
        return last_ + countEvery;
    }
    // The lines counted and not yet told, taken now (the input was quiet until dueAt()).
    std::size_t take() {
        const std::size_t count = untold_;
        untold_ = 0;
        last_ = Clock::now();
        return count;
    }
    // A line that is not of the run came, or the input ended: the count not yet told, taken.
    std::size_t end() {
        if (told_ == 0) return 0;
        told_ = 0;
        return take();
    }

private:
    std::size_t toldEach_;
    std::size_t told_ = 0;    // lines of this run told one by one
    std::size_t untold_ = 0;  // lines counted and not yet told
    Clock::time_point last_;  // when the run began or its count was last told
};

}  // namespace kovari
