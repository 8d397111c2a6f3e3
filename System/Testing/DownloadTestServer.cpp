// The HTTPS test server: OpenSSL with a certificate generated in memory, plain sockets, threads.
#include "System/Testing/DownloadTestServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace kovari::testing {

namespace {

// Serves canned HTTPS answers on a loopback port and records what clients asked, for tests of
// downloads. The constructor writes its certificate to a file that clients can trust, then starts
// an accept thread, which gives each connection a thread of its own. That thread reads one
// request, records it, runs the handler registered for its path and closes. Handlers, requests and
// connection threads share one mutex; the stopping flag ends the accept loop and the stalls, so
// that stop() can join the threads.
std::string statusText(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 410:
            return "Gone";
        case 416:
            return "Range Not Satisfiable";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// The certificate is passed as both issuer and subject because it signs itself. Its public key
// must already be set: the "hash" key identifier is computed from it. X509_add_ext stores a copy,
// so the extension is freed here.
void addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) throw std::runtime_error("certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A self-signed certificate for 127.0.0.1, made fresh for every server.
std::pair<EVP_PKEY*, X509*> makeCertificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) throw std::runtime_error("key generation failed");
    X509* cert = X509_new();
    // The version field counts from zero: 2 means X.509 v3, which extensions need.
    X509_set_version(cert, 2);
    // The mask keeps 31 bits, so the serial number is never negative.
    ASN1_INTEGER_set(X509_get_serialNumber(cert),
                     static_cast<long>(std::random_device{}() & 0x7FFFFFFF));
    // Valid from an hour ago, so a small clock difference does not make it "not yet valid".
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    addExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
    // Clients match the address in base() against this entry, so the two must name the same IP.
    addExtension(cert, NID_subject_alt_name, "IP:127.0.0.1");
    addExtension(cert, NID_subject_key_identifier, "hash");
    // Signed last, since the signature covers every field and extension set above.
    if (X509_sign(cert, key, EVP_sha256()) == 0)
        throw std::runtime_error("certificate signing failed");
    // Both pass to the caller, which must free them.
    return {key, cert};
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Expects the head without its closing blank line. For "GET /a HTTP/1.1" the spaces are at 3 and
// 6, so the path is the 2 characters from 4: "/a".
TestRequest parseHead(const std::string& head) {
    TestRequest request;
    std::size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    std::size_t sp1 = first.find(' ');
    std::size_t sp2 = first.find(' ', sp1 + 1);
    request.method = first.substr(0, sp1);
    request.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = lineEnd + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        // The last header has no line end left; pos then lands past the head and the loop ends.
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        pos = end + 2;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // Names are stored in lower case, so lookups must use that form; of a repeated header the
        // last value wins.
        request.headers[lower(line.substr(0, colon))] = value;
    }
    return request;
}

}  // namespace

// Loops because one SSL_write may take only part of the bytes. Empty input succeeds without
// touching the connection; false means the connection took no more.
bool TestResponse::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        int n = SSL_write(static_cast<SSL*>(ssl_), bytes.data() + done,
                          static_cast<int>(bytes.size() - done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void TestResponse::head(int status, const std::map<std::string, std::string>& headers) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) + "\r\n";
    for (const auto& [k, v] : headers) text += k + ": " + v + "\r\n";
    text += "Connection: close\r\n\r\n";
    write(text);
}

void TestResponse::send(int status, const std::string& body,
                        const std::map<std::string, std::string>& headers) {
    auto all = headers;
    // Replaces a Content-Length given by the caller, so it always matches the body.
    all["Content-Length"] = std::to_string(body.size());
    head(status, all);
    write(body);
}

