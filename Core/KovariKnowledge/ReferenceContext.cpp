// The reference context frame of InfraReferences and the EKS and AWS documentation extras.
#include "KovariKit/InfraQuery.hpp"
#include "KovariKit/Text.hpp"
#include "KovariKnowledge/InfraReferences.hpp"

namespace kovari {

// Runs in three stages: the domain's rule, then the one step that belongs to the domain, then the
// result built from what the budget holds. The steps return nothing; they hand over their text
// through the shared Budget.
InfraReferences::Context InfraReferences::context(const std::string& q, InfraDomain domain,
                                                  const std::optional<std::string>& plan,
                                                  std::int64_t budget, std::stop_token stop) {
    // Every error (cancellation) ends the call before anything is returned: no partial text.
    Budget b(budget);
    // Added before any domain step, so the rule comes ahead of the excerpts it explains.
    b.add(rule(domain), std::nullopt, 1.0);
    // Without a plan the list is empty and the domain step works from the question alone.
    const std::vector<std::string> planned =
        plan ? InfraQuery::parsePlan(*plan) : std::vector<std::string>{};
    switch (domain.value()) {
        case InfraDomain::terraform:
            terraformContext(b, q, planned, stop);
            break;
        case InfraDomain::k8s:
            k8sContext(b, q, planned, stop);
            break;
        case InfraDomain::awscli:
            awscliContext(b, q, planned, stop);
            break;
        case InfraDomain::cicd:
            cicdContext(b, q, planned, stop);
            break;
    }
    Context result;
    std::set<std::string> seen;
    for (const auto& source : b.sources()) {
        // Keeps the first source of each title, in the order they were added. Only this list is
        // thinned; the text below still joins all the parts.
        if (seen.insert(source.title).second) result.sources.push_back(source);
    }
    result.text = joined(b.parts(), "\n\n");
    return result;
}

// Does nothing unless the question matches eksQ, so callers need no check of their own.
void InfraReferences::eksExtra(Budget& b, const std::string& q,
                               const std::vector<std::string>& kinds, std::int64_t k, double share,
                               std::stop_token stop) {
    if (!eksQ().search(q)) return;
    for (const auto& hit : search(q, k, "eks", kinds, std::nullopt, std::nullopt, stop)) {
        b.add(hit.title + "\n" + py(hit.text, 900), hit.key + hit.title, share);
    }
}

void InfraReferences::awsDocs(Budget& b, const std::string& q, std::int64_t k, double share,
                              double minSim, std::stop_token stop) {
    std::vector<KBHit> kept;
    // Two hits more than wanted are requested because some may fall below minSim. With k = 1,
    // minSim = 0.5 and similarities 0.45, 0.62, 0.58, only the second is kept.
    for (auto& hit : search(q, k + 2, "awsdoc", {"aws_doc_ko"}, std::nullopt, std::nullopt, stop)) {
        if (hit.sim >= minSim && static_cast<std::int64_t>(kept.size()) < k) {
            kept.push_back(std::move(hit));
        }
    }
    // Returning here keeps the heading from being added with no document under it.
    if (kept.empty()) return;
    b.add("[AWS 문서]", std::nullopt, 1.0);
    for (const auto& hit : kept) {
        b.add(hit.title + "\n" + py(hit.text, 900), "awsdoc:" + hit.key + hit.title, share);
    }
}

}  // namespace kovari
