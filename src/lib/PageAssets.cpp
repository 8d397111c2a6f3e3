// Lookup, decompression and content types of the embedded page files.
#include "lib/PageAssets.hpp"

#include <brotli/decode.h>

namespace kovari::shell {

namespace {

// Serves page files that are stored brotli-compressed in a table. A request path is resolved to a
// table entry, the entry is decompressed on first use, and a copy goes out with its content type.
// The decompressed bytes sit in a list parallel to the table, so an entry's position in one is its
// index in the other. Each slot is filled once under its own flag, which lets several threads ask
// at the same time.
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

struct PageAssets::Decoded {
    // Makes the first caller decode while others wait. A broken stream is remembered as well and
    // not tried again.
    std::once_flag once;
    std::optional<std::string> bytes;  // nothing when the stream is broken
};

struct PageAssets::Store {
    // `files` has been moved from by the time `decoded` is sized, so the size comes from `table`,
    // which must stay declared first.
    explicit Store(std::vector<PageAsset> files) : table(std::move(files)), decoded(table.size()) {}
    std::vector<PageAsset> table;
    std::vector<Decoded> decoded;  // one per table entry; never resized
};

PageAssets::PageAssets(std::vector<PageAsset> table)
    : store_(std::make_shared<Store>(std::move(table))) {}

const std::vector<PageAsset>& PageAssets::files() const {
    return store_->table;
}

const PageAsset* PageAssets::find(std::string_view key) const {
    for (const PageAsset& asset : store_->table) {
        if (asset.key == key) return &asset;
    }
    return nullptr;
}

const PageAsset* PageAssets::resolve(std::string_view path) const {
    std::string key(path);
    if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
    if (key == "/") key = "/index.html";
    // "settings" tries "/settings", "/settings.html", "/settings/index.html" and then
    // "/index.html". An unknown path therefore gets the start page, and resolve returns null only
    // when the table has no "/index.html".
    for (const std::string& candidate :
         {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (const PageAsset* asset = find(candidate)) return asset;
    }
    return nullptr;
}

const std::string* PageAssets::decoded(std::size_t index) const {
    // `index` must be below the table's size. The slot can be filled from a const method because
    // constness does not pass through the shared pointer.
    Decoded& slot = store_->decoded[index];
    const PageAsset& asset = store_->table[index];
    std::call_once(slot.once,
                   [&] { slot.bytes = brotli_decode(asset.compressed, asset.plain_size); });
    return slot.bytes ? &*slot.bytes : nullptr;
}

void PageAssets::decode_all() const {
    // Fills every slot ahead of time, so later requests find the bytes ready. Broken entries are
    // not reported here but when they are served.
    for (std::size_t i = 0; i < store_->table.size(); ++i) decoded(i);
}

std::variant<ServedAsset, AssetFailure> PageAssets::serve(std::string_view path) const {
    const PageAsset* asset = resolve(path);
    if (asset == nullptr) return AssetFailure{404, "asset not found: " + std::string(path)};
    // resolve returns a pointer into the table, so the subtraction gives the entry's index.
    const std::string* bytes = decoded(static_cast<std::size_t>(asset - store_->table.data()));
    if (bytes == nullptr) return AssetFailure{500, "asset is damaged: " + std::string(asset->key)};
    ServedAsset served;
    served.key = std::string(asset->key);
    served.content_type = content_type_for(asset->key, *bytes);
    served.document = ends_with(asset->key, ".html");
    served.bytes = *bytes;
    return served;
}

std::string content_type_for(std::string_view key, std::string_view bytes) {
    struct Type {
        std::string_view extension;
        std::string_view type;
    };
    // Texts name their charset: without one, WebKit reads Korean text as Latin-1.
    static constexpr Type kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"},
    };
    for (const Type& type : kTypes) {
        if (ends_with(key, type.extension)) return std::string(type.type);
    }
    // The explicit length 4 is needed: the literal starts with a zero byte, and without it the
    // view would be empty.
    if (bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("\x00\x01\x00\x00", 4)) {
        return "application/font-sfnt";
    }
    return "application/octet-stream";
}

std::optional<std::string> brotli_decode(std::span<const unsigned char> compressed,
                                         std::size_t plainSize) {
    std::string out(plainSize, '\0');
    // Goes in as the room available and comes back as the bytes written. With a plainSize of 10, a
    // stream that yields 8 decodes successfully but is rejected by the comparison, and one that
    // yields more fails in the decoder.
    std::size_t outSize = out.size();
    if (BrotliDecoderDecompress(compressed.size(), compressed.data(), &outSize,
                                reinterpret_cast<std::uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        outSize != plainSize) {
        return std::nullopt;
    }
    return out;
}

}  // namespace kovari::shell
