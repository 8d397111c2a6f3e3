/*
 * Each request gets a fresh client whose limits come from the caller's timeout, and both ways of
 * reading a reply, chunk stream or whole body, run through `perform`. There the head callback
 * records the status first, and the body callback uses it to pass a chunk on or collect it as
 * error text. Once the transfer ends, its outcome is turned into a normal return or one of three
 * exceptions. The loopback helpers at the end stand apart and share no state with it.
 */
#include "KovariEngine/HTTPStream.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "System/Utf8.hpp"

#include "KovariEngine/LlamaError.hpp"
#include "KovariKit/Cancel.hpp"
#include "KovariKit/Text.hpp"

namespace kovari {

namespace {

// An error reply's body is kept up to this size for its message; the rest is not read.
constexpr std::size_t kErrorBodyBytes = 64 * 1024;

sys::HttpOptions optionsFor(std::chrono::seconds timeout) {
    constexpr std::chrono::seconds shortest{1};
    sys::HttpOptions options;
    options.connectTimeout = std::max(shortest, timeout);
    // Silence is measured as libcurl's low speed: under a byte a second for the whole time.
    options.idleTimeout = std::chrono::milliseconds::zero();
    // The silence limit is kept between 1 s and `idleTimeout`: a timeout of 0 gives 1 s, 60 stays
    // 60, and 1200 becomes 900.
    options.lowSpeedTime = std::max(shortest, std::min(timeout, HTTPStream::idleTimeout));
    options.totalTimeout = HTTPStream::totalTimeout;
    // Only loopback servers are ever asked; a proxy from the environment must not see the traffic.
    options.environmentProxy = false;
    return options;
}

}  // namespace

void HTTPStream::perform(const sys::HttpRequest& request, std::stop_token stop,
                         const ChunkHandler& onChunk, std::chrono::seconds timeout) {
    throwIfCancelled(stop);
    sys::HttpClient client(optionsFor(timeout));
    long status = 0;
    std::string errorBody;
    bool stoppedByHandler = false;
    sys::HttpReceiver receiver;
    receiver.head = [&](const sys::HttpHead& head) {
        status = head.status;
        return true;
    };
    receiver.body = [&](std::string_view piece) {
        if (status != 200) {
            // `errorBody` never exceeds the cap, so the subtraction cannot wrap. With 65,000 bytes
            // held, a 1,000-byte piece adds 536 and the false return ends the transfer.
            errorBody.append(piece.substr(0, kErrorBodyBytes - errorBody.size()));
            return errorBody.size() < kErrorBodyBytes;
        }
        stoppedByHandler = !onChunk(piece);
        return !stoppedByHandler;
    };
    const sys::HttpResult result = client.perform(request, receiver, stop);
    if (result.end == sys::HttpEnd::cancelled) throw Cancelled();
    // Tested before the transfer's end state, so a handler that has read enough gets a plain
    // return; a cancellation still wins over it.
    if (stoppedByHandler) return;
    // `stopped` passes here because a full `errorBody` also ends the transfer early, and that
    // reply must still be reported by its status below.
    if (result.end != sys::HttpEnd::complete && result.end != sys::HttpEnd::stopped) {
        throw HTTPFailure(result.text(), result.end);
    }
    if (result.status != 200) {
        // The byte cap can split a multibyte character, hence the lossy conversion.
        throw LlamaError::http(static_cast<int>(result.status), sys::lossyUtf8(errorBody));
    }
}

Stream<std::string> HTTPStream::send(sys::HttpRequest request, std::chrono::seconds timeout) {
    return Stream<std::string>::spawn(
        [request = std::move(request), timeout](Channel<std::string>& out, std::stop_token stop) {
            perform(
                request, stop, [&](std::string_view chunk) { return out.send(std::string(chunk)); },
                timeout);
        });
}

std::string HTTPStream::data(const sys::HttpRequest& request, std::stop_token stop,
                             std::chrono::seconds timeout) {
    std::string body;
    perform(
        request, std::move(stop),
        [&](std::string_view chunk) {
            // Compared before appending, so `body` stays within the limit and exactly `dataBytes`
            // is still accepted.
            if (chunk.size() > dataBytes - body.size()) {
                throw HTTPFailure(
                    "the reply is larger than " + std::to_string(dataBytes >> 20) + " MiB",
                    sys::HttpEnd::tooLarge);
            }
            body.append(chunk);
            return true;
        },
        timeout);
    return body;
}

std::optional<int> loopbackPort(std::string_view url) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!url.starts_with(prefix)) return std::nullopt;
    url.remove_prefix(prefix.size());
    int port = 0;
    const auto [end, error] = std::from_chars(url.data(), url.data() + url.size(), port);
    // `*end` is read only when digits stop before the end of the view: "8080/v1" gives 8080,
    // "8080x" gives none.
    const bool whole = end == url.data() + url.size() || *end == '/';
    if (error != std::errc() || !whole || port <= 0 || port > 65535) return std::nullopt;
    return port;
}

bool loopbackPortAnswers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The cast keeps only 16 bits, so pass a port in the range `loopbackPort` returns; 65537 would
    // probe port 1.
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace kovari
