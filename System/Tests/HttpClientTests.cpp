// System's HTTP client against the local HTTPS test server: how transfers end (stalls, oversized
// heads and bodies, error statuses, redirects, refused schemes), cancellation mid-body and the
// reuse of one client.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <string>

#include "System/HttpClient.hpp"
#include "System/Testing/DownloadTestServer.hpp"

namespace kovari::sys {
namespace {

using kovari::testing::DownloadTestServer;
using kovari::testing::TestRequest;
using kovari::testing::TestResponse;
using namespace std::chrono_literals;

// What one transfer handed over.
struct Received {
    // One status for each head the receiver was given, so a test can tell a reply that stalled
    // after its head from one that sent nothing.
    std::vector<long> heads;
    std::string body;
};

class HttpClientTest : public ::testing::Test {
protected:
    // The server's handlers read this fixture's members: stop them before the members go.
    ~HttpClientTest() override { server.stop(); }

    HttpOptions options(std::chrono::milliseconds idle = 60s) const {
        HttpOptions rules;
        // The server's certificate is self-signed and made at its start, so without this file the
        // client would have no reason to accept it.
        rules.caFile = server.caFile();
        rules.idleTimeout = idle;
        // Two redirects are enough for /moved, which needs one, and end /loop quickly.
        rules.maxRedirects = 2;
        return rules;
    }

    HttpResult get(HttpClient& client, const std::string& path, Received& into,
                   std::uint64_t maxBody = UINT64_MAX, std::stop_token stop = {}) {
        HttpRequest request;
        // A path with a colon is taken as a complete address. This lets a case name another port,
        // while "/ok" is put after the server's base.
        request.url = path.find(':') == std::string::npos ? server.base() + path : path;
        request.maxBodyBytes = maxBody;
        HttpReceiver receiver;
        // Returning true lets the transfer go on; false would end it as stopped. Capturing `into`
        // by reference is enough, since perform returns its result after the transfer has ended.
        receiver.head = [&into](const HttpHead& head) {
            into.heads.push_back(head.status);
            return true;
        };
        receiver.body = [&into](std::string_view piece) {
            into.body.append(piece);
            return true;
        };
        return client.perform(request, receiver, std::move(stop));
    }

