// Channel<T> and Stream<T>: the thread-safe, unbounded queues that carry asynchronous results
// (answer events, model replies, input lines) from a producer thread to one consumer.
//
// A Stream owns its producer thread. Its consumer calls next() until none; an error that ended the
// stream is rethrown by next(). cancel() or destroying the Stream requests stop from the producer
// (its stop token fires and send() returns false); the destructor then waits for the producer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "KovariKit/Cancel.hpp"

namespace kovari {

// Shared by any number of producer threads and one consumer; every member takes the one mutex.
template <class T>
class Channel {
public:
    // Appends a value; false (value dropped) once the channel was cancelled or has ended.
    bool send(T value) {
        bool wasEmpty = false;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_ || ended_) return false;
            if (weigh_) weight_ += weigh_(value);
            wasEmpty = items_.empty();
            items_.push_back(std::move(value));
        }
        // The one consumer waits only for an empty channel: a value behind others wakes no one.
        if (wasEmpty) ready_.notify_all();
        return true;
    }

    // Bounds what waits unread: `offer` refuses a value that would make more than `maxItems`
    // values, or a total `weigh` of more than `maxWeight`, wait at once. Set before the first
    // send; `send` itself is never refused for the bound.
    void bound(std::size_t maxItems, std::size_t maxWeight,
               std::function<std::size_t(const T&)> weigh) {
        std::lock_guard lock(mutex_);
        maxItems_ = maxItems;
        maxWeight_ = maxWeight;
        weigh_ = std::move(weigh);
    }

    enum class Offer { sent, full, closed };
    // Appends the value unless the bound would be passed (`full`: the value stays with the
    // caller) or the channel was cancelled or has ended (`closed`).
    Offer offer(T& value) {
        bool wasEmpty = false;
        Offer outcome = Offer::closed;
        {
            std::lock_guard lock(mutex_);
            wasEmpty = items_.empty();
            outcome = offerLocked(value);
        }
        if (wasEmpty && outcome == Offer::sent) ready_.notify_all();
        return outcome;
    }

    // Offers each value in order as `offer` does, under one lock (a reader of many short lines
    // would otherwise take the lock, and maybe wake the consumer, once a line); the outcome of
    // each.
    std::vector<Offer> offerEach(std::vector<T>& values) {
        std::vector<Offer> outcomes;
        outcomes.reserve(values.size());
        bool wasEmpty = false;
        {
            std::lock_guard lock(mutex_);
            wasEmpty = items_.empty();
            for (T& value : values) outcomes.push_back(offerLocked(value));
        }
        if (wasEmpty) ready_.notify_all();
        return outcomes;
    }

    // Ends the stream normally after the values already sent. Later calls are ignored.
    void finish() { end(nullptr); }
    // Ends the stream with an error, rethrown by next() after the values already sent.
    void fail(std::exception_ptr error) {
        end(error ? error : std::make_exception_ptr(Cancelled()));
    }

    // The next value; none at the normal end or after cancel(); rethrows the error of fail().
    std::optional<T> next() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return readyLocked(); });
        return takeLocked();
    }

    // As next(), but throws Cancelled when `stop` is requested while waiting.
    std::optional<T> next(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait(lock, stop, [&] { return readyLocked(); })) throw Cancelled();
        return takeLocked();
    }

    // Waits until next() would not wait (a value, or the end, is there): false when `until` came
    // or `stop` was requested first.
    bool awaitReady(std::stop_token stop, std::chrono::steady_clock::time_point until) {
        std::unique_lock lock(mutex_);
        return ready_.wait_until(lock, stop, until, [&] { return readyLocked(); });
    }

    // The consumer stops: buffered values are dropped, further sends are refused and the
    // termination hooks run once (on the calling thread).
    void cancel() {
        std::vector<std::function<void()>> hooks;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return;
            cancelled_ = true;
            items_.clear();
            weight_ = 0;
            hooks.swap(hooks_);
        }
        ready_.notify_all();
        for (auto& hook : hooks) hook();
    }

    // Runs `hook` when the consumer cancels; at once when it already has. Hooks run on the
    // cancelling thread and must not block (typically they request stop).
    void onTermination(std::function<void()> hook) {
        {
            std::lock_guard lock(mutex_);
            if (!cancelled_) {
                hooks_.push_back(std::move(hook));
                return;
            }
        }
        hook();
    }

    bool isCancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

