// The embedded page files: the brotli-compressed table, lookup with fallbacks, content types.
#pragma once

#include <cstddef>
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

// Read-only after construction; any thread.
class PageAssets {
public:
    explicit PageAssets(std::vector<PageAsset> table) : table_(std::move(table)) {}

    // Exact key match.
    const PageAsset* find(std::string_view key) const;

    // The key a request path resolves to: the path, path + ".html", path + "/index.html", then
    // "/index.html"; nothing when even that is missing.
    const PageAsset* resolve(std::string_view path) const;

    // Resolves and decompresses (anew on every request).
    std::variant<ServedAsset, AssetFailure> serve(std::string_view path) const;

    const std::vector<PageAsset>& files() const { return table_; }

private:
    std::vector<PageAsset> table_;
};

// Content type from the extension, and for other files from the content (TrueType magic).
std::string content_type_for(std::string_view key, std::string_view bytes);

// Whole-stream brotli decoding; nothing when the stream is broken.
std::optional<std::string> brotli_decode(std::span<const unsigned char> compressed,
                                         std::size_t plainSize);

}  // namespace kovari::shell
