// The Kubernetes steps of the reference context: kind schemas, custom resources, eksctl schemas,
// schema search, documents, EKS and AWS documents.
#include <algorithm>

#include "KovariKit/OrderedJSON.hpp"
#include "KovariKit/Text.hpp"
#include "KovariKnowledge/InfraReferences.hpp"

namespace kovari {

namespace {

struct EksctlRow {
    const char* name;
    // The number handed to py with this row's schema text, so each object has its own limit: 2600
    // for ClusterConfig, 600 for AccessConfig.
    std::int64_t cut;
};

// Rows are added to the budget in this order.
constexpr EksctlRow eksctlTable[] = {{"ClusterConfig", 2600},
                                     {"ClusterMeta", 900},
                                     {"ManagedNodeGroup", 2200},
                                     {"AccessConfig", 600},
                                     {"Addon", 900}};

// The entity query in k8sContext spells the same version inside its SQL, and the Kubernetes rule
// text names it too, so the three must change together.
const std::string k8sVersion = "1.34";

// The "schema" member (the first of that name) when it is a JSON string.
std::optional<std::string> schemaName(const std::string& data) {
    const auto parsed = OrderedJSON::parse(data);
    if (!parsed) return std::nullopt;
    const auto* schema = parsed->find("schema");
    return schema ? schema->string() : std::nullopt;
}

}  // namespace

// Kinds linked from the plan get their schemas first; kinds the question names join the list only
// afterwards, so they reach the custom resource step but not the schema lookup. The schema search
// and the document search run for every question, even with an empty plan.
void InfraReferences::k8sContext(Budget& b, const std::string& q,
                                 const std::vector<std::string>& planned, std::stop_token stop) {
    std::vector<std::string> kinds;
    for (const auto& name : planned) {
        const auto linked = linkK8s(name);
        kinds.insert(kinds.end(), linked.begin(), linked.end());
    }
    b.add("[스키마]", std::nullopt, 1.0);

    for (const auto& gvk : kinds) {
        for (const auto& data : kb_->strings(
                 "select data from entities where type='k8s_kind' and name=? and version='1.34'",
                 {gvk})) {
            const auto shortName = schemaName(data);
            if (!shortName) continue;
            // The object and its Spec are separate chunks: a schema named Deployment is looked up
            // as Deployment and DeploymentSpec. A chunk that is not found is passed on as empty
            // text.
            b.add(py(kb_->chunk("k8s_schema", *shortName, k8sVersion).value_or(""), 1200),
                  *shortName, 0.55);
            b.add(py(kb_->chunk("k8s_schema", *shortName + "Spec", k8sVersion).value_or(""), 1800),
                  *shortName + "Spec", 0.55);
        }
    }

    for (const auto& named : crdNamed(q)) {
        if (std::find(kinds.begin(), kinds.end(), named) == kinds.end()) kinds.push_back(named);
    }

    for (const auto& gvk : crdKinds(kinds)) {
        const auto top = kb_->chunks("eks_crd", gvk, 1);
        std::vector<std::string> texts = top;
        for (const auto& hit : search(q, 3, "eks", {"eks_crd"}, std::nullopt, gvk, stop)) {
            // The search can return the chunk already taken by key; skipping it lets the next hit
            // fill the second place.
            if (std::find(top.begin(), top.end(), hit.text) != top.end()) continue;
            texts.push_back(hit.text);
            break;  // only the best other hit
        }
        // When the lookup by key found nothing, the search hit stands first and gets the larger
        // limit, 4200 instead of 1800.
        for (std::size_t i = 0; i < texts.size() && i < 2; ++i) {
            b.add(py(texts[i], i == 0 ? 4200 : 1800), "crd:" + texts[i], 0.66);
        }
    }

    static const Rx eksctlQ = Rx::i("eksctl|ClusterConfig");
    if (eksctlQ.search(q)) {
        for (const auto& row : eksctlTable) {
            b.add(py(kb_->chunk("eksctl_schema", row.name).value_or(""), row.cut),
                  std::string("eksctl:") + row.name, 0.62);
        }
    }

    for (const auto& hit : search(q, 3, "k8s", {"k8s_schema"}, k8sVersion, std::nullopt, stop)) {
        b.add(py(hit.text, 1400), hit.key, 0.65);
    }

    b.add("[문서]", std::nullopt, 1.0);
    eksExtra(b, q, {"eks_doc"}, 3, 0.85, stop);
    for (const auto& hit : search(q, 3, "k8s", {"k8s_doc"}, std::nullopt, std::nullopt, stop)) {
        b.add(hit.title + "\n" + py(hit.text, 1000), hit.key, 1.0);
    }
    // With one document wanted, awsDocs asks the search for three hits and keeps the first whose
    // similarity is at least 0.5.
    if (eksQ().search(q)) awsDocs(b, q, 1, 1.0, 0.5, stop);
}

}  // namespace kovari
