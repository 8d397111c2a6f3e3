#include <gtest/gtest.h>

#include "System/KoreanParticles.hpp"

namespace kovari::sys {
namespace {

// The same cases as the page's table (ui/tests/Particles.test.ts): the word, then the word with
// 이/가, 을/를, 이라서/라서 and 으로/로.
struct Case {
    const char* word;
    const char* subject;
    const char* object;
    const char* reason;
    const char* direction;
};

// Guards names glued to particles without looking at how they end ("helm가", "없음라서").
const Case cases[] = {
    {"그래픽카드 없음", "그래픽카드 없음이", "그래픽카드 없음을", "그래픽카드 없음이라서",
     "그래픽카드 없음으로"},
    {"RAM 16 GB", "RAM 16 GB가", "RAM 16 GB를", "RAM 16 GB라서", "RAM 16 GB로"},
    {"파일", "파일이", "파일을", "파일이라서", "파일로"},
    {"모델", "모델이", "모델을", "모델이라서", "모델로"},
    {"helm", "helm이", "helm을", "helm이라서", "helm으로"},
    {"kubeconform", "kubeconform이", "kubeconform을", "kubeconform이라서", "kubeconform으로"},
    {"terraform", "terraform이", "terraform을", "terraform이라서", "terraform으로"},
    {"hadolint", "hadolint가", "hadolint를", "hadolint라서", "hadolint로"},
    {"docker", "docker가", "docker를", "docker라서", "docker로"},
    {"kubectl", "kubectl이", "kubectl을", "kubectl이라서", "kubectl로"},
    {"gh CLI", "gh CLI가", "gh CLI를", "gh CLI라서", "gh CLI로"},
    {"gh", "gh가", "gh를", "gh라서", "gh로"},
    {"HTML", "HTML이", "HTML을", "HTML이라서", "HTML로"},
    {"IAM", "IAM이", "IAM을", "IAM이라서", "IAM으로"},
    {"Dockerfile", "Dockerfile이", "Dockerfile을", "Dockerfile이라서", "Dockerfile로"},
    {"S3", "S3이", "S3을", "S3이라서", "S3으로"},
    {"0.1.2", "0.1.2가", "0.1.2를", "0.1.2라서", "0.1.2로"},
    {"v1", "v1이", "v1을", "v1이라서", "v1로"},
    {"10", "10이", "10을", "10이라서", "10으로"},
    {"표준 · Gemma 4 26B", "표준 · Gemma 4 26B가", "표준 · Gemma 4 26B를", "표준 · Gemma 4 26B라서",
     "표준 · Gemma 4 26B로"},
    {"\"설정\"", "\"설정\"이", "\"설정\"을", "\"설정\"이라서", "\"설정\"으로"},
    {"지식베이스(출처)", "지식베이스(출처)가", "지식베이스(출처)를", "지식베이스(출처)라서",
     "지식베이스(출처)로"},
    {"", "가", "를", "라서", "로"},
};

TEST(KoreanParticles, FollowTheWordsLastSound) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(withParticle(c.word, Particle::subject), c.subject);
        EXPECT_EQ(withParticle(c.word, Particle::object), c.object);
        EXPECT_EQ(withParticle(c.word, Particle::reason), c.reason);
        EXPECT_EQ(withParticle(c.word, Particle::direction), c.direction);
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
