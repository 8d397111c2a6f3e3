/*
 * A detached thread reads the descriptor in blocks, cuts the bytes into lines and sends them into
 * a channel, while the caller consumes the stream over that channel. The channel is shared by both
 * sides, so neither depends on the other's lifetime. End of input finishes the channel; a thread
 * that cannot be started fails it.
 */
#include "KovariEngine/StdinLines.hpp"

#include <pthread.h>
#include <unistd.h>
#include <cerrno>

#include "KovariKit/Text.hpp"

namespace kovari::StdinLines {

namespace {

struct Reader {
    int fd;
    std::shared_ptr<Channel<std::string>> channel;
};

void* readLines(void* argument) {
    // Takes over the Reader that stream() allocated, so it is freed however the thread function
    // ends.
    std::unique_ptr<Reader> reader(static_cast<Reader*>(argument));
    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(reader->fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (auto& line : cut(pending)) {
            reader->channel->send(std::move(line));
        }
    }
    // With nothing pending this adds only an empty line, which cut drops.
    pending += "\n";  // a last line without a line feed still counts
    for (auto& line : cut(pending)) {
        reader->channel->send(std::move(line));
    }
    reader->channel->finish();
    return nullptr;
}

}  // namespace

// For "a\r\n\nb" this returns "a", skips the empty line and leaves "b" in pending.
std::vector<std::string> cut(std::string& pending) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
        const auto raw = std::string_view(pending).substr(start, end - start);
        // Invalid UTF-8 is kept as it came, so the request is refused instead of silently repaired.
        auto line = isValidUtf8(raw) ? stripWhiteSpace(raw) : std::string(raw);
        start = end + 1;
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
    }
    // Must wait until the loop ends: each raw view points into pending.
    pending.erase(0, start);
    return lines;
}

Stream<std::string> stream(int fd) {
    auto channel = std::make_shared<Channel<std::string>>();
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1 << 20);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    auto* reader = new Reader{fd, channel};
    if (pthread_create(&thread, &attributes, readLines, reader) != 0) {
        // No thread took ownership, so it is freed here, and the consumer meets the error through
        // the stream.
        delete reader;
        channel->fail(std::make_exception_ptr(std::runtime_error("cannot start the input reader")));
    }
    pthread_attr_destroy(&attributes);
    return Stream<std::string>(channel);
}

}  // namespace kovari::StdinLines
