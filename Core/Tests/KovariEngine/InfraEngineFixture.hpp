// InfraEngineFixture: an infrastructure answer engine over a scripted text model, and the
// comparison of answer-event sequences.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeTextModel.hpp"
#include "KovariEngine/InfraAnswerEngine.hpp"

namespace kovari::testing {

// No knowledge base; the loader reports "불러오는 중" once and gives `model`.
inline std::shared_ptr<InfraAnswerEngine> engineWith(std::shared_ptr<FakeTextModel> model) {
    auto engine = std::make_shared<InfraAnswerEngine>();
    engine->system = "SYSTEM";
    engine->load = [model](const std::function<void(const std::string&)>& progress,
                           std::stop_token) {
        progress("불러오는 중");
        return model;
    };
    return engine;
}

// A step of kind info without detail or diff.
inline AnswerEvent infoStep(std::int64_t id, std::string title) {
    return AnswerEvent::verifyStep(
        {id, std::move(title), std::nullopt, VerifyStep::Kind::info, {}});
}

// Compares everything but the seconds of "done".
inline void expectEvents(const std::vector<AnswerEvent>& got,
                         const std::vector<AnswerEvent>& expected, const std::string& name = "") {
    ASSERT_EQ(got.size(), expected.size()) << name;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (expected[i].kind() == AnswerEvent::Kind::done) {
            EXPECT_EQ(got[i].kind(), AnswerEvent::Kind::done) << name << " event " << i;
        } else {
            EXPECT_EQ(got[i], expected[i]) << name << " event " << i;
        }
    }
}

}  // namespace kovari::testing
