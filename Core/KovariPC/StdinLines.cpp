#include "KovariPC/StdinLines.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <cerrno>

#include "KovariKit/Text.hpp"

namespace kovari::StdinLines {

namespace {

using Clock = std::chrono::steady_clock;

// Touched only by the reader thread.
struct Reader {
    int fd;
    std::shared_ptr<Channel<std::string>> channel;
    Dropped dropped;
    bool dropping = false;   // the last line was dropped: a run of drops goes on
    std::size_t untold = 0;  // lines of the run dropped after its first and not yet told
    Clock::time_point told;  // when the run was last told of

    void pass(std::vector<std::string> lines) {
        const auto outcomes = channel->offerEach(lines);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (outcomes[i] == Channel<std::string>::Offer::full) {
                drop(lines[i]);
            } else {
                endRun();
            }
        }
    }

    void drop(const std::string& line) {
        if (!dropping) {
            dropping = true;
            told = Clock::now();
            if (dropped.first) dropped.first(line);
            return;
        }
        // The clock is read every so many drops: a flood drops millions of lines a second.
        if (++untold % 256 == 0 && Clock::now() - told >= dropsToldEvery) tellUntold();
    }

    void tellUntold() {
        if (untold > 0 && dropped.more) dropped.more(untold);
        untold = 0;
        told = Clock::now();
    }

    void endRun() {
        if (dropping) tellUntold();
        dropping = false;
    }

    // Waits until the input has bytes (or ends); meanwhile, drops not yet told are told once
    // `dropsToldEvery` has passed, so a sender that stops writing still hears of them.
    void awaitInput() {
        while (untold > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                told + dropsToldEvery - Clock::now());
            pollfd input{fd, POLLIN, 0};
            const int ready =
                left.count() > 0 ? ::poll(&input, 1, static_cast<int>(left.count())) : 0;
            if (ready > 0 || (ready < 0 && errno != EINTR)) return;
            if (ready == 0) tellUntold();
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
        reader->pass(cutter.feed(std::string_view(buffer, static_cast<std::size_t>(got))));
    }
    reader->pass(cutter.finish());
    reader->endRun();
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
        overlong_ = false;
        lines.emplace_back();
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
    auto* reader = new Reader{fd, channel, std::move(dropped), false, 0, {}};
    if (pthread_create(&thread, &attributes, readLines, reader) != 0) {
        delete reader;
        channel->fail(std::make_exception_ptr(std::runtime_error("cannot start the input reader")));
    }
    pthread_attr_destroy(&attributes);
    return Stream<std::string>(channel);
}

}  // namespace kovari::StdinLines
