// Downloads a 2 GB file from a local HTTPS server through a whole download run (attempt, hashing,
// rename, sidecar) and, for comparison, with the curl program writing the same bytes to a file.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>

#include "System/Testing/DownloadTestServer.hpp"
#include "models/DownloadTask.hpp"

namespace kovari::shell {
namespace {

// The file is one block of 1 MiB sent 2048 times, which makes 2,147,483,648 bytes while only one
// block is held in memory.
constexpr std::size_t kBlock = 1 << 20;
constexpr std::size_t kBlocks = 2048;  // 2 GiB

struct Fixture {
    Fixture() {
        block = kovari::testing::testBytes(kBlock, 99);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        // Hashes the block as often as the server sends it, so the digest is that of the whole
        // file without ever building it.
        for (std::size_t i = 0; i < kBlocks; ++i) EVP_DigestUpdate(ctx, block.data(), block.size());
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(ctx, digest, &length);
        EVP_MD_CTX_free(ctx);
        static const char hex[] = "0123456789abcdef";
        for (unsigned i = 0; i < length; ++i) {
            // High four bits first, then the low four: 0xAF gives "af". The lower case matters, as
            // the catalog code does not count upper-case digests as known.
            sha256.push_back(hex[digest[i] >> 4]);
            sha256.push_back(hex[digest[i] & 15]);
        }
        server.on("/models/big/r/big.bin",
                  [this](const kovari::testing::TestRequest&, kovari::testing::TestResponse& r) {
                      r.head(200, {{"Content-Length", std::to_string(kBlock * kBlocks)}});
                      for (std::size_t i = 0; i < kBlocks; ++i) {
                          // Stops at the first failed write instead of pushing the remaining
                          // blocks at a closed connection.
                          if (!r.write(block)) return;
                      }
                  });
        // `mkdtemp` overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/kovari-download-bench-XXXXXX";
        folder = ::mkdtemp(name);
    }
    ~Fixture() {
        // The overload with an error code keeps a failed cleanup from throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    kovari::testing::DownloadTestServer server;
    std::string block;
    std::string sha256;
    std::filesystem::path folder;
};

Fixture& fixture() {
    // Built on the first call and shared by both benchmarks. Each calls it before its timed loop,
    // so the hashing in the constructor is not measured.
    static Fixture f;
    return f;
}

void BM_DownloadRun2GB(benchmark::State& state) {
    Fixture& f = fixture();
    Catalog catalog;
    catalog.base = f.server.base() + "/models";
    Item item;
    // Folder, revision and file name together have to spell the path the server answers,
    // /models/big/r/big.bin.
    item.id = "big";
    item.folder = "big";
    item.revision = "r";
    item.files = {ModelFile{"big.bin", kBlock * kBlocks, f.sha256}};
    catalog.items = {item};
    DownloadOptions options;
    options.testCaFile = f.server.caFile();
    for (auto _ : state) {
        // Removes the previous round's file, so that each round really downloads. This runs inside
        // the timed loop and is part of the measured time.
        std::filesystem::remove_all(f.folder / "big");
        std::stop_source cancel;
        std::string last;
        download_items(
            catalog, f.folder, {"big"}, cancel, [&](const Progress& p) { last = p.state; },
            options);
        // The last reported state is what tells a finished run from a failed one.
        if (last != "done") state.SkipWithError("download did not finish");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock * kBlocks));
}

void BM_CurlProgram2GB(benchmark::State& state) {
    Fixture& f = fixture();
    // The single quotes keep the shell from splitting the paths. Each round writes to the same
    // curl.bin.
    std::string command = "curl -s -o '" + (f.folder / "curl.bin").string() + "' --cacert '" +
                          f.server.caFile().string() + "' '" + f.server.base() +
                          "/models/big/r/big.bin'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlock * kBlocks));
}

// Real time is the measure because the curl program works in a process of its own, whose CPU time
// would not show up in this one. Three fixed rounds keep the run short.
BENCHMARK(BM_DownloadRun2GB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlProgram2GB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kovari::shell
