// The rewrite's line diff: the same lines as ever for ordinary answers, and bounded memory for
// rewrites that change everything.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>

#include "KovariKit/LineDiff.hpp"

namespace kovari {
namespace {

// One line per entry: "  " same, "- " removed, "+ " added, "…" a gap.
std::string rendered(const std::vector<DiffLine>& diff) {
    std::string out;
    for (const DiffLine& line : diff) {
        switch (line.kind) {
            case DiffLine::Kind::same:
                out += "  " + line.text;
                break;
            case DiffLine::Kind::removed:
                out += "- " + line.text;
                break;
            case DiffLine::Kind::added:
                out += "+ " + line.text;
                break;
            case DiffLine::Kind::gap:
                out += line.text;
                break;
        }
        out += "\n";
    }
    return out;
}

std::string numbered(int count, const std::string& prefix, int changedAt = -1) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i == changedAt ? prefix + "nine" : prefix + std::to_string(i)) + "\n";
    return text;
}

std::string indented(int count, int indent) {
    std::string text = "resource \"x\" \"y\" {\n";
    for (int i = 0; i < count; ++i)
        text +=
            std::string(static_cast<std::size_t>(indent), ' ') + "k" + std::to_string(i) + " = 1\n";
    return text + "}\n";
}

// Ordinary rewrites give the lines they gave before the trace was kept in bands: the expected
// texts were made with the earlier code.
TEST(LineDiff, OrdinaryRewritesKeepTheirDiff) {
    struct Case {
        std::string before;
        std::string after;
        std::int64_t context;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {numbered(20, "line "), numbered(20, "line ", 9), 2,
         "…\n  line 7\n  line 8\n- line 9\n+ line nine\n  line 10\n  line 11\n…\n"},
        {numbered(20, "line "), numbered(20, "line ", 9), 0, "…\n- line 9\n+ line nine\n…\n"},
        {"a\nb\nc\nd\ne", "a\nc\nd\nx\ne", 1, "  a\n- b\n  c\n  d\n+ x\n  e\n"},
        {indented(5, 2), indented(5, 4), 2,
         "  resource \"x\" \"y\" {\n-   k0 = 1\n-   k1 = 1\n-   k2 = 1\n-   k3 = 1\n-   k4 = 1\n"
         "+     k0 = 1\n+     k1 = 1\n+     k2 = 1\n+     k3 = 1\n+     k4 = 1\n  }\n  \n"},
        {"a\nb\na\nb\na", "b\na\nb\na\nb", 2, "- a\n  b\n  a\n  b\n  a\n+ b\n"},
        {"x\ny\nz\nx\ny\nz", "z\ny\nx\nz\ny\nx", 1,
         "- x\n- y\n  z\n- x\n  y\n+ x\n  z\n+ y\n+ x\n"},
        {"", "a\nb", 2, "- \n+ a\n+ b\n"},
        {"a\nb", "", 2, "- a\n- b\n+ \n"},
        {"a\nb\nc", "a\nb\nc\n", 2, "…\n  b\n  c\n+ \n"},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12", "1\n2\nA\n4\n5\n6\n7\n8\n9\nB\n11\n12", 2,
         "  1\n  2\n- 3\n+ A\n  4\n  5\n…\n  8\n  9\n- 10\n+ B\n  11\n  12\n"},
        {"FROM alpine\nRUN apk add curl\nCMD [\"sh\"]",
         "FROM alpine:3.19\nRUN apk add --no-cache curl\nCMD [\"sh\"]", 2,
         "- FROM alpine\n- RUN apk add curl\n+ FROM alpine:3.19\n+ RUN apk add --no-cache curl\n"
         "  CMD [\"sh\"]\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rendered(LineDiff::lines(c.before, c.after, c.context)), c.expected) << c.after;
}

std::size_t mappedBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// In a child: the diff with at most 256 MB mapped beyond what the process has; exits 0 when it
// gave every line.
[[noreturn]] void diffWithLittleRoom(const std::string& before, const std::string& after,
                                     std::size_t lines) {
    const rlimit limit{mappedBytes() + (256u << 20), RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &limit);
    const auto diff = LineDiff::lines(before, after, 2);
    std::_Exit(diff.size() == lines ? 0 : 1);
}

// Guards the memory of a rewrite that re-indents a long block: every step of the edit script kept
// a copy of the whole diagonal range, so 30,000 changed lines needed about 1 GB.
TEST(LineDiff, ReindentedBlockDiffsInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve address space of their own";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "sanitizers reserve address space of their own";
#endif
#endif
    const std::string before = indented(30000, 2);
    const std::string after = indented(30000, 4);
    EXPECT_EXIT(diffWithLittleRoom(before, after, 60003), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kovari