private:
    void end(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            if (ended_ || cancelled_) return;
            ended_ = true;
            error_ = error;
        }
        ready_.notify_all();
    }

    Offer offerLocked(T& value) {
        if (cancelled_ || ended_) return Offer::closed;
        const std::size_t weight = weigh_ ? weigh_(value) : 0;
        if (items_.size() >= maxItems_ || weight > maxWeight_ || weight_ > maxWeight_ - weight)
            return Offer::full;
        weight_ += weight;
        items_.push_back(std::move(value));
        return Offer::sent;
    }

    bool readyLocked() const { return cancelled_ || ended_ || !items_.empty(); }

    std::optional<T> takeLocked() {
        if (cancelled_) return std::nullopt;
        if (!items_.empty()) {
            if (weigh_) weight_ -= weigh_(items_.front());
            std::optional<T> value(std::move(items_.front()));
            items_.pop_front();
            return value;
        }
        if (error_) std::rethrow_exception(error_);
        return std::nullopt;
    }

    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<T> items_;
    bool ended_ = false;
    bool cancelled_ = false;
    std::exception_ptr error_;
    std::vector<std::function<void()>> hooks_;
    std::size_t maxItems_ = SIZE_MAX;
    std::size_t maxWeight_ = SIZE_MAX;
    std::function<std::size_t(const T&)> weigh_;
    std::size_t weight_ = 0;  // of the values waiting, when `weigh_` is set
};

template <class T>
class Stream {
public:
    // The producer sends into `out` and watches `stop`. Returning ends the stream normally; an
    // exception ends it with that error, except Cancelled, which ends it quietly.
    using Producer = std::function<void(Channel<T>& out, std::stop_token stop)>;

    // Starts the producer on a thread of its own and returns at once.
    static Stream spawn(Producer producer) {
        auto channel = std::make_shared<Channel<T>>();
        Stream stream(channel);
        std::stop_source stopper = stream.stopper_;
        stream.producer_ =
            std::thread([channel, stopper, producer = std::move(producer)]() mutable {
                try {
                    producer(*channel, stopper.get_token());
                    channel->finish();
                } catch (const Cancelled&) {
                    channel->finish();
                } catch (...) {
                    channel->fail(std::current_exception());
                }
            });
        return stream;
    }

    // A stream over a channel fed elsewhere; cancelling it cancels the channel (running its
    // termination hooks) and fires stopToken().
    explicit Stream(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {
        channel_->onTermination([stopper = stopper_]() mutable { stopper.request_stop(); });
    }

    // A stream that ends at once with `error`.
    static Stream failed(std::exception_ptr error) {
        auto channel = std::make_shared<Channel<T>>();
        channel->fail(std::move(error));
        return Stream(channel);
    }

    Stream(Stream&& other) noexcept = default;
    Stream& operator=(Stream&& other) noexcept {
        if (this != &other) {
            shutDown();
            channel_ = std::move(other.channel_);
            stopper_ = std::move(other.stopper_);
            producer_ = std::move(other.producer_);
        }
        return *this;
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { shutDown(); }

    // The next event; none at the end (or after cancel); rethrows the stream's error.
    std::optional<T> next() { return channel_->next(); }
    // As next(), throwing Cancelled when the consumer's own `stop` is requested while it waits.
    std::optional<T> next(std::stop_token stop) { return channel_->next(std::move(stop)); }

    // Stops the producer; may be called from any thread, also while another waits in next().
    void cancel() {
        if (channel_) channel_->cancel();
        stopper_.request_stop();
    }

    // Lets the producer run to its end on its own instead of being waited for on destruction.
    void detach() {
        if (producer_.joinable()) producer_.detach();
    }

    std::stop_token stopToken() const { return stopper_.get_token(); }
    const std::shared_ptr<Channel<T>>& channel() const { return channel_; }

private:
    void shutDown() {
        if (!channel_) return;
        cancel();
        if (producer_.joinable()) {
            if (producer_.get_id() == std::this_thread::get_id()) {
                producer_.detach();
            } else {
                producer_.join();
            }
        }
    }

    std::shared_ptr<Channel<T>> channel_;
    std::stop_source stopper_;
    std::thread producer_;
};

}  // namespace kovari
