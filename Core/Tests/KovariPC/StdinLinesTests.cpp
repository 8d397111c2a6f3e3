// StdinLines: request lines cut from the input, queued within bounds, the rest dropped and told.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "KovariEngine/ScriptedEngine.hpp"
#include "KovariPC/StdinLines.hpp"
#include "ServeHarness.hpp"
#include "System/WriteAll.hpp"

namespace kovari {
namespace {

using nlohmann::json;
using testing::ScriptedEngine;
using testing::ServeHarness;
using testing::tooLongMessage;

// A pipe whose descriptors sit far from the low numbers: answers of earlier tests may still write
// to their closed output descriptors, which a new pipe would reuse.
std::array<int, 2> highPipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    for (int& fd : fds) {
        const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 900);
        EXPECT_GE(high, 900);
        ::close(fd);
        fd = high;
    }
    return {fds[0], fds[1]};
}

// What a stream's reader told of its dropped lines.
struct DropsSeen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> first;  // the first line of each run
    std::vector<std::size_t> more;   // each count told of the rest

    StdinLines::Dropped functions() {
        return {[this](const std::string& line) {
                    std::lock_guard lock(mutex);
                    first.push_back(line);
                    changed.notify_all();
                },
                [this](std::size_t count) {
                    std::lock_guard lock(mutex);
                    more.push_back(count);
                    changed.notify_all();
                }};
    }
    std::size_t total() const {
        return first.size() + std::accumulate(more.begin(), more.end(), std::size_t{0});
    }
    // Waits until `count` drops have been told; the bound only catches a hang.
    void await(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(120), [&] { return total() >= count; });
    }
};

// Guards the input queued without bound while the loop served a long request (100 MB of short
// lines, or six long ones, took hundreds of megabytes): past the queue's bounds in lines or bytes
// a line is dropped, and what was queued still arrives in order. Also guards the notice per
// dropped line (100 MB of short lines cost seconds of work): nothing takes a line here, so the
// drops make one run, told as its first line and a count of the rest.
TEST(StdinLines, LinesPastTheQueuesBoundsAreDropped) {
    const std::string longLine(StdinLines::maxLineBytes, 'y');
    struct Case {
        std::vector<std::string> lines;
        std::size_t kept;  // the first lines kept; the rest are dropped
    };
    std::vector<std::string> shortLines;
    for (std::size_t i = 0; i < StdinLines::maxQueuedLines + 3; ++i)
        shortLines.push_back("line " + std::to_string(i));
    std::vector<std::string> flood = shortLines;
    for (std::size_t i = flood.size(); i < 200'000; ++i) flood.push_back("{\"op\":\"cancel\"}");
    const Case cases[] = {
        {shortLines, StdinLines::maxQueuedLines},
        {{longLine, "a", longLine}, 2},
        {flood, StdinLines::maxQueuedLines},
    };
    for (const auto& c : cases) {
        const auto fds = highPipe();
        std::thread writer([fd = fds[1], &c] {
            std::string text;
            for (const auto& line : c.lines) text += line + "\n";
            (void)sys::writeAll(fd, text);
            ::close(fd);
        });
        DropsSeen drops;
        const auto started = std::chrono::steady_clock::now();
        auto stream = StdinLines::stream(fds[0], drops.functions());
        writer.join();
        drops.await(c.lines.size() - c.kept);
        {
            std::lock_guard lock(drops.mutex);
            EXPECT_EQ(drops.first, std::vector<std::string>{c.lines[c.kept]});
            EXPECT_EQ(drops.total(), c.lines.size() - c.kept);
            // One count at the input's end, and one a second at most before it.
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::steady_clock::now() - started);
            EXPECT_LE(drops.more.size(), static_cast<std::size_t>(seconds.count()) + 1);
        }
        std::vector<std::string> read;
        while (auto line = stream.next()) read.push_back(*line);
        ::close(fds[0]);
        EXPECT_EQ(read, std::vector<std::string>(c.lines.begin(), c.lines.begin() + c.kept));
    }
}

// Drops not yet told are told within a second or so also when the sender stops writing but keeps
// its input open: the count does not wait for the input's end.
TEST(StdinLines, AQuietInputStillHearsOfItsDrops) {
    const auto fds = highPipe();
    std::string text;
    for (std::size_t i = 0; i < StdinLines::maxQueuedLines + 5; ++i) text += "x\n";
    DropsSeen drops;
    auto stream = StdinLines::stream(fds[0], drops.functions());
    (void)sys::writeAll(fds[1], text);
    drops.await(5);
    {
        std::lock_guard lock(drops.mutex);
        EXPECT_EQ(drops.first, std::vector<std::string>{"x"});
        EXPECT_EQ(drops.total(), 5u);
    }
    ::close(fds[1]);
    std::size_t read = 0;
    while (stream.next()) ++read;
    ::close(fds[0]);
    EXPECT_EQ(read, StdinLines::maxQueuedLines);
}

