#include "KovariPC/StdinLines.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <optional>

#include "KovariKit/Text.hpp"
#include "KovariPC/NoticeRun.hpp"
#include "KovariPC/Serve.hpp"

namespace kovari::StdinLines {

namespace {

using Clock = std::chrono::steady_clock;

// Touched only by the reader thread.
struct Reader {
    int fd;
    std::shared_ptr<Channel<std::string>> channel;
    Dropped dropped;
    NoticeRun drops{1};  // the run of lines dropped one after another

    // False once a stop was passed: it ends the service, so the reader ends there.
    bool pass(std::vector<std::string> lines) {
        // A stop is never dropped: it goes in past the bounds (once, as reading ends with it).
        const auto stop = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return Serve::isStopRequest(line);
        });
        const bool stopped = stop != lines.end();
        std::optional<std::string> last;
        if (stopped) {
            last = std::move(*stop);
            lines.erase(stop, lines.end());
        }
        const auto outcomes = channel->offerEach(lines);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (outcomes[i] == Channel<std::string>::Offer::full) {
                drop(lines[i]);
            } else {
                tell(drops.end());
            }
        }
        if (last) {
            tell(drops.end());
            channel->send(std::move(*last));
        }
        return !stopped;
    }

    void drop(const std::string& line) {
        if (drops.note()) {
            if (dropped.first) dropped.first(line);
        } else {
            tell(drops.due());
        }
    }

    void tell(std::size_t count) {
        if (count > 0 && dropped.more) dropped.more(count);
    }

    // Waits until the input has bytes (or ends); meanwhile, drops not yet told are told once
    // they are due, so that a sender that stops writing still hears of them.
    void awaitInput() {
        while (const auto due = drops.dueAt()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now());
            pollfd input{fd, POLLIN, 0};
            const int ready =
                left.count() > 0 ? ::poll(&input, 1, static_cast<int>(left.count())) : 0;
            if (ready > 0 || (ready < 0 && errno != EINTR)) return;
            if (ready == 0) tell(drops.take());
        }
    }
};

void* readLines(void* argument) {
    std::unique_ptr<Reader> reader(static_cast<Reader*>(argument));
    LineCutter cutter;
    char buffer[65536];
    for (;;) {
        reader->awaitInput();
        const ssize_t got = ::read(reader->fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        if (!reader->pass(cutter.feed(std::string_view(buffer, static_cast<std::size_t>(got))))) {
            reader->channel->finish();
            return nullptr;
        }
    }
    reader->pass(cutter.finish());
    reader->tell(reader->drops.end());
    reader->channel->finish();
    return nullptr;
}

}  // namespace

namespace {

// Whether a line starts and ends with a printable ASCII character, so that it has no white space
// to trim (a request line starts with "{" and ends with "}").
bool hasPlainEnds(std::string_view line) {
    const auto plain = [](char c) { return c > ' ' && c < 0x7F; };
    return !line.empty() && plain(line.front()) && plain(line.back());
}

}  // namespace

void LineCutter::complete(std::string_view raw, std::vector<std::string>& lines) {
    if (overlong_ || raw.size() > maxLineBytes) {
        std::string line(1, overlongMark);
        line += overlong_ ? std::string_view(head_) : raw.substr(0, overlongHeadBytes);
        overlong_ = false;
        head_ = std::string();
        lines.push_back(std::move(line));
        return;
    }
    // Invalid UTF-8 is kept as it came, so the request is refused instead of silently repaired.
    // A long line gathered in `pending_` is handed on, not copied, when there is nothing to trim.
    const bool valid = sys::isValidUtf8(raw);
    const bool ownsPending = raw.data() == pending_.data();
    std::string line = valid && !hasPlainEnds(raw) ? stripWhiteSpace(raw)
                       : ownsPending               ? std::move(pending_)
                                                   : std::string(raw);
    if (!line.empty()) {
        lines.push_back(std::move(line));
    }
}

std::vector<std::string> LineCutter::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    // Room for every line at once: a read of short lines would otherwise move them all a few times.
    lines.reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
    for (auto end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n')) {
        if (pending_.empty()) {
            complete(bytes.substr(0, end), lines);
        } else {
            pending_.append(bytes.substr(0, end));
            complete(pending_, lines);
            pending_ = std::string();  // gives a long line's memory back
        }
        bytes.remove_prefix(end + 1);
    }
    if (!overlong_) {
        pending_.append(bytes);
        if (pending_.size() > maxLineBytes) {
            overlong_ = true;
            head_ = pending_.substr(0, overlongHeadBytes);
            pending_ = std::string();  // gives the memory back
        }
    }
    return lines;
}

std::vector<std::string> LineCutter::finish() {
    std::vector<std::string> lines;
    if (overlong_ || !pending_.empty()) {
        complete(pending_, lines);
    }
    pending_.clear();
    return lines;
}

std::vector<std::string> cut(std::string& pending) {
    const auto last = pending.rfind('\n');
    if (last == std::string::npos) {
        return {};
    }
    auto lines = LineCutter().feed(std::string_view(pending).substr(0, last + 1));
    pending.erase(0, last + 1);
    return lines;
}

Stream<std::string> stream(int fd, Dropped dropped) {
    auto channel = std::make_shared<Channel<std::string>>();
    channel->bound(maxQueuedLines, maxQueuedBytes, queuedBytes);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1 << 20);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    auto* reader = new Reader{fd, channel, std::move(dropped)};
    if (pthread_create(&thread, &attributes, readLines, reader) != 0) {
        delete reader;
        channel->fail(std::make_exception_ptr(std::runtime_error("cannot start the input reader")));
    }
    pthread_attr_destroy(&attributes);
    return Stream<std::string>(channel);
}

}  // namespace kovari::StdinLines
