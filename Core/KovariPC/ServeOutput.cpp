#include "KovariPC/ServeOutput.hpp"

#include "System/WriteAll.hpp"

namespace kovari {

bool ServeOutput::write(const nlohmann::json& event) {
    std::string text;
    try {
        text = event.dump();
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
    writeLine(text);
    return true;
}

void ServeOutput::writeLine(const std::string& text) {
    std::unique_lock hold(lock_);
    if (writing_ && queued_.size() >= maxQueued_) {
        ++waiting_;
        changed_.wait(hold, [&] { return !writing_ || queued_.size() < maxQueued_; });
        --waiting_;
    }
    queued_.append(text).push_back('\n');
    if (!writing_) {
        writeQueue(hold);
    }
}

void ServeOutput::flush() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] { return !writing_ && queued_.empty(); });
}

std::size_t ServeOutput::waitingForRoom() const {
    std::lock_guard hold(lock_);
    return waiting_;
}

void ServeOutput::writeQueue(std::unique_lock<std::mutex>& hold) {
    writing_ = true;
    std::string batch;
    // Once its own line is out, the writer hands over to a line waiting for room (there is one
    // when the reader falls behind), so that no thread, the loop least of all, is kept writing a
    // backlog.
    for (bool ownLineOut = false; !queued_.empty() && !(ownLineOut && waiting_ > 0);
         ownLineOut = true) {
        batch.swap(queued_);
        changed_.notify_all();  // room again for lines waiting on a full queue
        hold.unlock();
        // A failed write means the reader is gone: no line can report it.
        (void)sys::writeAll(fd_, batch);
        batch.clear();
        hold.lock();
    }
    writing_ = false;
    changed_.notify_all();
}

}  // namespace kovari
