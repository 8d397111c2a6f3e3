// Channel and Stream: ordering, normal and failed ends, cancellation reaching the producer.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "KovariKit/AnswerEngine.hpp"
#include "KovariKit/Channel.hpp"

namespace kovari {
namespace {

// Runs producers through Stream<int>::spawn, which hands each one a Channel to send into and a
// stop token, and reads their values back with next(). An empty optional from next() marks the
// end, and a producer's error is rethrown there. Stop requests travel the other way, from cancel()
// or the stream's destruction to the producer's token. The flags that producers set are checked
// only once the stream has been replaced or destroyed, since that is what joins the producer.
TEST(Stream, DeliversInOrderThenEnds) {
    auto stream = Stream<int>::spawn([](Channel<int>& out, std::stop_token) {
        for (int i = 0; i < 100; ++i) out.send(i);
    });
    for (int i = 0; i < 100; ++i) EXPECT_EQ(stream.next(), i);
    EXPECT_EQ(stream.next(), std::nullopt);
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(Stream, EndsWithTheProducersErrorAfterItsValues) {
    auto stream = Stream<int>::spawn([](Channel<int>& out, std::stop_token) {
        out.send(1);
        throw std::runtime_error("모델이 응답하지 않아요");
    });
    // The producer may already have thrown by now; the value it sent first must still come out
    // before the error.
    EXPECT_EQ(stream.next(), 1);
    try {
        stream.next();
        FAIL() << "expected the producer's error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "모델이 응답하지 않아요");
    }
}

TEST(Stream, CancelStopsABlockedProducer) {
    std::atomic<bool> sawStop{false};
    auto stream = Stream<int>::spawn([&](Channel<int>& out, std::stop_token stop) {
        out.send(1);
        // Waits until the consumer gives up; then send() is refused.
        sawStop = !sys::sleepFor(std::chrono::hours(1), stop);
        EXPECT_FALSE(out.send(2));
        throwIfCancelled(stop);
    });
    // Receiving this value proves that the producer is running before cancel() is called.
    EXPECT_EQ(stream.next(), 1);
    stream.cancel();
    EXPECT_EQ(stream.next(), std::nullopt);
    // The empty optional above does not show that the producer has returned, so sawStop can be
    // read only after this.
    stream = Stream<int>::failed(std::make_exception_ptr(std::runtime_error("x")));  // joins
    EXPECT_TRUE(sawStop);
}

TEST(Stream, DroppingTheStreamStopsItsProducer) {
    std::atomic<bool> stopped{false};
    {
        auto stream = Stream<int>::spawn([&](Channel<int>&, std::stop_token stop) {
            sys::sleepFor(std::chrono::hours(1), stop);
            stopped = stop.stop_requested();
        });
    }
    EXPECT_TRUE(stopped);
}

TEST(Stream, ConsumerStopTokenInterruptsTheWait) {
    auto stream = Stream<int>::spawn(
        [](Channel<int>&, std::stop_token stop) { sys::sleepFor(std::chrono::hours(1), stop); });
    std::stop_source consumer;
    consumer.request_stop();
    // The producer sends nothing, so only the consumer's own token can end this wait. It gives
    // Cancelled, not the empty optional that would mean a normal end.
    EXPECT_THROW(stream.next(consumer.get_token()), Cancelled);
}

TEST(Stream, OverAChannelFedElsewhereRunsTerminationHooks) {
    auto channel = std::make_shared<Channel<std::string>>();
    std::atomic<int> hooks{0};
    channel->onTermination([&] { ++hooks; });
    AnswerStream events = AnswerStream::spawn(
        [](Channel<AnswerEvent>& out, std::stop_token) { out.send(AnswerEvent::revise()); });
    EXPECT_EQ(events.next(), AnswerEvent::revise());
    {
        // This stream has no producer of its own, yet its end still terminates the channel,
        // although the test keeps a shared pointer to it.
        Stream<std::string> lines(channel);
        channel->send("a");
        EXPECT_EQ(lines.next(), "a");
        EXPECT_FALSE(lines.stopToken().stop_requested());
    }
    EXPECT_EQ(hooks, 1);
    EXPECT_FALSE(channel->send("b"));
}

}  // namespace
}  // namespace kovari
