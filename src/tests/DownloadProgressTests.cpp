// The "download" record's exact JSON and the pacing and speed of "downloading" events.
#include <gtest/gtest.h>

#include "models/DownloadProgress.hpp"

namespace kovari::shell {
namespace {

using std::chrono::milliseconds;

TEST(DownloadProgressTest, JsonIsCompactWithKeysInOrder) {
    // The speed is a double and keeps its decimal part even when whole (2621440.0), while an
    // absent message is written as null rather than left out.
    EXPECT_EQ(
        progress_json({"light", "downloading", 1048576, 4194304, 2621440.0, std::nullopt}),
        R"({"id":"light","state":"downloading","received":1048576,"total":4194304,"speed":2621440.0,"message":null})");
    EXPECT_EQ(
        progress_json({"", "error", 0, 0, 0.0, "연결 실패"}),
        R"({"id":"","state":"error","received":0,"total":0,"speed":0.0,"message":"연결 실패"})");
}

TEST(DownloadProgressTest, FastPiecesGiveEventsAtLeast250msApart) {
    ProgressPacer pacer;
    SteadyClock::time_point t0{};
    pacer.start(t0, 0);
    std::vector<long> eventsAt;
    // Pieces come every 5 ms, far faster than events may go out, so the pacer has to hold back
    // most of them.
    for (long ms = 5; ms <= 3000; ms += 5) {
        if (pacer.piece(t0 + milliseconds(ms), static_cast<std::uint64_t>(ms) * 1000))
            eventsAt.push_back(ms);
    }
    ASSERT_FALSE(eventsAt.empty());
    EXPECT_EQ(eventsAt.front(), 250);
    // The spacing is a lower limit, because an event can only go out when a piece arrives.
    for (std::size_t i = 1; i < eventsAt.size(); ++i) EXPECT_GE(eventsAt[i] - eventsAt[i - 1], 250);
}

TEST(DownloadProgressTest, SpeedIsZeroForTwoSecondsThenTheWindowAverage) {
    ProgressPacer pacer;
    SteadyClock::time_point t0{};
    // The bytes already on disk are the starting count, so they must not add to the speed.
    pacer.start(t0, 1'048'576);  // a resumed file
    struct Step {
        long ms;
        std::uint64_t written;
        std::optional<double> speed;
    };
    // The first window closes at 2500 ms with 2,500,000 new bytes, giving 1,000,000 per second.
    // The next runs from 2500 to 4500 ms: 4,000,000 bytes in 2 s give 2,000,000.
    const Step steps[] = {
        {100, 1'100'000, std::nullopt},  // too soon
        {1000, 1'200'000, 0.0},
        {1900, 1'300'000, 0.0},
        {2500, 1'048'576 + 2'500'000, 1'000'000.0},  // window of 2.5 s closes
        {3000, 5'000'000, 1'000'000.0},              // same speed until the next window closes
        {4500, 1'048'576 + 2'500'000 + 4'000'000, 2'000'000.0},
    };
    for (const auto& s : steps) {
        auto speed = pacer.piece(t0 + milliseconds(s.ms), s.written);
        ASSERT_EQ(speed.has_value(), s.speed.has_value()) << s.ms;
        if (speed) {
            EXPECT_DOUBLE_EQ(*speed, *s.speed) << s.ms;
        }
    }
}

TEST(DownloadProgressTest, SlowPiecesEachGiveAnEvent) {
    ProgressPacer pacer;
    SteadyClock::time_point t0{};
    pacer.start(t0, 0);
    // Each 3 s gap closes a window of its own: 300 bytes / 3 s = 100.
    auto first = pacer.piece(t0 + milliseconds(3000), 300);
    auto second = pacer.piece(t0 + milliseconds(6000), 600);
    ASSERT_TRUE(first && second);
    EXPECT_DOUBLE_EQ(*first, 100.0);
    EXPECT_DOUBLE_EQ(*second, 100.0);
}

}  // namespace
}  // namespace kovari::shell
