// One download request against the local HTTPS test server: statuses, resume, cuts, stalls,
// cancellation and write failures.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include "CatalogTestSupport.hpp"
#include "System/Testing/DownloadTestServer.hpp"
#include "models/DownloadAttempt.hpp"
#include "models/TransferFailure.hpp"

namespace kovari::shell {
namespace {

using kovari::testing::DownloadTestServer;
using kovari::testing::TestRequest;
using kovari::testing::TestResponse;
using K = AttemptOutcome::Kind;

const char kForbidden[] =
    "서버가 이 파일을 주지 않았어요(403). 다시 시도해도 같아요. 앱을 새 버전으로 바꾸거나, 파일이 "
    "있으면 "
    "'이미 받은 파일 쓰기'로 넣어 주세요.";

class DownloadAttemptTest : public ::testing::Test {
protected:
    DownloadAttemptTest() { useClient(DownloadOptions{}.readTimeout); }

    // The product's read timeout by default: a short one would turn a server thread that a busy
    // machine did not run for a moment into a timeout, and a test that fails by chance.
    void useClient(std::chrono::milliseconds readTimeout) {
        DownloadOptions options;
        options.testCaFile = server.caFile();
        options.readTimeout = readTimeout;
        client =
            std::move(std::get<std::unique_ptr<DownloadClient>>(DownloadClient::build(options)));
    }

    // The server's handlers read this fixture's members: stop them before the members go.
    ~DownloadAttemptTest() override { server.stop(); }

    AttemptOutcome attempt(std::uint64_t offset, const std::string& path = "/f") {
        return download_attempt(*client, server.base() + path, part, offset, file, context,
                                cancel.get_token(),
                                [this](const Progress& p) { events.push_back(p); });
    }