// Sleeps in 10 ms slices so that stop(), which joins this thread, need not wait out the whole
// duration.
void TestResponse::stall(std::chrono::milliseconds duration) {
    auto until = std::chrono::steady_clock::now() + duration;
    while (!stopping_.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void TestResponse::stallUntil(const std::function<bool()>& done) {
    while (!stopping_.load() && !done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void serveContent(const TestRequest& request, TestResponse& response, const std::string& content,
                  bool ignoreRange, std::optional<std::size_t> cutAfter) {
    std::size_t start = 0;
    std::string range = request.header("range");
    int status = 200;
    std::map<std::string, std::string> headers;
    if (!range.empty() && !ignoreRange) {
        // Parsing ends at the dash, so only the start counts: with 100 bytes of content,
        // "bytes=40-" gives Content-Range "bytes 40-99/100" and Content-Length 60.
        start = std::stoull(range.substr(range.find('=') + 1));
        // A start equal to the size is refused too: a client that already holds everything gets
        // 416 with the full size.
        if (start >= content.size()) {
            response.send(416, "",
                          {{"Content-Range", "bytes */" + std::to_string(content.size())}});
            return;
        }
        status = 206;
        headers["Content-Range"] = "bytes " + std::to_string(start) + "-" +
                                   std::to_string(content.size() - 1) + "/" +
                                   std::to_string(content.size());
    }
    std::string body = content.substr(start);
    headers["Content-Length"] = std::to_string(body.size());
    response.head(status, headers);
    // Cut only after the head has announced the full length, so the client sees a transfer that
    // breaks off early.
    if (cutAfter && *cutAfter < body.size()) body.resize(*cutAfter);
    response.write(body);
}

DownloadTestServer::DownloadTestServer() {
    // Process-wide: without it, writing to a client that has hung up would kill the process
    // instead of failing the write.
    std::signal(SIGPIPE, SIG_IGN);
    auto [key, cert] = makeCertificate();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    ctx_ = ctx;

    char folderTemplate[] = "/tmp/kovari-test-server-XXXXXX";
    folder_ = ::mkdtemp(folderTemplate);
    caFile_ = folder_ / "ca.pem";
    FILE* out = std::fopen(caFile_.c_str(), "w");
    PEM_write_X509(out, cert);
    std::fclose(out);
    // The context holds its own references to certificate and key, so ours can go.
    X509_free(cert);
    EVP_PKEY_free(key);

    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, read back below with getsockname.
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        throw std::runtime_error("test server cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

DownloadTestServer::~DownloadTestServer() {
    // Must come before the context is freed: connection threads still create sessions from it.
    stop();
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

void DownloadTestServer::stop() {
    // Only the first call does the work, so the destructor may follow an explicit stop().
    if (stopping_.exchange(true)) return;
    ::shutdown(listenFd_, SHUT_RDWR);
    // Joined before the descriptor is closed, as the loop still polls it, and before the
    // connections are taken, so none is added afterwards.
    acceptThread_.join();
    ::close(listenFd_);
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock but joined outside it: serve() takes the same mutex, and
        // joining with it held could deadlock.
        connections = std::move(connections_);
    }
    for (auto& t : connections) t.join();
}

std::string DownloadTestServer::base() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

void DownloadTestServer::on(const std::string& path, TestHandler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
}

std::vector<TestRequest> DownloadTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void DownloadTestServer::acceptLoop() {
    while (!stopping_.load()) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 50 ms limit lets the loop notice the stopping flag when no client comes.
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void DownloadTestServer::serve(int fd) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        std::string head;
        char buffer[4096];
        // The head may arrive in several reads; whatever follows the blank line is dropped.
        while (head.find("\r\n\r\n") == std::string::npos) {
            int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        if (head.find("\r\n\r\n") != std::string::npos) {
            TestRequest request = parseHead(head.substr(0, head.find("\r\n\r\n")));
            TestHandler handler;
            {
                std::lock_guard lock(mutex_);
                // Recorded before the handler runs, and also for unknown paths, so a test can see
                // a request whose handler is still stalling.
                requests_.push_back(request);
                auto it = handlers_.find(request.path);
                // Copied so that the handler runs without the lock: it may call on() or
                // requests(), and a replacement does not disturb it.
                if (it != handlers_.end()) handler = it->second;
            }
            TestResponse response(ssl, stopping_);
            if (handler) {
                handler(request, response);
            } else {
                response.send(404, "");
            }
        }
        SSL_shutdown(ssl);
    }
    // SSL_free leaves a descriptor set with SSL_set_fd open, hence the separate close.
    SSL_free(ssl);
    ::close(fd);
}

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        // High half first: byte 0x0A becomes "0a", and the whole digest 64 characters.
        out.push_back(digits[digest[i] >> 4]);
        out.push_back(digits[digest[i] & 0x0F]);
    }
    return out;
}

std::string testBytes(std::size_t size, std::uint32_t seed) {
    // The standard fixes this generator's sequence, so equal size and seed give equal bytes
    // everywhere.
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(rng() & 0xFF);
    return out;
}

}  // namespace kovari::testing
