// InfraReferences: one answer's view of the knowledge base — name tables, entity linking, searches
// with a per-answer dense-score cache, the reference budget and the reference context per domain.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KovariKit/Answer.hpp"
#include "KovariKit/InfraDomain.hpp"
#include "KovariKit/Rx.hpp"
#include "KovariKnowledge/KnowledgeBase.hpp"

namespace kovari {

// Owned by one answer's task and not shared: `embed_`, `scoreCache_` and `vectorsChanged_` are
// unlocked. The name tables live in the knowledge base's cache (under its lock) and are shared by
// every answer.
class InfraReferences {
public:
    // Embeds one query text into a unit vector. Throws Cancelled when the answer is cancelled;
    // any other exception switches dense retrieval off for the rest of the answer.
    using Embed = std::function<std::vector<float>(const std::string&, std::stop_token)>;

    static constexpr std::int64_t defaultBudget = 9000;
    // Candidates per ranking in every search.
    static constexpr std::int64_t candidates = 150;

    struct Names {
        std::vector<std::string> awsCommands;
        std::set<std::string> awsCommandSet;
        std::vector<std::string> tf;
        std::set<std::string> tfSet;
        std::map<std::string, std::set<std::string>> k8sKind;  // lower-cased kind word → names
    };

    struct CicdNames {
        std::map<std::string, std::string> ghAction;  // lower-cased name → name
        std::vector<std::string> cmd;
        std::set<std::string> cmdSet;
        std::set<std::string> dockerfileInstruction;
    };

    using Services = std::vector<std::pair<std::string, std::string>>;  // (alias, service)

    // The parts of one reference text within a budget of Unicode scalars, with their sources.
    class Budget {
    public:
        explicit Budget(std::int64_t limit) : limit_(limit) {}
        // Refused when the text is absent or empty, the key was used, or used + count would
        // exceed limit × share; an accepted part costs count + 2 (its joint).
        bool add(const std::optional<std::string>& text, const std::optional<std::string>& key,
                 double share);

        const std::vector<std::string>& parts() const { return parts_; }
        std::int64_t used() const { return used_; }
        std::int64_t limit() const { return limit_; }
        const std::set<std::string>& keys() const { return keys_; }
        const std::vector<std::string>& keyOrder() const { return keyOrder_; }
        const std::vector<Source>& sources() const { return sources_; }
        const std::string& section() const { return section_; }

    private:
        std::vector<std::string> parts_;
        std::int64_t used_ = 0;
        std::int64_t limit_;
        std::set<std::string> keys_;
        std::vector<std::string> keyOrder_;
        std::vector<Source> sources_;
        std::string section_;
    };

    struct Context {
        std::string text;
        std::vector<Source> sources;
        bool operator==(const Context&) const = default;
    };

    // Keeps `embed` only when the knowledge base has vectors and INFRA_NO_DENSE is not "1". Every
    // search of this instance scans the matrix the base used at its construction.
    InfraReferences(std::shared_ptr<KnowledgeBase> kb, Embed embed = {});

    // Fills the four name tables of `kb` in advance.
    static void warmUp(const std::shared_ptr<KnowledgeBase>& kb);

    const KnowledgeBase& kb() const { return *kb_; }
    bool hasEmbed() const { return static_cast<bool>(embed_); }
    // Whether a scan found the vector file changed; dense search is off for the rest of this
    // instance's searches.
    bool vectorsChanged() const { return vectorsChanged_; }

    // --- Name tables (cached in the knowledge base) ---
    std::shared_ptr<const Names> names() const;
    std::shared_ptr<const Services> services() const;
    std::shared_ptr<const CicdNames> cicdNames() const;
    std::shared_ptr<const std::vector<std::string>> crds() const;

    // --- Retrieval ---
    // The hits of `q` in one domain; embeds `q` at most once per instance. Throws Cancelled.
    std::vector<KBHit> search(const std::string& q, std::int64_t k, const std::string& domain,
                              const std::vector<std::string>& kinds,
                              const std::optional<std::string>& version,
                              const std::optional<std::string>& keyPrefix, std::stop_token stop);

    // Sources for display: "[Section] rest" titles become (Section, rest); one per title.
    static std::vector<Source> displaySources(const std::vector<Source>& sources);

    // --- Entity linking (never throws) ---
    std::vector<std::string> linkAws(const std::string& raw) const;
    std::vector<std::string> detectServices(const std::string& q) const;
    std::vector<std::string> linkK8s(const std::string& kind) const;
    std::vector<std::pair<std::string, std::string>> linkCicd(const std::string& raw) const;
    std::vector<std::string> allowedValues(const std::string& resource,
                                           const std::string& schemaText) const;
    std::vector<std::string> crdKinds(const std::vector<std::string>& kinds) const;
    std::vector<std::string> crdNamed(const std::string& q) const;
    std::vector<std::string> linkTf(const std::string& name) const;

    // --- Rules and question gates ---
    static const std::string& rule(InfraDomain domain);
    static const Rx& eksQ();
    static const Rx& tfModuleQ();
    static const Rx& tfLanguage();
    static const Rx& ghaQ();
    static const Rx& ghQ();
    static const Rx& dockerfileQ();
    static const Rx& composeQ();
    static const Rx& dockerCliQ();
    static const Rx& optionSplit();
    static const Rx& actionRef();
    static const Rx& ghOrDocker();
    static const std::vector<std::pair<Rx, std::string>>& actionHints();

    // --- The reference context ---
    // The reference text and its sources for one question; throws Cancelled (and then returns
    // nothing at all).
    Context context(const std::string& q, InfraDomain domain,
                    const std::optional<std::string>& plan, std::int64_t budget,
                    std::stop_token stop = {});
    // EKS passages when the question is about EKS.
    void eksExtra(Budget& b, const std::string& q, const std::vector<std::string>& kinds,
                  std::int64_t k, double share, std::stop_token stop);
    // Korean AWS documents whose similarity reaches `minSim`, under "[AWS 문서]".
    void awsDocs(Budget& b, const std::string& q, std::int64_t k, double share, double minSim,
                 std::stop_token stop);

    // A Korean hint for an AWS CLI command the CLI rejected: similar real commands, or the
    // command's real options. Empty, or beginning with a space.
    std::string awsHint(const std::vector<std::string>& words) const;

    // For tests: how many query texts hold dense scores (or their absence).
    std::size_t scoreCacheSize() const { return scoreCache_.size(); }

private:
    void terraformContext(Budget& b, const std::string& q, const std::vector<std::string>& planned,
                          std::stop_token stop);
    void k8sContext(Budget& b, const std::string& q, const std::vector<std::string>& planned,
                    std::stop_token stop);
    void awscliContext(Budget& b, const std::string& q, const std::vector<std::string>& planned,
                       std::stop_token stop);
    void cicdContext(Budget& b, const std::string& q, const std::vector<std::string>& planned,
                     std::stop_token stop);
    void terraformExample(Budget& b, const std::string& name) const;
    const std::optional<std::vector<float>>& denseScores(const std::string& q,
                                                         std::stop_token stop);

    std::shared_ptr<KnowledgeBase> kb_;
    std::shared_ptr<const VectorIndex> vectors_;
    Embed embed_;
    bool vectorsChanged_ = false;
    std::unordered_map<std::string, std::optional<std::vector<float>>> scoreCache_;
    // The full-text rankings of this answer's queries, shared by its searches.
    KnowledgeBase::TextRankings rankings_;
};

}  // namespace kovari
