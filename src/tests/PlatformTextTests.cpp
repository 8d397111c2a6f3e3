// The lossy UTF-8 the shell uses (Core output, paths, GPU and archive entry names) is System's,
// the Core's rule too: one U+FFFD per maximal subpart.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "System/Utf8.hpp"
#include "base/Platform.hpp"

namespace kovari::shell {
namespace {

TEST(PlatformText, InvalidBytesBecomeOneReplacementPerMaximalSubpart) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // The shell once gave two and three U+FFFD for the cut sequences, the Core one.
    const Case cases[] = {
        {"models/\xE2\x82", "models/\uFFFD"},
        {"GPU \xF0\x9F\x98", "GPU \uFFFD"},
        {"\xF0\x9F\x98.gguf", "\uFFFD.gguf"},
        {"a\xFF\xC3", "a\uFFFD\uFFFD"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate: three subparts
        {"한국어 \xF0\x9F\x98\x80", "한국어 \xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(sys::lossyUtf8(c.bytes), c.text);
        EXPECT_EQ(platform::path_text(std::filesystem::path(c.bytes)), c.text);
        EXPECT_EQ(sys::isValidUtf8(c.bytes), c.bytes == c.text);
    }
}

}  // namespace
}  // namespace kovari::shell
