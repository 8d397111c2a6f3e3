// Test helper: an answer's report with its tool runs one at a time against the report with them
// side by side.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "KovariVerify/InfraVerify.hpp"
#include "KovariVerify/SideBySide.hpp"

namespace kovari::testing {

// Checks the answer one run at a time, then side by side (`before(together)` runs before each),
// and expects the same report, verdict and block verdicts.
inline void expectSameSideBySide(const std::string& answer, const std::string& domain,
                                 const ToolSetup& setup,
                                 const std::function<void(bool together)>& before) {
    before(false);
    ToolSetup one = setup;
    one.runsAtOnce = 1;
    const InfraVerify::Report alone = InfraVerify::report(answer, domain, nullptr, one);
    before(true);
    ToolSetup several = setup;
    several.runsAtOnce = 0;  // every run at once
    const InfraVerify::Report together = InfraVerify::report(answer, domain, nullptr, several);
    ASSERT_FALSE(alone.checks.empty()) << answer;
    EXPECT_EQ(together.checks, alone.checks) << answer;
    EXPECT_EQ(together.unchecked, alone.unchecked) << answer;
    EXPECT_EQ(together.missing, alone.missing) << answer;
    EXPECT_EQ(InfraVerify::result(together, 0), InfraVerify::result(alone, 0)) << answer;
    EXPECT_EQ(InfraVerify::blockResults(together, 0), InfraVerify::blockResults(alone, 0))
        << answer;
}

}  // namespace kovari::testing
