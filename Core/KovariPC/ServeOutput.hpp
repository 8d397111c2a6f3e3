// ServeOutput: writes the service's event lines whole, one at a time, to a file descriptor.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace kovari {

// Shared by the service loop and every ask task; `lock_` makes each line one uninterrupted write.
class ServeOutput {
public:
    explicit ServeOutput(int fd) : fd_(fd) {}

    // Writes the object as one compact line; false (nothing written) when it cannot be serialised
    // (for example text that is not valid UTF-8).
    bool write(const nlohmann::json& event);
    // Writes one line of text (a line feed is added) under the lock.
    void writeLine(const std::string& text);
    // Holds the lock while fn runs, so that nothing is written in between (used before the process
    // exits).
    template <class Fn>
    void whileLocked(Fn&& fn) {
        std::lock_guard guard(lock_);
        fn();
    }

private:
    const int fd_;
    std::mutex lock_;
};

}  // namespace kovari
