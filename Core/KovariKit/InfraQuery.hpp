// InfraQuery: routing a question to a domain (keyword rules, else the model's one-word reply) and
// reading the model's search plan.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KovariKit/InfraDomain.hpp"
#include "KovariKit/Rx.hpp"

namespace kovari {

struct InfraQuery {
    // The routing prompt; the question is appended after its closing "질문: ".
    static const std::string_view domainPrompt;
    // The plan prompt of a domain; the question is appended after its closing "질문: ".
    static std::string_view planPrompt(InfraDomain domain);

    // The domain of the first CLI the question names as its means ("gh CLI로", "AWS CLI를",
    // "helm cli 명령"), or none; a CLI named beside another tool ("AWS CLI와 …") does not count.
    static std::optional<InfraDomain> cliDomain(std::string_view question);
    // The rule-based guess; none when the rules do not settle it.
    static std::optional<InfraDomain> guessDomain(std::string_view question);
    // The domain named by the model's reply to the routing prompt; terraform when none is named.
    static InfraDomain domain(std::string_view reply);
    // At most six names from the model's reply to a plan prompt.
    static std::vector<std::string> parsePlan(std::string_view reply);

    // The routing patterns (compiled once).
    static const Rx& tf();
    static const Rx& k8();
    static const Rx& aws();
    static const Rx& ci();
    static const Rx& namedCli();
    static const Rx& bracket();
    static const Rx& planNames();
};

}  // namespace kovari
