// The Core slot of the application state: the running Core child and its input pipe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "System/ProcessLauncher.hpp"
#include "base/Locked.hpp"
#include "core/CoreInput.hpp"

namespace kovari::shell {

// Shared between one Core's reader thread and the code that starts the next Core: lets a new
// start wait briefly for the old reader, so the page sees the old "exit" before the new "hello".
class ReaderDone {
public:
    // The Core's output has ended (set before the "exit" event is sent).
    void mark_output_ended();
    bool output_ended();
    // The reader has sent its last event.
    void mark();
    // True when the reader ended within `limit`.
    bool wait_for(std::chrono::milliseconds limit);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool outputEnded_ = false;
    bool done_ = false;
};

// The running Core: the child process (through the launcher, as every child of both programs)
// and its standard input.
struct CoreProcess {
    std::unique_ptr<sys::launcher::Process> process;
    std::unique_ptr<CoreInput> input;
    std::uint64_t generation = 0;  // tells this Core apart from a later one
    std::shared_ptr<ReaderDone> reader;
};

struct CoreSlotState {
    std::optional<CoreProcess> core;
    std::uint64_t started = 0;  // Cores started so far
};

// Guarded by the Core lock, held while starting a Core, handing over one line (never waiting for
// the Core to read it), and in stop_core.
using CoreSlot = Locked<CoreSlotState>;

}  // namespace kovari::shell
