// The Core child: start on need (through the launcher, so the Core and everything it started end
// with the shell however the shell ends), one request line under the Core lock, the reader thread,
// stop. Stopping always ends the Core: the stop line, the end of its input, then SIGTERM and
// SIGKILL.
#include "core/CoreRelay.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "System/Environment.hpp"
#include "System/Files.hpp"
#include "System/ProcessLauncher.hpp"
#include "System/Result.hpp"
#include "System/UniqueFd.hpp"
#include "System/Utf8.hpp"
#include "base/Platform.hpp"
#include "core/CoreProgram.hpp"

namespace kovari::shell {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// How long a new Core start waits for the previous Core's reader to send its "exit".
constexpr std::chrono::milliseconds kOldReaderWait{500};
// How long a Core that is ended gets between SIGTERM and SIGKILL.
constexpr std::chrono::milliseconds kTerminateGrace{500};

// A write to a Core that has gone must fail with EPIPE, not kill the shell.
void ignore_broken_pipes() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::string request_line(const json& request) {
    return request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// The Core's stderr: <logs>/core.log, emptied; -1 (the null device) when it cannot be opened or
// is no regular file (a FIFO there would otherwise hang the start while the Core lock is held).
sys::UniqueFd open_core_log(const fs::path& logsDir) {
    if (!platform::create_folders(logsDir)) return {};
    auto log = sys::openRegularFile(logsDir / "core.log", O_WRONLY | O_CREAT | O_TRUNC);
    return log ? std::move(log->fd) : sys::UniqueFd();
}

// After a genuine read failure the Core's output is lost: end that Core so the next request
// starts a fresh one instead of writing into a Core nobody listens to.
void end_core_after_read_error(const std::weak_ptr<CoreSlot>& weakSlot, std::uint64_t generation) {
    const std::shared_ptr<CoreSlot> slot = weakSlot.lock();
    if (!slot) return;
    auto guard = slot->lock();
    if (!guard) return;
    CoreSlotState& state = **guard;
    if (state.core && state.core->generation == generation) {
        state.core->process->stop(kTerminateGrace);
        state.core.reset();
    }
}

// The shell's environment with LLAMA_SERVER set to `llamaServer` when given.
std::vector<std::string> core_environment(const std::optional<fs::path>& llamaServer) {
    std::vector<std::string> entries;
    for (const auto& [name, value] : sys::environmentEntries()) {
        if (!llamaServer || name != "LLAMA_SERVER") entries.push_back(name + "=" + value);
    }
    if (llamaServer) entries.push_back("LLAMA_SERVER=" + llamaServer->string());
    return entries;
}

// A pipe whose two ends close on exec (read end, write end).
sys::Result<std::pair<sys::UniqueFd, sys::UniqueFd>> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return sys::Errno{errno};
    return std::pair{sys::UniqueFd(ends[0]), sys::UniqueFd(ends[1])};
}

// `kovari-pc serve` with piped standard input and output and standard error into `log`.
struct StartedCore {
    std::unique_ptr<sys::launcher::Process> process;
    sys::UniqueFd input;
    sys::UniqueFd output;
};
sys::Result<StartedCore> launch_core(const fs::path& program,
                                     const std::optional<fs::path>& llamaServer, int log) {
    auto input = make_pipe();
    if (!input) return sys::Errno{input.error()};
    auto output = make_pipe();
    if (!output) return sys::Errno{output.error()};
    auto& [inRead, inWrite] = *input;
    auto& [outRead, outWrite] = *output;
    sys::launcher::Spec spec;
    spec.argv = {program.string(), "serve"};
    spec.environment = core_environment(llamaServer);
    spec.input = inRead.get();
    spec.output = outWrite.get();
    spec.error = log;
    try {
        auto process = std::make_unique<sys::launcher::Process>(spec);
        return StartedCore{std::move(process), std::move(inWrite), std::move(outRead)};
    } catch (const std::system_error& error) {
        return sys::Errno{error.code().value()};
    }
}

// Starts a new Core into `state`; returns the error text on failure.
std::optional<std::string> start_core(CoreSlotState& state, const std::shared_ptr<CoreSlot>& slot,
                                      const AppHandle& app,
                                      const std::optional<fs::path>& llamaServer,
                                      const fs::path& logsDir) {
    const std::optional<fs::path> program = find_core_exe();
    if (!program)
        return std::string("KOVARI Core(kovari-pc)를 찾지 못했어요. 앱을 다시 설치해 주세요.");

    const sys::UniqueFd log = open_core_log(logsDir);

    // The old Core's reader should have sent its "exit" before the new Core says "hello".
    if (state.core && state.core->reader) state.core->reader->wait_for(kOldReaderWait);

    auto launched = launch_core(*program, llamaServer, log.get());
    if (!launched) {
        return "KOVARI Core를 시작하지 못했어요: " + platform::os_error_text(launched.error());
    }
    StartedCore child = std::move(*launched);

    const std::uint64_t generation = ++state.started;
    auto done = std::make_shared<ReaderDone>();
    const int outFd = child.output.release();
    std::weak_ptr<CoreSlot> weakSlot = slot;
    try {
        std::thread([outFd, app, done, weakSlot, generation] {
            core_reader(outFd, app, [&](bool readFailed) {
                done->mark_output_ended();
                if (readFailed) end_core_after_read_error(weakSlot, generation);
            });
            done->mark();
        }).detach();
    } catch (const std::system_error& error) {
        ::close(outFd);
        child.process->stop(kTerminateGrace);
        return "KOVARI Core를 시작하지 못했어요: " + platform::os_error_text(error.code().value());
    }
    // The Core this replaces has ended; its handles close here.
    state.core = CoreProcess{std::move(child.process),
                             std::make_unique<CoreInput>(std::move(child.input)), generation, done};
    return std::nullopt;
}

}  // namespace

