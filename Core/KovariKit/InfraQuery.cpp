#include "KovariKit/InfraQuery.hpp"

namespace kovari {

// Provisional bodies; replaced by the real implementations.
const std::string_view InfraQuery::domainPrompt = "";
std::string_view InfraQuery::planPrompt(InfraDomain) {
    return "";
}
std::optional<InfraDomain> InfraQuery::guessDomain(std::string_view) {
    return std::nullopt;
}
InfraDomain InfraQuery::domain(std::string_view) {
    return InfraDomain::terraform;
}
std::vector<std::string> InfraQuery::parsePlan(std::string_view) {
    return {};
}
const Rx& InfraQuery::tf() {
    static const Rx rx("x");
    return rx;
}
const Rx& InfraQuery::k8() {
    return tf();
}
const Rx& InfraQuery::aws() {
    return tf();
}
const Rx& InfraQuery::ci() {
    return tf();
}
const Rx& InfraQuery::bracket() {
    return tf();
}
const Rx& InfraQuery::planNames() {
    return tf();
}

}  // namespace kovari
