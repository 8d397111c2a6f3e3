// The version rule of updates: which release counts as newer, and which version texts read.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/Semver.hpp"

namespace kovari::shell {
namespace {

TEST(Semver, OnlyAStrictlyNewerReleaseIsOffered) {
    struct Case {
        std::string running, release;
        bool offered;
    };
    const std::vector<Case> cases = {
        {"0.1.1", "0.1.1", false},
        {"0.1.1", "0.1.0", false},  // no downgrade, whoever controls the update address
        {"0.1.1", "0.0.9", false},
        {"0.1.1", "0.1.1+build.7", false},  // build metadata only
        {"0.1.1", "0.1.2", true},
        {"0.1.1", "0.2.0", true},
        {"0.1.1", "1.0.0", true},
        {"0.1.1", "0.1.2-rc.1", true},
        {"0.1.2-rc.1", "0.1.2", true},
        {"0.1.2-rc.2", "0.1.2-rc.10", true},
        {"0.1.2-rc.1", "0.1.2-alpha", false},
        {"0.1.2-alpha", "0.1.2-alpha.1", true},
        {"0.1.2-1", "0.1.2-a", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.running + " -> " + c.release);
        EXPECT_EQ(versions_differ(*parse_semver(c.running), *parse_semver(c.release)), c.offered);
    }
    for (const char* bad : {"1.2", "01.2.3", "1.2.3-", "1.2.3-01", "v1.2.3", "1.2.3+", ""}) {
        EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace kovari::shell
