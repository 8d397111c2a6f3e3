// PreviewAnswerEngine: plays a fixed Korean Terraform answer through the full event sequence,
// paced, so the page can be exercised before a model is connected.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "KovariKit/AnswerEngine.hpp"

namespace kovari {

class PreviewAnswerEngine : public AnswerEngine {
public:
    // The demonstration answer (20 lines, no final line feed).
    static const std::string_view text;
    static std::vector<Source> sources();

    // `pace` in seconds scales the pauses; 0, negative or not finite plays without pauses, and
    // huge values are clamped.
    explicit PreviewAnswerEngine(double pace);

    double pace() const { return pace_; }
    bool isPreview() const override { return true; }
    // Ignores both arguments.
    AnswerStream answer(const std::string& question, const std::vector<Exchange>& history) override;

private:
    double pace_;
};

}  // namespace kovari
