// InfraReferences core: construction, name tables, searches with dense-score cache, Budget,
// displaySources.
#include "KovariKnowledge/InfraReferences.hpp"

#include <cstdlib>

#include "KovariKit/Cancel.hpp"
#include "KovariKit/OrderedJSON.hpp"
#include "KovariKit/Parallel.hpp"
#include "KovariKit/Text.hpp"
#include "System/Environment.hpp"

namespace kovari {

namespace {

// Supports one answer with name tables, searches and reference text taken from the knowledge base.
// The tables are read by SQL and kept in the base's cache, so warming them through one instance
// serves later ones. A search embeds its query while the full-text ranking runs beside it, then
// hands both results to the base for the final hits. The embedder, the score cache and the
// rankings carry over between searches, and losing the embedder leaves the remaining searches on
// full text alone. Accepted texts go through a budget, which also records the sources that are
// later tidied for display.
bool denseOff() {
    return sys::environmentVariable("INFRA_NO_DENSE") == "1";
}

// An insertion-ordered alias map: a repeated alias keeps its place and takes the new service.
void putAlias(InfraReferences::Services& services, const std::string& alias,
              const std::string& service) {
    for (auto& entry : services) {
        if (entry.first == alias) {
            entry.second = service;
            return;
        }
    }
    services.emplace_back(alias, service);
}

// The last word of pyWords, or none.
std::optional<std::string> lastWord(const std::string& text) {
    auto words = pyWords(text);
    if (words.empty()) return std::nullopt;
    return words.back();
}

}  // namespace

// `kb` must not be null: the initialiser list reads its vectors at once, through `kb_`, which is
// declared before `vectors_` and so is already set.
InfraReferences::InfraReferences(std::shared_ptr<KnowledgeBase> kb, Embed embed)
    : kb_(std::move(kb)), vectors_(kb_->vectors()) {
    // A set `embed_` therefore implies a non-null `vectors_`; `denseScores` relies on that when it
    // reads the dimension without a check of its own.
    if (vectors_ && !denseOff()) embed_ = std::move(embed);
}

// The instance is temporary and has no embedder. Its return values are dropped, because what
// matters is the entry each call leaves in the cache of `kb`.
void InfraReferences::warmUp(const std::shared_ptr<KnowledgeBase>& kb) {
    InfraReferences references(kb);
    references.names();
    references.services();
    references.cicdNames();
    references.crds();
}

// --- Name tables

std::shared_ptr<const InfraReferences::Names> InfraReferences::names() const {
    return kb_->cached<Names>("names", [this] {
        Names names;
        try {
            kb_->db().each("select type, name from entities", {}, [&](const SQLiteDB::Row& row) {
                if (row.size() < 2) return;
                const std::string type = row[0].asText();
                const std::string name = row[1].asText();
                if (type == "aws_command") {
                    names.awsCommands.push_back(name);
                } else if (type.starts_with("tf_")) {
                    names.tf.push_back(name);
                } else if (type == "k8s_kind") {
                    // Files the full name under its lower-cased last word: "apps/v1 Deployment"
                    // goes under "deployment". A name without words is filed under its whole
                    // lower-cased self, and several names can share one key.
                    names.k8sKind[lowercased(lastWord(name).value_or(name))].insert(name);
                }
            });
        } catch (const SQLiteDB::Failure&) {
            // What was read before the failure stands.
        }
        // The sets are filled after the read, so they match the vectors even when a failure cut it
        // short. The vectors keep row order and repeats; the sets answer membership.
        names.awsCommandSet.insert(names.awsCommands.begin(), names.awsCommands.end());
        names.tfSet.insert(names.tf.begin(), names.tf.end());
        return names;
    });
}

std::shared_ptr<const InfraReferences::Services> InfraReferences::services() const {
    return kb_->cached<Services>("services", [this] {
        static const Rx strip(R"(\b(Amazon|AWS|Service|Services)\b)");
        static const Rx space(R"(\s+)");
        Services services;
        try {
            kb_->db().each("select name, data from entities where type = 'aws_service'", {},
                           [&](const SQLiteDB::Row& row) {
                               if (row.size() < 2) return;
                               const std::string name = row[0].asText();
                               // The name is its own alias. If an earlier row's full name had
                               // already produced this alias, it now points to this service.
                               putAlias(services, name, name);
                               std::string full;
                               // Data that does not parse, or has no string `full_name`, leaves
                               // `full` empty, and the service is then known by its name alone.
                               if (const auto data = OrderedJSON::parse(row[1].asText())) {
                                   if (const auto* member = data->find("full_name")) {
                                       full = member->string().value_or("");
                                   }
                               }
                               // For a service "s3" with the full name "Amazon Simple Storage
                               // Service", this leaves "Simple Storage", and the alias below
                               // becomes "simplestorage".
                               full = stripWhiteSpace(strip.sub(full, ""));
                               // A full name made only of stripped words, such as "AWS Service",
                               // ends up empty and must not become an alias.
                               if (!full.empty()) {
                                   putAlias(services, space.sub(lowercased(full), ""), name);
                               }
                           });
        } catch (const SQLiteDB::Failure&) {
        }
        return services;
    });
}

std::shared_ptr<const InfraReferences::CicdNames> InfraReferences::cicdNames() const {
    return kb_->cached<CicdNames>("cicd", [this] {
        CicdNames names;
        try {
            kb_->db().each("select type, name from entities where domain='cicd'", {},
                           [&](const SQLiteDB::Row& row) {
                               if (row.size() < 2) return;
                               const std::string type = row[0].asText();
                               const std::string name = row[1].asText();
                               // The schema spells the action type "gha_action"; builds that
                               // follow it must link their actions too.
                               if (type == "gh_action" || type == "gha_action") {
                                   // Names that differ only in case share one key, and the row
                                   // read last supplies the spelling.
                                   names.ghAction[lowercased(name)] = name;
                               } else if (type == "gh_command" || type == "docker_command") {
                                   names.cmd.push_back(name);
                               } else if (type == "dockerfile_instruction") {
                                   names.dockerfileInstruction.insert(name);
                               }
                           });
        } catch (const SQLiteDB::Failure&) {
        }
        names.cmdSet.insert(names.cmd.begin(), names.cmd.end());
        return names;
    });
}

std::shared_ptr<const std::vector<std::string>> InfraReferences::crds() const {
    return kb_->cached<std::vector<std::string>>("crds", [this] {
        // Unlike the other tables, this one is empty after a failed read, since `strings` drops
        // the rows it had collected.
        return kb_->strings("select name from entities where type='k8s_kind' and version='crd'");
    });
}

// --- Retrieval

const std::optional<std::vector<float>>& InfraReferences::denseScores(const std::string& q,
                                                                      std::stop_token stop) {
    // The function returns a reference, so "no scores" needs an object that outlives the call.
    // References into `scoreCache_` also hold, as an unordered_map does not move its elements when
    // it grows.
    static const std::optional<std::vector<float>> none;
    // Tested before the cache: once the embedder is dropped, even a query with cached scores gets
    // none.
    if (!embed_) return none;
    if (auto found = scoreCache_.find(q); found != scoreCache_.end()) return found->second;
    std::vector<float> vector;
    try {
        vector = embed_(q, stop);
    } catch (const Cancelled&) {
        // Cancellation is no embedder failure: nothing is cached and `embed_` stays set.
        throw;
    } catch (...) {
        embed_ = nullptr;  // a failed embedder is not asked again in this answer
        return none;
    }
    std::optional<std::vector<float>> scores;
    // A vector of another width is not scanned. The absence of scores is cached below, so the
    // query is not embedded again, while dense search stays on for other queries.
    if (static_cast<std::int64_t>(vector.size()) == vectors_->dim()) {
        scores = vectors_->scores(vector);
        if (!scores) {
            // The file changed before or during the scan: the rest of the answer goes on without
            // dense search, and a later question opens the file in place again.
            vectorsChanged_ = true;
            embed_ = nullptr;
        }
    }
    return scoreCache_.emplace(q, std::move(scores)).first->second;
}

std::vector<KBHit> InfraReferences::search(const std::string& q, std::int64_t k,
                                           const std::string& domain,
                                           const std::vector<std::string>& kinds,
                                           const std::optional<std::string>& version,
                                           const std::optional<std::string>& keyPrefix,
                                           std::stop_token stop) {
    // The full-text statements of a new query run while the query is embedded and scanned.
    std::optional<parallel::Aside<void>> text;
    // With no embedder, or with scores already cached, there is no embedding to overlap, so no
    // aside is started.
    if (embed_ && scoreCache_.count(q) == 0) {
        text.emplace([&](std::stop_token ended) { kb_->rankText(q, candidates, rankings_, ended); },
                     stop);
    }
    const auto& scores = denseScores(q, stop);  // a throw stops `text` and waits for it
    // The aside writes `rankings_`, so it must have finished before `kb_->search` is given the
    // same object.
    if (text) text->get();
    throwIfCancelled(stop);
    KnowledgeBase::Filter filter;
    filter.domains = std::vector<std::string>{domain};
    filter.kinds = kinds;
    filter.version = version;
    filter.keyPrefix = keyPrefix;
    auto hits = kb_->search(q, k, filter, candidates, scores, &rankings_, stop);
    throwIfCancelled(stop);  // a stopped statement leaves its list empty: no partial hits
    return hits;
}

// --- Budget and sources

bool InfraReferences::Budget::add(const std::optional<std::string>& text,
                                  const std::optional<std::string>& key, double share) {
    // All refusals come before the first change, so a refused part leaves the budget as it was.
    if (!text || text->empty()) return false;
    if (key && keys_.count(*key) != 0) return false;
    const std::int64_t count = pyCount(*text);
    // With a limit of 9000 and a share of 0.5 the bound is 4500. At 4000 used, a text of 500 fits
    // and brings the total to 4502, while one of 501 is refused.
    if (static_cast<double>(used_ + count) > static_cast<double>(limit_) * share) return false;
    parts_.push_back(*text);
    used_ += count + 2;
    if (key) {
        keys_.insert(*key);
        keyOrder_.push_back(*key);
        // The source takes the section current at this moment, so a heading has to be added before
        // the passages that belong to it.
        sources_.push_back(Source{py(firstLine(*text), 120), section_});
    } else if (text->starts_with("[")) {
        // Only a text without a key can open a section: "[EKS] notes" has its bracket at index 4,
        // which gives "EKS". Without a closing bracket the previous section stays.
        if (const auto close = text->find(']'); close != std::string::npos) {
            section_ = text->substr(1, close - 1);
        }
    }
    return true;
}

std::vector<Source> InfraReferences::displaySources(const std::vector<Source>& sources) {
    std::set<std::string> seen;
    std::vector<Source> result;
    for (const auto& source : sources) {
        Source shown = source;
        const auto close = source.title.find(']');
        // "[S3] bucket policy" becomes title "S3" with detail "bucket policy"; a bare "[S3]" keeps
        // the detail it came with. Other titles pass unchanged.
        if (source.title.starts_with("[") && close != std::string::npos) {
            shown.title = source.title.substr(1, close - 1);
            const std::string rest = trimSpacesAndTabs(source.title.substr(close + 1));
            shown.detail = rest.empty() ? source.detail : rest;
        }
        // Compares the rewritten title, so two passages of one section collapse into the first,
        // whose detail is the one shown.
        if (seen.insert(shown.title).second) result.push_back(std::move(shown));
    }
    return result;
}

}  // namespace kovari
