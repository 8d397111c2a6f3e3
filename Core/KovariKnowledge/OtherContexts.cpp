// The Kubernetes, AWS CLI and CI/CD steps of the reference context.
#include "KovariKnowledge/InfraReferences.hpp"

namespace kovari {

void InfraReferences::k8sContext(Budget&, const std::string&, const std::vector<std::string>&,
                                 std::stop_token) {}

void InfraReferences::awscliContext(Budget&, const std::string&, const std::vector<std::string>&,
                                    std::stop_token) {}

void InfraReferences::cicdContext(Budget&, const std::string&, const std::vector<std::string>&,
                                  std::stop_token) {}

}  // namespace kovari
