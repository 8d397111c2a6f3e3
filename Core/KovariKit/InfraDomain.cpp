/*
 * Gives each domain its exact text and its display label by using the enum value as an array
 * index, and finds a domain from its text by comparing in turn.
 */
#include "KovariKit/InfraDomain.hpp"

namespace kovari {

namespace {
// Both arrays must keep the order of InfraDomain::Value: k8s is 1 and picks "k8s" and "쿠버네티스".
constexpr std::string_view texts[] = {"terraform", "k8s", "awscli", "cicd"};
constexpr std::string_view labels[] = {"Terraform", "쿠버네티스", "AWS CLI", "CI/CD"};
}  // namespace

std::optional<InfraDomain> InfraDomain::from(std::string_view text) {
    for (const InfraDomain domain : all()) {
        if (domain.text() == text) return domain;
    }
    return std::nullopt;
}

const std::array<InfraDomain, 4>& InfraDomain::all() {
    static const std::array<InfraDomain, 4> domains{terraform, k8s, awscli, cicd};
    return domains;
}

std::string_view InfraDomain::text() const {
    return texts[value_];
}
std::string_view InfraDomain::label() const {
    return labels[value_];
}

}  // namespace kovari
