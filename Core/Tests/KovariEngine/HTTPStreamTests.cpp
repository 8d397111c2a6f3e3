/*
 * Runs HTTPStream against a real HTTP server inside the test process, covering statuses, body
 * sizes, chunked streaming, broken connections and cancellation. Each test starts a LocalServer,
 * registers a handler for a path and then requests that path through url() and get(). Failures are
 * told apart by type: LlamaError for a reply with the wrong status, HTTPFailure for a transfer
 * that broke, Cancelled for a stop.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "KovariEngine/HTTPStream.hpp"
#include "KovariEngine/LlamaError.hpp"
#include "KovariKit/Cancel.hpp"

namespace kovari {
namespace {

// An in-process HTTP server on a free loopback port, stopped with the test.
class LocalServer {
public:
    LocalServer() {
        port = server.bind_to_any_port("127.0.0.1");
        // listen_after_bind() blocks until the server stops, so it needs its own thread. The port
        // is already bound and known by then.
        thread = std::thread([this] { server.listen_after_bind(); });
        // Without this wait a short test could call stop() before the server runs, which has no
        // effect, and the join would hang.
        while (!server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~LocalServer() {
        // Must come before the join, as it is what makes the thread's listen call return.
        server.stop();
        thread.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    httplib::Server server;
    int port = 0;
    std::thread thread;
};

// A GET of `url`.
sys::HttpRequest get(const std::string& url) {
    sys::HttpRequest request;
    request.url = url;
    return request;
}

TEST(HTTPStream, AnyStatusButExactly200IsAnHTTPError) {
    LocalServer local;
    local.server.Get("/busy", [](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_content("busy", "text/plain");
    });
    local.server.Get("/created", [](const httplib::Request&, httplib::Response& res) {
        res.status = 201;
        res.set_content("made", "text/plain");
    });
    try {
        HTTPStream::data(get(local.url("/busy")));
        FAIL();
    } catch (const LlamaError& error) {
        EXPECT_EQ(error, LlamaError::http(503, "busy"));
        EXPECT_STREQ(error.what(), "llama-server가 오류를 돌려줬어요(503): busy");
    }
    // 201 is a success in HTTP, yet it throws here too.
    EXPECT_THROW(HTTPStream::data(get(local.url("/created"))), LlamaError);
}

// Guards the error reply's body, once read into memory whatever its size.
TEST(HTTPStream, AnErrorBodyIsKeptToItsBound) {
    LocalServer local;
    local.server.Get("/flood", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        // Sends 1,048,576 bytes; the error is expected to keep the first 65,536 of them.
        res.set_content(std::string(1 << 20, 'e'), "text/plain");
    });
    try {
        HTTPStream::data(get(local.url("/flood")));
        FAIL();
    } catch (const LlamaError& error) {
        EXPECT_EQ(error, LlamaError::http(500, std::string(64 * 1024, 'e')));
    }
}

TEST(HTTPStream, StreamsChunkedBodiesInOrder) {
    LocalServer local;
    local.server.Get("/chunks", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
            for (const char* piece : {"one ", "two ", "three"}) {
                sink.write(piece, std::strlen(piece));
                // Gives the pieces a chance to arrive apart. The test compares only the joined
                // text, so pieces that arrive merged pass as well.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            sink.done();
            return true;
        });
    });
    auto stream = HTTPStream::send(get(local.url("/chunks")));
    std::string body;
    while (auto chunk = stream.next()) {
        EXPECT_FALSE(chunk->empty());
        body += *chunk;
    }
    EXPECT_EQ(body, "one two three");
    EXPECT_EQ(HTTPStream::data(get(local.url("/chunks"))), "one two three");
}

TEST(HTTPStream, ConnectionFailuresPassThroughAsTransferErrors) {
    int port = 0;
    {
        // The inner scope stops the server, leaving a port number on which nothing listens any
        // more.
        LocalServer closed;
        port = closed.port;
    }
    EXPECT_THROW(HTTPStream::data(get("http://127.0.0.1:" + std::to_string(port) + "/health")),
                 HTTPFailure);

    LocalServer local;
    local.server.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
            sink.write("half", 4);
            // Without done() the closing chunk is missing, so "half" must not be taken for a
            // complete body.
            return false;  // the connection closes mid-body
        });
    });
    EXPECT_THROW(HTTPStream::data(get(local.url("/cut"))), HTTPFailure);
}

TEST(HTTPStream, CancellingAbortsAHangingTransfer) {
    LocalServer local;
    std::atomic<bool> clientLeft{false};
    std::atomic<bool> serving{false};
    local.server.Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            sink.write("x", 1);
            serving = true;
            // A failed write is how the handler learns that the client has gone, so it keeps
            // sending a byte every 10 ms.
            while (sink.write(" ", 1)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            clientLeft = true;
            return false;
        });
    });
    std::stop_source stopper;
    // Cancelled once the transfer runs; the bounds only catch a hang.
    const auto waitFor = [](const std::atomic<bool>& flag) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!flag && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    // data() blocks the test's own thread, so the stop has to come from another one.
    std::thread canceller([&] {
        waitFor(serving);
        stopper.request_stop();
    });
    EXPECT_THROW(HTTPStream::data(get(local.url("/hang")), stopper.get_token()), Cancelled);
    canceller.join();
    // The handler notices the closed connection only at a later write, which may come after
    // Cancelled was thrown. The wait gives up silently at its bound, so the flag is checked
    // afterwards.
    waitFor(clientLeft);
    EXPECT_TRUE(clientLeft);
}

}  // namespace
}  // namespace kovari
