// The tool runner: posix_spawn into a fresh process group, two reader threads with small stacks,
// a waiter thread, and a deadline that bounds every wait (also the wait for the readers, so a
// grandchild that keeps a pipe open cannot hold verification).
#include "KovariVerify/ToolRunner.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "KovariKit/Platform.hpp"
#include "KovariKit/Text.hpp"

namespace kovari::ToolRunner {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto grace = std::chrono::seconds(2);
constexpr auto readerWait = std::chrono::seconds(2);
constexpr std::size_t readerStack = 256 * 1024;

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// What one reader captured; shared between the caller and the reader thread (its own lock).
struct Box {
    std::mutex lock;
    std::string head;  // the first outputCap / 2 bytes
    std::string tail;  // a ring of the last bytes once the head is full
    std::size_t total = 0;

    void add(const char* data, std::size_t size) {
        std::lock_guard guard(lock);
        total += size;
        std::size_t half = outputCap / 2;
        std::size_t toHead = std::min(size, half - std::min(half, head.size()));
        head.append(data, toHead);
        if (toHead < size) {
            tail.append(data + toHead, size - toHead);
            if (tail.size() > 2 * half) tail.erase(0, tail.size() - half);
        }
    }

    std::string data() {
        std::lock_guard guard(lock);
        std::size_t half = outputCap / 2;
        std::string kept = tail.size() > half ? tail.substr(tail.size() - half) : tail;
        std::size_t omitted = total - head.size() - kept.size();
        if (omitted == 0) return head + kept;
        return head + "\n[… " + std::to_string(omitted) + " bytes left out …]\n" + kept;
    }
};

// Completion of the readers, signalled under one lock.
struct ReaderGroup {
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
};

struct ReaderJob {
    Fd fd;
    std::shared_ptr<Box> box;
    std::shared_ptr<ReaderGroup> group;
};

void* readAll(void* raw) {
    std::unique_ptr<ReaderJob> job(static_cast<ReaderJob*>(raw));
    char buffer[16384];
    while (true) {
        ssize_t n = ::read(job->fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            job->box->add(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    job->fd.reset();
    {
        std::lock_guard guard(job->group->lock);
        --job->group->running;
    }
    job->group->changed.notify_all();
    return nullptr;
}

// Starts a detached reader with a small stack; false when no thread could be made.
bool startReader(Fd fd, std::shared_ptr<Box> box, std::shared_ptr<ReaderGroup> group) {
    auto job = std::make_unique<ReaderJob>(ReaderJob{std::move(fd), std::move(box), group});
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, readerStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    {
        std::lock_guard guard(group->lock);
        ++group->running;
    }
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, readAll, job.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::lock_guard guard(group->lock);
        --group->running;
        return false;
    }
    job.release();
    return true;
}

bool waitReaders(ReaderGroup& group, Clock::time_point until) {
    std::unique_lock guard(group.lock);
    return group.changed.wait_until(guard, until, [&] { return group.running == 0; });
}

// The child's end, reported by a waiter thread.
struct ChildState {
    std::mutex lock;
    std::condition_variable ended;
    bool exited = false;
    int status = 0;
};

std::string decodeJoined(const std::string& out, const std::string& err) {
    std::string text = sanitizeUtf8(out) + sanitizeUtf8(err);
    return replacedAll(replacedAll(text, "\r\n", "\n"), "\r", "\n");
}

std::int32_t exitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

Result launchFailure(const std::string& program, int error) {
    return {launchFailed, program + ": " + std::strerror(error)};
}

// The spawn description: null stdin, the two pipes, the folder, a new process group, default
// signal dispositions and an empty mask, and no inherited descriptors beyond 0-2.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attr_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    void configure(int nullIn, int out, int err, const std::string& folder) {
        posix_spawn_file_actions_adddup2(&actions_, nullIn, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions_, out, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions_, err, STDERR_FILENO);
        posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &all);
        posix_spawnattr_setpgroup(&attr_, 0);
        posix_spawnattr_setflags(
            &attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

std::vector<std::string> environmentEntries(const std::map<std::string, std::string>& given) {
    std::map<std::string, std::string> merged = Platform::baseEnvironment();
    for (const auto& [name, value] : given) merged[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : merged) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

Result run(const std::vector<std::string>& argv, const std::filesystem::path& folder,
           const std::map<std::string, std::string>& environment, double timeLimitSeconds) {
    const auto start = Clock::now();
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(std::clamp(timeLimitSeconds, 0.0, 1e7)));
    const std::string program = argv.empty() ? std::string() : argv.front();

    Fd nullIn(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int outPipe[2];
    int errPipe[2];
    if (nullIn.get() < 0) return launchFailure(program, errno);
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return launchFailure(program, errno);
    Fd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return launchFailure(program, errno);
    Fd errRead(errPipe[0]), errWrite(errPipe[1]);

    SpawnSetup setup;
    setup.configure(nullIn.get(), outWrite.get(), errWrite.get(), folder.string());
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environmentEntries(environment);
    std::vector<char*> argPointers = pointers(args);
    std::vector<char*> envPointers = pointers(env);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argPointers.data(),
                         envPointers.data());
    if (rc != 0) return launchFailure(program, rc);
    outWrite.reset();
    errWrite.reset();
    nullIn.reset();

    auto child = std::make_shared<ChildState>();
    std::thread waiter;
    try {
        waiter = std::thread([child, pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            {
                std::lock_guard guard(child->lock);
                child->exited = true;
                child->status = status;
            }
            child->ended.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread to wait with: stop the tool rather than leave it running.
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return launchFailure(program, EAGAIN);
    }
    auto waitChild = [&](Clock::time_point until) {
        std::unique_lock guard(child->lock);
        return child->ended.wait_until(guard, until, [&] { return child->exited; });
    };
    auto killGroup = [pid](int signal) { ::kill(-pid, signal); };

    auto group = std::make_shared<ReaderGroup>();
    auto outBox = std::make_shared<Box>();
    auto errBox = std::make_shared<Box>();
    startReader(std::move(outRead), outBox, group);
    startReader(std::move(errRead), errBox, group);

    if (!waitChild(deadline)) {
        killGroup(SIGTERM);
        if (!waitChild(Clock::now() + grace)) {
            killGroup(SIGKILL);
            waitChild(Clock::time_point::max());
        }
        killGroup(SIGKILL);  // whatever of the group outlived the tool
        waiter.join();
        waitReaders(*group, Clock::now() + readerWait);
        long long whole = static_cast<long long>(std::trunc(timeLimitSeconds));
        return {timedOut, "timeout after " + std::to_string(whole) + "s"};
    }
    waiter.join();
    if (!waitReaders(*group, deadline)) {
        // The tool has ended but something it started still holds a pipe: stop the group and
        // keep what was read.
        killGroup(SIGKILL);
        waitReaders(*group, Clock::now() + readerWait);
    }
    int status = 0;
    {
        std::lock_guard guard(child->lock);
        status = child->status;
    }
    return {exitCode(status), decodeJoined(outBox->data(), errBox->data())};
}

}  // namespace kovari::ToolRunner
