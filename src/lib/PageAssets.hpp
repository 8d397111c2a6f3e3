// The embedded page files: the brotli-compressed table, lookup with fallbacks, content types.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kovari::shell {

// One embedded file: key "/" + path, its complete brotli stream and its plain size.
struct PageAsset {
    std::string_view key;
    std::span<const unsigned char> compressed;
    std::size_t plain_size = 0;
};

// A served file: its plain bytes, content type, and whether it is the page document (which gets
// the content security policy).
struct ServedAsset {
    std::string key;
    std::string bytes;
    std::string content_type;
    bool document = false;
};

// The failure of a request: a status and a plain-text body.
struct AssetFailure {
    int status = 404;
    std::string body;
};

// Read-only after construction apart from the decoded files, which are made once each (whichever
// thread asks first) and kept; any thread. Copies share the decoded files.
class PageAssets {
public:
    explicit PageAssets(std::vector<PageAsset> table);

    // Exact key match.
    const PageAsset* find(std::string_view key) const;

    // The key a request path resolves to: the path, path + ".html", path + "/index.html", then
    // "/index.html"; nothing when even that is missing.
    const PageAsset* resolve(std::string_view path) const;

    // Resolves and serves a copy of the file, decompressing it only the first time.
    std::variant<ServedAsset, AssetFailure> serve(std::string_view path) const;

    // Decompresses every file not yet decoded: a warm-up for a worker thread at start, so no
    // request decompresses (the page font is several megabytes).
    void decode_all() const;

    const std::vector<PageAsset>& files() const;

private:
    struct Decoded;
    // The table and its decoded files, shared with copies (a warm-up may outlive a window).
    struct Store;
    const std::string* decoded(std::size_t index) const;
    std::shared_ptr<Store> store_;
};

// Content type from the extension, and for other files from the content (TrueType magic).
std::string content_type_for(std::string_view key, std::string_view bytes);

// Whole-stream brotli decoding; nothing when the stream is broken.
std::optional<std::string> brotli_decode(std::span<const unsigned char> compressed,
                                         std::size_t plainSize);

}  // namespace kovari::shell
