// InfraDomain: the four domains a question is routed to (terraform, k8s, awscli, cicd).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace kovari {

class InfraDomain {
public:
    enum Value { terraform, k8s, awscli, cicd };

    constexpr InfraDomain(Value value) : value_(value) {}
    // Exact, case-sensitive: "terraform", "k8s", "awscli", "cicd"; none for anything else.
    static std::optional<InfraDomain> from(std::string_view text);
    // The four domains in order.
    static const std::array<InfraDomain, 4>& all();

    std::string_view text() const;
    // "Terraform", "쿠버네티스", "AWS CLI", "CI/CD".
    std::string_view label() const;
    constexpr Value value() const { return value_; }
    constexpr operator Value() const { return value_; }
    friend constexpr bool operator==(InfraDomain, InfraDomain) = default;
    friend constexpr bool operator==(InfraDomain a, Value b) { return a.value_ == b; }

private:
    Value value_;
};

}  // namespace kovari

template <>
struct std::hash<kovari::InfraDomain> {
    std::size_t operator()(kovari::InfraDomain domain) const noexcept {
        return std::hash<int>{}(static_cast<int>(domain.value()));
    }
};