    DownloadTestServer server;
    std::unique_ptr<DownloadClient> client;
    testing::TempFolder dir;
    std::filesystem::path part = dir / "m.gguf.part";
    std::string content = kovari::testing::testBytes(3 * 1024 * 1024, 5);
    ModelFile file{"m.gguf", content.size(), kovari::testing::sha256Hex(content)};
    ProgressContext context{"light", content.size() + 100, 100};
    std::stop_source cancel;
    std::vector<Progress> events;
};

TEST_F(DownloadAttemptTest, StatusTable) {
    struct Case {
        int status;
        AttemptOutcome expected;
    };
    const Case cases[] = {
        {403, {K::Fatal, kForbidden}},
        {404, {K::Fatal, "회사 서버에 이 모델 파일이 없어요(404)."}},
        {410, {K::Fatal, "회사 서버에 이 모델 파일이 없어요(410)."}},
        {416, {K::Complete, ""}},
        {503, {K::Retry, "서버에 오류가 났어요(503)."}},
        {501, {K::Retry, "서버에 오류가 났어요(501)."}},
        {304, {K::Fatal, "서버가 예상하지 못한 답을 했어요(304)."}},
        {202, {K::Fatal, "서버가 예상하지 못한 답을 했어요(202)."}},
    };
    EXPECT_EQ(std::string(kForbidden).size(), 189u);
    testing::write_file(part, "keep");
    for (const auto& c : cases) {
        server.on("/f",
                  [&](const TestRequest&, TestResponse& r) { r.send(c.status, "error page"); });
        EXPECT_EQ(attempt(4), c.expected) << c.status;
        EXPECT_EQ(testing::read_file(part), "keep") << c.status;
    }
}

TEST_F(DownloadAttemptTest, FreshDownloadSendsNoRangeAndTheAgentKovari) {
    server.on("/f", [&](const TestRequest& q, TestResponse& r) {
        kovari::testing::serveContent(q, r, content);
    });
    EXPECT_EQ(attempt(0), (AttemptOutcome{K::Complete, ""}));
    EXPECT_EQ(testing::read_file(part), content);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("range"), "");
    EXPECT_EQ(requests[0].header("user-agent"), "KOVARI");
    EXPECT_EQ(requests[0].header("accept"), "*/*");
    EXPECT_EQ(requests[0].header("accept-encoding"), "");
}

TEST_F(DownloadAttemptTest, ResumeAppendsAfterARange) {
    testing::write_file(part, content.substr(0, 1048576));
    server.on("/f", [&](const TestRequest& q, TestResponse& r) {
        kovari::testing::serveContent(q, r, content);
    });
    EXPECT_EQ(attempt(1048576).kind, K::Complete);
    EXPECT_EQ(server.requests()[0].header("range"), "bytes=1048576-");
    EXPECT_EQ(testing::read_file(part), content);
    for (const auto& e : events) EXPECT_GE(e.received, 100u + 1048576u);
}

TEST_F(DownloadAttemptTest, IgnoredRangeStartsTheFileOver) {
    testing::write_file(part, std::string(1000, 'z'));
    server.on("/f", [&](const TestRequest& q, TestResponse& r) {
        kovari::testing::serveContent(q, r, content, true);
    });
    EXPECT_EQ(attempt(1000).kind, K::Complete);
    EXPECT_EQ(testing::read_file(part), content);
}

TEST_F(DownloadAttemptTest, RedirectIsFollowedToThe206) {
    testing::write_file(part, content.substr(0, 10));
    server.on("/old", [&](const TestRequest&, TestResponse& r) {
        r.send(302, "", {{"Location", "/f"}});
    });
    server.on("/f", [&](const TestRequest& q, TestResponse& r) {
        kovari::testing::serveContent(q, r, content);
    });
    EXPECT_EQ(attempt(10, "/old").kind, K::Complete);
    EXPECT_EQ(testing::read_file(part), content);
}

// Guards against appending bytes from another offset when a server answers 206 for a wrong range.
TEST_F(DownloadAttemptTest, WrongContentRangeEmptiesThePart) {
    testing::write_file(part, content.substr(0, 10));
    server.on("/f", [&](const TestRequest&, TestResponse& r) {
        r.send(206, content.substr(0, 100),
               {{"Content-Range", "bytes 0-99/" + std::to_string(content.size())}});
    });
    EXPECT_EQ(attempt(10).kind, K::Retry);
    EXPECT_EQ(testing::read_file(part), "");
}

TEST_F(DownloadAttemptTest, EarlyCloseKeepsWhatArrivedAndRetries) {
    server.on("/f", [&](const TestRequest& q, TestResponse& r) {
        kovari::testing::serveContent(q, r, content, false, 1'000'000);
    });
    EXPECT_EQ(attempt(0).kind, K::Retry);
    EXPECT_EQ(testing::read_file(part), content.substr(0, 1'000'000));
}

TEST_F(DownloadAttemptTest, ShortBodyWithoutLengthIsACut) {
    server.on("/f", [&](const TestRequest&, TestResponse& r) {
        r.head(200, {});
        r.write(content.substr(0, 5000));
    });
    EXPECT_EQ(attempt(0), (AttemptOutcome{K::Retry, "받는 도중에 연결이 끊겼어요."}));
}

// The server stalls until the test ends, so only the client's read timeout can end the attempt.
TEST_F(DownloadAttemptTest, StalledBodyEndsWithTheReadTimeout) {
    useClient(std::chrono::milliseconds(700));
    server.on("/f", [&](const TestRequest&, TestResponse& r) {
        r.head(200, {{"Content-Length", std::to_string(content.size())}});
        r.write(content.substr(0, 1000));
        r.stall(std::chrono::minutes(10));
    });
    AttemptOutcome outcome = attempt(0);
    EXPECT_EQ(outcome, (AttemptOutcome{K::Retry, "서버가 제때 답하지 않았어요."}));
    EXPECT_EQ(testing::read_file(part), content.substr(0, 1000));
}

// Guards against filling the disk from a server that sends more than the catalog size.
TEST_F(DownloadAttemptTest, WritingStopsAtTheCatalogSize) {
    server.on("/f", [&](const TestRequest&, TestResponse& r) {
        r.send(200, content + std::string(50000, 'x'));
    });
    EXPECT_EQ(attempt(0).kind, K::Complete);
    EXPECT_EQ(testing::read_file(part), content);
}

// The cancel flag is watched while the head is awaited, so a cancel does not wait for the server.
// The server stalls longer than the test's time limit, so a wait for the head fails the test.
TEST_F(DownloadAttemptTest, CancelWhileWaitingForTheHead) {
    testing::write_file(part, "keep");
    server.on("/f", [&](const TestRequest& q, TestResponse& r) {
        cancel.request_stop();
        r.stall(std::chrono::minutes(10));
        kovari::testing::serveContent(q, r, content);
    });
    EXPECT_EQ(attempt(4).kind, K::Cancelled);
    EXPECT_EQ(testing::read_file(part), "keep");
}

// The cancel comes once the first piece is on disk (not after a pause a busy machine may outlast).
TEST_F(DownloadAttemptTest, CancelAtABodyPieceKeepsThePart) {
    server.on("/f", [&](const TestRequest&, TestResponse& r) {
        r.head(200, {{"Content-Length", std::to_string(content.size())}});
        r.write(content.substr(0, 1000));
        r.stallUntil([&] {
            std::error_code ignored;
            return std::filesystem::file_size(part, ignored) == 1000;
        });
        cancel.request_stop();
        r.write(content.substr(1000));
    });
    EXPECT_EQ(attempt(0).kind, K::Cancelled);
    EXPECT_EQ(testing::read_file(part).size(), 1000u);
}

TEST_F(DownloadAttemptTest, AFailedWriteIsFatal) {
    // A file-size limit stands in for a full disk: the .part is a regular file, and the write into
    // it fails. (A device in the .part's place is refused before any write.)
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    server.on("/f", [&](const TestRequest& q, TestResponse& r) {
        kovari::testing::serveContent(q, r, content);
    });
    const AttemptOutcome outcome = attempt(0);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(outcome, (AttemptOutcome{K::Fatal,
                                       "받은 내용을 파일에 쓰지 못했어요: 파일이 허용된 크기보다 "
                                       "커요 (File too large (os error 27))"}));
}

TEST_F(DownloadAttemptTest, ADeviceInThePartsPlaceIsRefused) {
    ASSERT_EQ(::symlink("/dev/full", part.c_str()), 0);
    server.on("/f", [&](const TestRequest& q, TestResponse& r) {
        kovari::testing::serveContent(q, r, content);
    });
    EXPECT_EQ(attempt(0),
              (AttemptOutcome{K::Fatal,
                              "받을 파일을 열지 못했어요: 시스템 오류가 났어요 (Invalid "
                              "argument (os error 22))"}));
}

TEST_F(DownloadAttemptTest, UnopenablePartIsFatal) {
    std::filesystem::create_directories(part);
    server.on("/f", [&](const TestRequest& q, TestResponse& r) {
        kovari::testing::serveContent(q, r, content);
    });
    EXPECT_EQ(attempt(0),
              (AttemptOutcome{K::Fatal,
                              "받을 파일을 열지 못했어요: 그 자리에 폴더가 있어요 (Is a "
                              "directory (os error 21))"}));
}

// Guards the reason that reached the page in libcurl's English, its cause said twice ("Couldn't
// connect to server: Failed to connect to 127.0.0.1 port 9 after 1 ms: Couldn't connect to
// server"): a server that takes no connection is said in Korean, once.
TEST_F(DownloadAttemptTest, UnreachableServerIsARetryWithAKoreanReason) {
    int closedPort = 0;
    {
        kovari::testing::DownloadTestServer closed;
        closedPort = std::stoi(closed.base().substr(closed.base().rfind(':') + 1));
    }
    AttemptOutcome outcome =
        download_attempt(*client, "https://127.0.0.1:" + std::to_string(closedPort) + "/f", part, 0,
                         file, context, cancel.get_token(), [](const Progress&) {});
    EXPECT_EQ(outcome, (AttemptOutcome{K::Retry, "서버가 연결을 받지 않았어요."}));
}

// Only the web: a base or redirect to file: must not read local files.
TEST_F(DownloadAttemptTest, OtherProtocolsAreRefused) {
    server.on("/f", [&](const TestRequest&, TestResponse& r) {
        r.send(302, "", {{"Location", "file:///etc/passwd"}});
    });
    EXPECT_NE(attempt(0).kind, K::Complete);
    EXPECT_FALSE(std::filesystem::exists(part));
    AttemptOutcome direct = download_attempt(*client, "file:///etc/passwd", part, 0, file, context,
                                             cancel.get_token(), [](const Progress&) {});
    EXPECT_EQ(direct,
              (AttemptOutcome{K::Retry, "받을 주소가 올바르지 않거나 허용되지 않은 방식이에요."}));
    EXPECT_FALSE(std::filesystem::exists(part));
}

TEST_F(DownloadAttemptTest, UntrustedCertificateIsRefused) {
    auto plain = std::move(std::get<std::unique_ptr<DownloadClient>>(DownloadClient::build({})));
    server.on("/f", [&](const TestRequest& q, TestResponse& r) {
        kovari::testing::serveContent(q, r, content);
    });
    AttemptOutcome outcome = download_attempt(*plain, server.base() + "/f", part, 0, file, context,
                                              cancel.get_token(), [](const Progress&) {});
    EXPECT_EQ(outcome, (AttemptOutcome{K::Retry, "서버 인증서를 믿을 수 없어서 연결을 끊었어요."}));
    EXPECT_FALSE(std::filesystem::exists(part));
}

// The one wording of transfer failures, shared by the model downloads and the updater: Korean,
// the cause once; libcurl's text only in brackets where no sentence of its own fits.
TEST(TransferFailure, OneKoreanSentencePerCause) {
    using F = sys::HttpFault;
    struct Case {
        F fault;
        std::string summary;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {F::nameNotFound, "", "서버 주소를 찾지 못했어요. 인터넷 연결을 확인해 주세요."},
        {F::refused, "Couldn't connect to server", "서버가 연결을 받지 않았어요."},
        {F::unreachable, "", "서버에 닿지 못했어요. 인터넷 연결을 확인해 주세요."},
        {F::timedOut, "Timeout was reached", "서버가 제때 답하지 않았어요."},
        {F::tls, "", "서버와 보안 연결(TLS)을 맺지 못했어요."},
        {F::certificate, "", "서버 인증서를 믿을 수 없어서 연결을 끊었어요."},
        {F::cut, "Transferred a partial file", "받는 도중에 연결이 끊겼어요."},
        {F::tooLarge, "", "서버가 보낸 내용이 허용된 크기보다 커요."},
        {F::redirects, "", "서버가 다른 주소로 너무 여러 번 넘겼어요."},
        {F::badAddress, "", "받을 주소가 올바르지 않거나 허용되지 않은 방식이에요."},
        {F::other, "Out of memory", "서버와 주고받다가 오류가 났어요 (Out of memory)."},
        {F::other, "", "서버와 주고받다가 오류가 났어요."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(transfer_failure_text(c.fault, c.summary), c.expected) << c.summary;
    }
    EXPECT_EQ(received_write_failure_text(ENOSPC),
              "받은 내용을 파일에 쓰지 못했어요: 디스크에 남은 공간이 없어요 (No space left on "
              "device (os error 28))");
}

}  // namespace
}  // namespace kovari::shell