void ReaderDone::mark() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        done_ = true;
    }
    changed_.notify_all();
}

void ReaderDone::mark_output_ended() {
    std::lock_guard<std::mutex> hold(mutex_);
    outputEnded_ = true;
}

bool ReaderDone::output_ended() {
    std::lock_guard<std::mutex> hold(mutex_);
    return outputEnded_;
}

bool ReaderDone::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, limit, [this] { return done_; });
}

std::optional<std::string> core_request(const std::shared_ptr<CoreSlot>& slot, AppHandle app,
                                        const json& request,
                                        const std::optional<fs::path>& llamaServer,
                                        const fs::path& logsDir) {
    ignore_broken_pipes();
    auto guard = slot->lock();
    if (!guard) return std::string("Core 잠금 오류");
    CoreSlotState& state = **guard;
    // A Core whose output has ended is as good as gone even if it has not exited yet: nothing it
    // would answer could reach the page. It is ended and reaped, and a fresh Core takes the line.
    if (state.core && state.core->reader && state.core->reader->output_ended())
        state.core->process->stop(kTerminateGrace);
    if (!state.core || state.core->process->hasExited()) {
        if (auto failed = start_core(state, slot, app, llamaServer, logsDir)) return failed;
    }
    // Handed over without waiting: a Core that stops reading must not freeze the caller (the
    // window's thread) nor keep the Core lock held.
    if (auto err = state.core->input->send(request_line(request))) {
        return "Core에 요청을 보내지 못했어요: " + platform::os_error_text(*err);
    }
    return std::nullopt;
}

void stop_core(CoreSlot& slot, StopWait wait) {
    ignore_broken_pipes();
    auto guard = slot.lock();
    if (!guard) return;
    std::optional<CoreProcess> core = std::move((*guard)->core);
    (*guard)->core.reset();
    if (!core) return;
    core->input->send("{\"op\":\"stop\"}\n");
    core->input->close();
    core->process->waitExit(sys::launcher::Clock::now() + wait.polls * wait.interval);
    // Ended however it went: a Core that did not leave in time is stopped, and what it started
    // (and left behind) goes with its guard.
    core->process->stop(kTerminateGrace);
}

json core_line_event(std::string_view line) {
    const std::string text = sys::lossyUtf8(line);
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) return json{{"ev", "log"}, {"text", text}};
    return value;
}

void emit_core_event(const AppHandle& app, const json& value) {
    if (!app) return;
    try {
        app->emit("core", value);
    } catch (...) {
        // An event the window cannot take is dropped; the reader goes on.
    }
}

void core_reader(int fd, const AppHandle& app, const std::function<void(bool readFailed)>& onEnd) {
    sys::UniqueFd input(fd);
    std::string pending;
    char buffer[8192];
    bool failed = false;
    const auto emit_line = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Nothing more is read while the page is behind: a flooding Core then waits on its pipe.
        if (app) app->wait_for_room();
        emit_core_event(app, core_line_event(line));
    };
    while (true) {
        const ssize_t got = ::read(input.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        if (got == 0) break;
        // Only the new bytes are searched, so a very long line costs linear time.
        std::size_t scan = pending.size();
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t newline; (newline = pending.find('\n', scan)) != std::string::npos;
             start = scan = newline + 1) {
            emit_line(std::string_view(pending).substr(start, newline - start));
        }
        pending.erase(0, start);
    }
    if (!pending.empty()) emit_line(pending);
    input.reset();
    if (onEnd) onEnd(failed);
    emit_core_event(app, json{{"ev", "exit"}});
}

}  // namespace kovari::shell
