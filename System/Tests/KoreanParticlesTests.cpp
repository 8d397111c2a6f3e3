#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "System/KoreanParticles.hpp"

namespace kovari::sys {
namespace {

// The table the page's tests read too (ui/tests/Particles.test.ts), so both helpers agree.
nlohmann::json table() {
    std::ifstream in(std::string(KOVARI_SOURCE_DIR) + "/System/Tests/korean-particles.json");
    return nlohmann::json::parse(in);
}

// Guards names glued to particles without looking at how they end ("helm가", "없음라서"):
// each row is the word, then the word with 이/가, 을/를, 이라서/라서 and 으로/로.
TEST(KoreanParticles, FollowTheWordsLastSound) {
    const auto forms = table()["forms"];
    ASSERT_GT(forms.size(), 20u);
    for (const auto& row : forms) {
        const auto word = row[0].get<std::string>();
        SCOPED_TRACE(word);
        EXPECT_EQ(withParticle(word, Particle::subject), row[1].get<std::string>());
        EXPECT_EQ(withParticle(word, Particle::object), row[2].get<std::string>());
        EXPECT_EQ(withParticle(word, Particle::reason), row[3].get<std::string>());
        EXPECT_EQ(withParticle(word, Particle::direction), row[4].get<std::string>());
    }
}

// Guards names read by their last Latin letter ("shellcheck을", "app를", "sync을"): a name ends
// as its Korean reading does.
TEST(KoreanParticles, NamesEndAsTheyAreSaid) {
    const auto readings = table()["readings"];
    ASSERT_GT(readings.size(), 50u);
    for (const auto& row : readings) {
        const auto word = row[0].get<std::string>();
        const auto said = row[1].get<std::string>();
        EXPECT_EQ(finalSound(word), finalSound(said)) << word << " (" << said << ")";
    }
}

TEST(KoreanParticles, TopicAndWithFollowTheSameRule) {
    EXPECT_EQ(withParticle("helm", Particle::topic), "helm은");
    EXPECT_EQ(withParticle("docker", Particle::topic), "docker는");
    EXPECT_EQ(withParticle("terraform", Particle::with), "terraform과");
    EXPECT_EQ(withParticle("gh", Particle::with), "gh와");
}

TEST(KoreanParticles, BrokenBytesReadAsNoFinal) {
    EXPECT_EQ(finalSound("\xEA\xB0"), Final::none);
    EXPECT_EQ(finalSound("\xFF\xFE"), Final::none);
    EXPECT_EQ(finalSound("모델\x80"), Final::rieul);
}

}  // namespace
}  // namespace kovari::sys