// Guards the stop dropped with the lines past a full queue: it is queued past the bounds, and
// the stream ends with it. Also guards the stop spelt with an escape, which was dropped: only a
// line holding the word was looked into.
TEST(StdinLines, AStopIsNeverDropped) {
    for (const std::string stop : {R"({"op":"stop"})", R"({"op":"st\u006fp"})"}) {
        SCOPED_TRACE(stop);
        const auto fds = highPipe();
        std::string text;
        for (std::size_t i = 0; i < StdinLines::maxQueuedLines + 10; ++i) text += "x\n";
        text += stop + "\nafter\n";
        DropsSeen drops;
        auto stream = StdinLines::stream(fds[0], drops.functions());
        std::thread writer([fd = fds[1], &text] {
            (void)sys::writeAll(fd, text);
            ::close(fd);
        });
        drops.await(10);
        writer.join();
        std::vector<std::string> read;
        while (auto line = stream.next()) read.push_back(*line);
        ::close(fds[0]);
        std::vector<std::string> expected(StdinLines::maxQueuedLines, "x");
        expected.push_back(stop);
        EXPECT_EQ(read, expected);
        std::lock_guard lock(drops.mutex);
        EXPECT_EQ(drops.total(), 10u);
    }
}

TEST(StdinLines, CutsTrimsAndDropsEmptyLines) {
    std::string pending = "  {\"op\":\"stop\"}\r\n\n \t \r\n\u3000x\u3000\nhalf";
    EXPECT_EQ(StdinLines::cut(pending), (std::vector<std::string>{"{\"op\":\"stop\"}", "x"}));
    EXPECT_EQ(pending, "half");
}

// Guards the reading of a long request line, which used to search the whole pending text again
// after every read. A line past the bound arrives as the empty text, dropped up to its line feed,
// gets the error reply, and the next line reads as usual.
TEST(StdinLines, RefusesATooLongLineAndReadsTheNext) {
    const auto fds = highPipe();
    std::thread writer([fd = fds[1]] {
        const std::string chunk(1 << 16, 'x');
        std::string text;
        for (std::size_t sent = 0; sent <= StdinLines::maxLineBytes; sent += chunk.size())
            text += chunk;
        text += "\n{\"op\":\"bogus\"}\n";
        (void)sys::writeAll(fd, text);
        ::close(fd);
    });
    auto stream = StdinLines::stream(fds[0]);
    std::vector<std::string> read;
    while (auto line = stream.next()) read.push_back(*line);
    writer.join();
    ::close(fds[0]);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(StdinLines::isOverlong(read[0]));
    EXPECT_EQ(read[0].size(), 1 + StdinLines::overlongHeadBytes);
    EXPECT_EQ(read[1], "{\"op\":\"bogus\"}");

    // Guards the refusal that called such a line unknown: it says the line was too long.
    ServeHarness serve(std::make_shared<ScriptedEngine>());
    for (const auto& line : read) serve.send(line);
    const json tooLong = {{"ev", "error"}, {"message", tooLongMessage}};
    const json next = {{"ev", "error"}, {"message", "알 수 없는 요청이에요: bogus"}};
    EXPECT_EQ(serve.waitFor([&](const json& line) { return line == next; }), next);
    const auto lines = serve.all();
    const auto at = std::find(lines.begin(), lines.end(), tooLong);
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), next) - at, 1);
}

TEST(StdinLines, CutsLinesAcrossPiecesAndDropsOnlyTheLongOne) {
    StdinLines::LineCutter cutter;
    EXPECT_TRUE(cutter.feed("  {\"a\"").empty());
    EXPECT_EQ(cutter.feed(":1}\r\n\nx"), (std::vector<std::string>{"{\"a\":1}"}));
    const std::string part(StdinLines::maxLineBytes / 2 + 1, 'y');
    EXPECT_TRUE(cutter.feed(part).empty());
    EXPECT_TRUE(cutter.feed(part).empty());
    // The long line arrives as the mark and its first bytes.
    const std::string head = std::string(1, StdinLines::overlongMark) + "x" +
                             std::string(StdinLines::overlongHeadBytes - 1, 'y');
    EXPECT_EQ(cutter.feed("tail\nnext\nlast"), (std::vector<std::string>{head, "next"}));
    EXPECT_EQ(cutter.finish(), (std::vector<std::string>{"last"}));
}

}  // namespace
}  // namespace kovari