    DownloadTestServer server;
};

TEST_F(HttpClientTest, HowTransfersEnd) {
    server.on("/ok", [](const TestRequest&, TestResponse& r) { r.send(200, "hello"); });
    server.on("/busy", [](const TestRequest&, TestResponse& r) { r.send(503, "busy"); });
    server.on("/moved", [](const TestRequest&, TestResponse& r) {
        r.send(302, "", {{"Location", "/ok"}});
    });
    server.on("/loop", [](const TestRequest&, TestResponse& r) {
        r.send(302, "", {{"Location", "/loop"}});
    });
    server.on("/local", [](const TestRequest&, TestResponse& r) {
        r.send(302, "", {{"Location", "file:///etc/passwd"}});
    });
    // Ten minutes is far beyond the client's idle bound, yet does not delay the end of the test:
    // stall returns early when the server stops.
    server.on("/stall-head", [](const TestRequest&, TestResponse& r) { r.stall(10min); });
    server.on("/stall-body", [](const TestRequest&, TestResponse& r) {
        r.head(200, {{"Content-Length", "100"}});
        r.write("part");
        r.stall(10min);
    });
    // The filler value alone is as long as the allowed head, so the status line and field name
    // push the head over the limit.
    server.on("/big-head", [](const TestRequest&, TestResponse& r) {
        r.send(200, "x", {{"X-Filler", std::string(HttpClient::kMaxHeadBytes, 'h')}});
    });
    server.on("/big-body",
              [](const TestRequest&, TestResponse& r) { r.send(200, std::string(3000, 'b')); });
    int closedPort = 0;
    {
        // A second server is started just to learn a port. Leaving the block stops it, so a
        // connection to that port is then refused. The number is whatever follows the last colon
        // of its base address.
        DownloadTestServer closed;
        closedPort = std::stoi(closed.base().substr(closed.base().rfind(':') + 1));
    }
    struct Case {
        std::string path;
        HttpEnd end;
        long status;
        std::string body;  // what the receiver was handed
        HttpFault fault;
    };
    // The handler returns after 4 of the 100 announced bytes, which closes the connection in the
    // middle of the body.
    server.on("/cut", [](const TestRequest&, TestResponse& r) {
        r.head(200, {{"Content-Length", "100"}});
        r.write("part");
    });
    // Status 0 means that no complete head was accepted. The failed redirects keep 302, the status
    // of the last reply, and hand over no body.
    const Case cases[] = {
        {"/ok", HttpEnd::complete, 200, "hello", HttpFault::none},
        // An error status is the caller's to judge.
        {"/busy", HttpEnd::complete, 503, "busy", HttpFault::none},
        {"/moved", HttpEnd::complete, 200, "hello", HttpFault::none},
        {"/loop", HttpEnd::redirects, 302, "", HttpFault::redirects},
        // A scheme not allowed, even by a redirect.
        {"/local", HttpEnd::failed, 302, "", HttpFault::badAddress},
        {"/stall-head", HttpEnd::timedOut, 0, "", HttpFault::timedOut},
        {"/stall-body", HttpEnd::timedOut, 200, "part", HttpFault::timedOut},
        {"/cut", HttpEnd::failed, 200, "part", HttpFault::cut},
        {"/big-head", HttpEnd::tooLarge, 0, "", HttpFault::tooLarge},
        // The piece crossing the bound is not handed.
        {"/big-body", HttpEnd::tooLarge, 200, "", HttpFault::tooLarge},
        {"https://127.0.0.1:" + std::to_string(closedPort) + "/ok", HttpEnd::refused, 0, "",
         HttpFault::refused},
        {"https://127.0.0.1:99999/ok", HttpEnd::failed, 0, "", HttpFault::badAddress},
    };
    // One client runs all the cases in turn, so a failed transfer must not affect the next one.
    // The idle bound of 1.5 s applies to both stalling paths.
    HttpClient client(options(1500ms));
    ASSERT_TRUE(client.valid());
    for (const auto& c : cases) {
        Received received;
        // The cap of 2000 bytes leaves room for the short replies and is exceeded by the 3000
        // bytes of /big-body.
        const HttpResult result = get(client, c.path, received, 2000);
        EXPECT_EQ(result.end, c.end) << c.path << ": " << result.text();
        EXPECT_EQ(result.status, c.status) << c.path;
        EXPECT_EQ(received.body, c.body) << c.path;
        EXPECT_EQ(result.fault, c.fault) << c.path << ": " << result.text();
        // An error text is present exactly when the transfer did not complete. The 503 reply
        // counts as complete, so its text is empty.
        EXPECT_EQ(result.complete(), result.text().empty()) << c.path << ": " << result.text();
    }
}

TEST_F(HttpClientTest, AStalledReplySaysHowLongNothingCame) {
    server.on("/stall", [](const TestRequest&, TestResponse& r) {
        r.head(200, {{"Content-Length", "100"}});
        r.stall(10min);
    });
    // The bound of 700 ms comes back in the detail text below, so the two numbers must be changed
    // together.
    HttpClient client(options(700ms));
    Received received;
    const HttpResult result = get(client, "/stall", received);
    EXPECT_EQ(result.end, HttpEnd::timedOut);
    EXPECT_EQ(result.summary, "Timeout was reached");
    EXPECT_EQ(result.detail, "no data for 700 ms");
    // The head arrived before the stall, so the timeout fell in the body.
    EXPECT_EQ(received.heads, (std::vector<long>{200}));

    // The low-speed rule instead: libcurl's own bound and text.
    HttpOptions slow = options(0ms);
    slow.lowSpeedTime = 1s;
    // With the idle bound at 0, the low-speed time of 1 s is left to end the transfer. The detail
    // text shows which rule did it.
    HttpClient lowSpeed(slow);
    const HttpResult slowResult = get(lowSpeed, "/stall", received);
    EXPECT_EQ(slowResult.end, HttpEnd::timedOut);
    // rfind with position 0 tests for a prefix. The rest of the text is left out of the comparison
    // because it carries measured values.
    EXPECT_EQ(slowResult.detail.rfind("Operation too slow", 0), 0u) << slowResult.detail;
}

// A stop request wakes the transfer at once: the server stalls far longer than the test's time
// limit and the idle bound is an hour, so only the stop can end it.
TEST_F(HttpClientTest, AStopMidBodyEndsTheTransferAtOnce) {
    std::stop_source stop;
    std::promise<void> firstPiece;
    server.on("/slow", [&](const TestRequest&, TestResponse& r) {
        r.head(200, {{"Content-Length", "100000"}});
        r.write(std::string(1000, 'a'));
        // Without this wait the stop could come before any data reached the client, and the check
        // for a non-empty body would fail at random.
        firstPiece.get_future().wait();  // the client holds the first piece
        stop.request_stop();
        r.stall(10min);
        // These bytes mark what comes after the stall; a 'b' in the client's body would mean that
        // the transfer outlived the stop.
        r.write(std::string(99000, 'b'));
    });
    HttpClient client(options(1h));
    HttpRequest request;
    request.url = server.base() + "/slow";
    std::string body;
    HttpReceiver receiver;
    receiver.body = [&](std::string_view piece) {
        // A promise can be set once and throws the second time. The body is empty just for the
        // first piece, so this test must come before the append.
        if (body.empty()) firstPiece.set_value();
        body.append(piece);
        return true;
    };
    // The piece may come in parts; the stop follows its first part.
    const HttpResult result = client.perform(request, receiver, stop.get_token());
    EXPECT_EQ(result.end, HttpEnd::cancelled);
    EXPECT_FALSE(body.empty());
    EXPECT_EQ(body.find('b'), std::string::npos);

    // A stop requested before the call makes no request at all.
    const std::size_t before = server.requests().size();
    // The token comes from the same source, which stays stopped once requested. The unchanged
    // request count proves that the server was not asked.
    EXPECT_EQ(client.perform(request, receiver, stop.get_token()).end, HttpEnd::cancelled);
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(HttpClientTest, AReceiverEndsTheTransferOrPassesItsExceptionOn) {
    server.on("/ok", [](const TestRequest&, TestResponse& r) { r.send(200, "hello"); });
    HttpClient client(options());
    HttpRequest request;
    request.url = server.base() + "/ok";
    HttpReceiver refusing;
    refusing.body = [](std::string_view) { return false; };
    // A refusal by the receiver ends as `stopped`, which keeps it apart from `cancelled`, the end
    // caused by a stop token. No head callback is set here, so a receiver may leave it out.
    EXPECT_EQ(client.perform(request, refusing).end, HttpEnd::stopped);

    HttpReceiver throwing;
    // The return type is written out because a body that just throws would be deduced as void,
    // which does not fit a callback returning bool.
    throwing.head = [](const HttpHead&) -> bool { throw std::runtime_error("head"); };
    EXPECT_THROW((void)client.perform(request, throwing), std::runtime_error);

    // The same client goes on after both.
    Received received;
    EXPECT_EQ(get(client, "/ok", received).end, HttpEnd::complete);
    EXPECT_EQ(received.body, "hello");
}

TEST_F(HttpClientTest, HeadFieldsAndTheRangeReachTheirSides) {
    server.on("/f", [](const TestRequest& q, TestResponse& r) {
        kovari::testing::serveContent(q, r, "0123456789");
    });
    HttpOptions rules = options();
    rules.userAgent = "KOVARI";
    HttpClient client(rules);
    HttpRequest request;
    request.url = server.base() + "/f";
    // The range is given without its unit; the server sees "bytes=4-". From offset 4 of the 10
    // bytes this yields "456789", described as bytes 4-9/10.
    request.range = "4-";
    request.headers = {"X-Test: yes"};
    std::optional<std::string> contentRange;
    std::string body;
    HttpReceiver receiver;
    receiver.head = [&](const HttpHead& head) {
        contentRange = head.field("content-range");
        return true;
    };
    receiver.body = [&](std::string_view piece) {
        body.append(piece);
        return true;
    };
    const HttpResult result = client.perform(request, receiver);
    EXPECT_EQ(result.end, HttpEnd::complete);
    EXPECT_EQ(result.status, 206);
    EXPECT_EQ(body, "456789");
    EXPECT_EQ(contentRange, "bytes 4-9/10");
    const auto requests = server.requests();
    // This has to be an ASSERT, since the lines below index the first request and would read past
    // an empty list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("range"), "bytes=4-");
    EXPECT_EQ(requests[0].header("user-agent"), "KOVARI");
    EXPECT_EQ(requests[0].header("x-test"), "yes");
}

}  // namespace
}  // namespace kovari::sys
