// The page's security table, opener scope, bridge script and the embedded-file lookup.
#include <brotli/encode.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "lib/PageAssets.hpp"
#include "lib/PageSecurity.hpp"

namespace kovari::shell {
namespace {

TEST(PageSecurity, PolicyAdmitsOnlyThePageItself) {
    const std::string policy = content_security_policy();
    // The semicolon after script-src 'self' is part of the match: it shows that without extra
    // hashes no other script source follows.
    for (const char* directive :
         {"default-src 'self'", "img-src 'self' data:", "style-src 'self' 'unsafe-inline'",
          "font-src 'self'", "connect-src 'none'", "script-src 'self';"}) {
        EXPECT_NE(policy.find(directive), std::string::npos) << directive;
    }
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
    // Hashes are passed with their single quotes and are added after 'self' in the same directive.
    EXPECT_NE(content_security_policy({"'sha256-x'"}).find("script-src 'self' 'sha256-x';"),
              std::string::npos);
}

TEST(PageSecurity, FrameworkCommandTable) {
    struct Case {
        std::string label, origin, name;
        bool allowed;
    };
    const std::string app(kAppOrigin);
    // Label, origin and command name must all fit. The last two rows take a command allowed above
    // and change just the origin or just the label.
    const std::vector<Case> cases = {
        {"main", app, "event_listen", true},
        {"main", app, "event_unlisten", true},
        {"main", app, "dialog_open", true},
        {"main", app, "open_url", true},
        {"main", app, "dialog_save", false},
        {"main", app, "dialog_message", false},
        {"main", app, "updater_check", false},
        {"main", app, "updater_install", false},
        {"main", app, "window_set_title", false},
        {"main", app, "open_path", false},
        {"main", "http://127.0.0.1:8080", "event_listen", false},  // a remote page gets nothing
        {"other", app, "event_listen", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(framework_command_allowed(c.label, c.origin, c.name), c.allowed)
            << c.label << " " << c.origin << " " << c.name;
    }
}

TEST(PageSecurity, OpenerScope) {
    struct Case {
        std::string url;
        bool allowed;
    };
    // The scheme is compared in lower case as written, so HTTPS is refused. A host must follow the
    // slashes, which rules out both the bare scheme and the third slash, and a space or line break
    // anywhere refuses the address.
    const std::vector<Case> cases = {
        {"https://developer.hashicorp.com/terraform", true},
        {"http://example.com/a?b#c", true},
        {"HTTPS://example.com", false},
        {"https://", false},
        {"https:///etc/passwd", false},
        {"file:///etc/passwd", false},
        {"mailto:a@b.c", false},
        {"javascript:alert(1)", false},
        {"kovari://localhost/index.html", false},
        {"https://a.com/x y", false},
        {"https://a.com/\n", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(opener_url_allowed(c.url), c.allowed) << c.url;
}

TEST(PageSecurity, BridgeKeepsItsKeyAndDeliversInOrder) {
    const std::string key = new_invocation_key();
    // The key is 32 characters long, and a second call must give another one.
    EXPECT_EQ(key.size(), 32u);
    EXPECT_NE(key, new_invocation_key());
    const std::string script = bridge_script(key, "kovari");
    EXPECT_NE(script.find("const key = \"" + key + "\""), std::string::npos);
    EXPECT_NE(script.find("__KOVARI_BRIDGE__"), std::string::npos);
    // Event names are quoted, but payloads go in as the JSON they already are, so null arrives as
    // null and not as a string. The leading test of the function makes the script do nothing on a
    // page that has not defined it.
    EXPECT_EQ(
        event_delivery_script("k", {{"core", R"({"ev":"hello"})"}, {"download", "null"}}),
        R"(window.__kovariDeliver && window.__kovariDeliver("k",[["core",{"ev":"hello"}],["download",null]]);)");
}

// Packs test text with Brotli in one call, in the form in which PageAssets takes its files.
std::vector<unsigned char> compress(const std::string& text) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // Holds the room in the buffer before the call and the number of bytes written after it; the
    // buffer is then cut to that number.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

TEST(PageAssets, LookupFallbacksAndTypes) {
    const std::string document = "<!doctype html><html lang=\"ko\"><title>KOVARI</title></html>";
    const std::string css = "body{color:red}";
    // The length 4 is needed because the text starts with a NUL: without it the string would end
    // there and be empty.
    const std::string font = std::string("\x00\x01\x00\x00", 4) + "font";
    const auto d = compress(document), c = compress(css), f = compress(font), s = compress("x");
    // Each entry is a path, the compressed bytes and the size before compression, which is 1 for
    // the packed "x".
    const PageAssets assets({
        {"/index.html", d, document.size()},
        {"/assets/index-abc.css", c, css.size()},
        {"/assets/Font-abc.ttf", f, font.size()},
        {"/licenses.html", s, 1},
        {"/docs/index.html", s, 1},
    });
    struct Case {
        std::string path, key, type;
    };
    // The rows show the fallbacks: an exact path, then the path with .html for /licenses, or its
    // folder's index.html for /docs. A path that fits none of them, such as /settings, gets the
    // main document.
    const std::vector<Case> cases = {
        {"", "/index.html", "text/html; charset=utf-8"},
        {"/", "/index.html", "text/html; charset=utf-8"},
        {"/settings", "/index.html", "text/html; charset=utf-8"},
        {"/assets/index-abc.css", "/assets/index-abc.css", "text/css; charset=utf-8"},
        {"/assets/Font-abc.ttf", "/assets/Font-abc.ttf", "application/font-sfnt"},
        {"/licenses", "/licenses.html", "text/html; charset=utf-8"},
        {"/docs", "/docs/index.html", "text/html; charset=utf-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto served = assets.serve(c.path);
        ASSERT_TRUE(std::holds_alternative<ServedAsset>(served));
        EXPECT_EQ(std::get<ServedAsset>(served).key, c.key);
        EXPECT_EQ(std::get<ServedAsset>(served).content_type, c.type);
    }
    EXPECT_EQ(std::get<ServedAsset>(assets.serve("/assets/index-abc.css")).bytes, css);
    EXPECT_TRUE(std::get<ServedAsset>(assets.serve("/")).document);
    // The content is empty here, so the extension alone decides the type.
    EXPECT_EQ(content_type_for("/assets/a.js", ""), "text/javascript; charset=utf-8");

    // Without an index.html in the table there is nothing to fall back to, and the request fails
    // with its path in the message.
    const PageAssets empty({});
    auto missing = empty.serve("/x");
    ASSERT_TRUE(std::holds_alternative<AssetFailure>(missing));
    EXPECT_EQ(std::get<AssetFailure>(missing).body, "asset not found: /x");
    const std::vector<unsigned char> broken = {1, 2, 3};
    EXPECT_FALSE(brotli_decode(broken, 10).has_value());
}

}  // namespace
}  // namespace kovari::shell

namespace kovari::shell {
namespace {

// The page this build embeds: every file survives the compression, and every file the document or
// the style sheets name is there (a renamed hashed file would otherwise fall back to the document).
TEST(PageAssets, TheBuiltPageIsCompleteAndRoundTrips) {
    const std::filesystem::path dist =
        std::filesystem::path(KOVARI_BINARY_DIR) / "src/app/page/dist";
    // A build without the page skips the test instead of failing it.
    if (!std::filesystem::exists(dist / "index.html"))
        GTEST_SKIP() << "the page is not built in " << dist;
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // Keys have the form of request paths: a leading slash and forward slashes, relative to
        // the dist folder.
        files.emplace_back(
            "/" + std::filesystem::relative(entry.path(), dist).generic_string(),
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    std::vector<std::vector<unsigned char>> packed;
    std::vector<PageAsset> table;
    // All files are packed before the table takes packed[i], so no later push_back can move a
    // vector that an entry may refer to.
    for (const auto& [key, bytes] : files) packed.push_back(compress(bytes));
    for (std::size_t i = 0; i < files.size(); ++i)
        table.push_back({files[i].first, packed[i], files[i].second.size()});
    const PageAssets assets(table);
    // Group 1 is a src or href that starts with a slash; group 2 is the target of a url() in a
    // style, with or without quotes. Attributes with full web addresses do not match.
    const std::regex reference(
        R"re((?:src|href)="(/[^"]+)"|url\(["']?(\.{0,2}/?[^)"']+)["']?\))re");
    for (const auto& [key, bytes] : files) {
        SCOPED_TRACE(key);
        auto served = assets.serve(key);
        ASSERT_TRUE(std::holds_alternative<ServedAsset>(served));
        // Comparing bytes also catches a wrong fallback, since serve would return the document for
        // a key it does not find.
        EXPECT_EQ(std::get<ServedAsset>(served).bytes, bytes);
        if (!key.ends_with(".html") && !key.ends_with(".css")) continue;
        const std::filesystem::path folder = std::filesystem::path(key).parent_path();
        for (std::sregex_iterator it(bytes.begin(), bytes.end(), reference), end; it != end; ++it) {
            std::string target = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
            if (target.starts_with("data:")) continue;
            // A relative target counts from the folder of the file that names it: ./a.ttf in
            // /assets/x.css becomes /assets/a.ttf.
            if (!target.starts_with("/"))
                target = (folder / target).lexically_normal().generic_string();
            // Uses find and not serve, because serve would answer a missing file with the document
            // and hide the gap.
            EXPECT_NE(assets.find(target), nullptr) << "missing " << target;
        }
    }
}

}  // namespace
}  // namespace kovari::shell
