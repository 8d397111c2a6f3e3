#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "KovariPC/ServeOutput.hpp"

namespace kovari {
namespace {

using nlohmann::json;

constexpr auto hangBound = std::chrono::seconds(120);

// A pipe whose ends close with the test; the read end reads until a text has arrived.
struct Pipe {
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        closeWriteEnd();
        ::close(fds[0]);
    }
    int readEnd() const { return fds[0]; }
    int writeEnd() const { return fds[1]; }
    void closeWriteEnd() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
    // Everything until the write end is closed.
    std::string readAll() const {
        std::string text;
        char buffer[1 << 16];
        for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, got);
        return text;
    }
    // Reads until `text` ends what has arrived.
    std::string readUntilEnd(const std::string& text) const {
        std::string arrived;
        char buffer[1 << 16];
        while (!arrived.ends_with(text)) {
            const auto got = ::read(fds[0], buffer, sizeof buffer);
            if (got <= 0) break;
            arrived.append(buffer, static_cast<std::size_t>(got));
        }
        return arrived;
    }
    int fds[2] = {-1, -1};
};

std::vector<json> parsedLines(const std::string& text) {
    std::vector<json> lines;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(json::parse(text.substr(start, end - start), nullptr, false));
        start = end + 1;
    }
    EXPECT_EQ(start, text.size()) << "the output ends inside a line";
    return lines;
}

// Each writer's line numbers, in the order they arrived; a line that does not parse fails.
std::vector<std::vector<int>> numbersByWriter(const std::vector<json>& lines, int writers) {
    std::vector<std::vector<int>> out(writers);
    for (const auto& line : lines) {
        EXPECT_FALSE(line.is_discarded()) << "a line was cut or mixed with another";
        if (line.is_discarded()) continue;
        out.at(line["w"].get<int>()).push_back(line["n"].get<int>());
    }
    return out;
}

std::vector<int> upTo(int count) {
    std::vector<int> out(count);
    for (int i = 0; i < count; ++i) out[i] = i;
    return out;
}

std::string numberedLine(int writer, int number, std::size_t padding) {
    return json{{"w", writer}, {"n", number}, {"pad", std::string(padding, 'x')}}.dump();
}

// Waits until `done` holds, at most the hang bound.
template <class Predicate>
bool eventually(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + hangBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Waits until the pipe (of 4 KiB) is full, so that the thread writing into it is held in its write.
bool pipeFills(const Pipe& pipe) {
    return eventually([&] {
        int available = 0;
        return ::ioctl(pipe.readEnd(), FIONREAD, &available) == 0 && available >= 4096;
    });
}

TEST(ServeOutput, ConcurrentWritersKeepEveryLineWholeAndEachWritersOrder) {
    struct Case {
        const char* name;
        std::size_t padding;
        int linesPerWriter;
    };
    // Lines longer than the pipe's atomic write (4 KiB) would mix if two writes ran at once.
    const Case cases[] = {{"short token lines", 1, 3000}, {"lines past the atomic size", 9000, 60}};
    constexpr int writers = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe;
        ServeOutput output(pipe.writeEnd());
        std::string arrived;
        std::thread reader([&] { arrived = pipe.readAll(); });
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&, w] {
                for (int n = 0; n < c.linesPerWriter; ++n) {
                    output.writeLine(numberedLine(w, n, c.padding));
                }
            });
        }
        for (auto& thread : threads) thread.join();
        output.flush();
        pipe.closeWriteEnd();
        reader.join();
        const auto numbers = numbersByWriter(parsedLines(arrived), writers);
        for (int w = 0; w < writers; ++w) EXPECT_EQ(numbers[w], upTo(c.linesPerWriter)) << w;
    }
}

TEST(ServeOutput, AReaderThatStopsReadingMakesLinesWaitAtTheBound) {
    Pipe pipe;
    ASSERT_GE(::fcntl(pipe.writeEnd(), F_SETPIPE_SZ, 4096), 4096);
    constexpr std::size_t bound = 8192;
    constexpr int lines = 1000;  // 100 bytes each: many times the bound
    ServeOutput output(pipe.writeEnd(), bound);
    // The first line fills the pipe, so its writer is held in the write until the test reads.
    std::thread blocked([&] { output.writeLine(numberedLine(0, 0, 64 * 1024)); });
    EXPECT_TRUE(pipeFills(pipe));
    std::atomic<int> accepted{0};
    std::thread queueing([&] {
        for (int n = 0; n < lines; ++n) {
            output.writeLine(numberedLine(1, n, 70));
            ++accepted;
        }
    });
    // On failure the test goes on: reading below lets every thread end.
    EXPECT_TRUE(eventually([&] { return output.waitingForRoom() > 0; }));
    // Queued, taken for the write and in the pipe: a few times the bound at most.
    EXPECT_LT(accepted.load(), 300);

    std::string arrived;
    std::thread reader([&] { arrived = pipe.readAll(); });
    blocked.join();
    queueing.join();
    output.flush();
    pipe.closeWriteEnd();
    reader.join();
    const auto numbers = numbersByWriter(parsedLines(arrived), 2);
    EXPECT_EQ(numbers[0], upTo(1));
    EXPECT_EQ(numbers[1], upTo(lines));
}

TEST(ServeOutput, FlushWaitsForALineQueuedBehindAnotherWrite) {
    Pipe pipe;
    ASSERT_GE(::fcntl(pipe.writeEnd(), F_SETPIPE_SZ, 4096), 4096);
    ServeOutput output(pipe.writeEnd());
    const std::string first(64 * 1024, 'x');
    std::thread blocked([&] { output.writeLine(first); });
    EXPECT_TRUE(pipeFills(pipe));
    output.writeLine("last");  // queued behind that write
    // The write end closes as soon as flush returns: a line not written by then is lost.
    std::thread flusher([&] {
        output.flush();
        pipe.closeWriteEnd();
    });
    const auto arrived = pipe.readAll();
    blocked.join();
    flusher.join();
    EXPECT_EQ(arrived.size(), first.size() + 6);
    EXPECT_TRUE(arrived.ends_with("x\nlast\n"));
}

}  // namespace
}  // namespace kovari
