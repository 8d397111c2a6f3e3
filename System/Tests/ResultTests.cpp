// Result: a System call's value or the errno of its failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "System/Result.hpp"

namespace kovari::sys {
namespace {

TEST(Result, HoldsTheValueOrTheErrno) {
    struct Case {
        Result<std::string> result;
        bool ok;
        int error;
    };
    std::vector<Case> cases;
    cases.push_back({std::string("text"), true, 0});
    cases.push_back({std::string(), true, 0});
    cases.push_back({Errno{ENOENT}, false, ENOENT});
    // A failure said with 0 still reads as a failure, never as a value that is not there.
    cases.push_back({Errno{0}, false, EIO});
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<bool>(c.result), c.ok);
        EXPECT_EQ(c.result.error(), c.error);
    }
    EXPECT_EQ(*cases[0].result, "text");
    EXPECT_EQ(cases[0].result->size(), 4u);
}

TEST(Result, VoidFormIsSuccessOrTheErrno) {
    EXPECT_TRUE(Result<void>());
    EXPECT_EQ(Result<void>().error(), 0);
    EXPECT_FALSE(Result<void>(Errno{EPIPE}));
    EXPECT_EQ(Result<void>(Errno{EPIPE}).error(), EPIPE);
    EXPECT_EQ(Result<void>(Errno{0}).error(), EIO);
}

}  // namespace
}  // namespace kovari::sys
