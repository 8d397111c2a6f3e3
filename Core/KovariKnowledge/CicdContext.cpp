// The CI/CD steps of the reference context: workflow and Compose syntax, actions, gh and docker
// commands, the Dockerfile reference, examples and documents, AWS documents.
#include <algorithm>
#include <set>

#include "KovariKit/Text.hpp"
#include "KovariKnowledge/InfraReferences.hpp"

namespace kovari {

namespace {

using Link = std::pair<std::string, std::string>;  // (kind label, name)

std::string cut(const std::string& text, std::int64_t n) {
    return py(text, n);
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The chunks this context holds, known by kind and key: the same chunk reached by a fixed lookup
// and again by a search (under another budget key) is offered once.
class OfferedChunks {
public:
    explicit OfferedChunks(InfraReferences::Budget& budget) : budget_(budget) {}
    void add(const std::string& kind, const std::string& key, const std::string& text,
             const std::string& budgetKey, double share) {
        // The newline keeps kind and key apart, so that ("a", "bc") and ("ab", "c") do not form
        // the same id.
        std::string id = kind + '\n' + key;
        if (held_.contains(id)) return;
        // Remembered only if the budget took the text. A refused chunk can be offered again by a
        // later step under another key.
        if (budget_.add(text, budgetKey, share)) held_.insert(std::move(id));
    }

private:
    InfraReferences::Budget& budget_;
    std::set<std::string> held_;
};

}  // namespace

// Collects links from the plan and the hints, derives five flags from the question, then adds the
// sections whose flags are set in a fixed order. In the action, command and Dockerfile sections
// the linked entries go in ahead of the search hits. The syntax and Dockerfile sections share
// `chunks` to avoid repeats; the others write straight to the budget.
void InfraReferences::cicdContext(Budget& b, const std::string& q,
                                  const std::vector<std::string>& planned, std::stop_token stop) {
    const auto none = std::nullopt;
    const std::string domain = "cicd";
    OfferedChunks chunks(b);

    // 1-2. Links from the plan, then the actions the question hints at.
    std::vector<Link> linked;
    for (const auto& name : planned) {
        const auto links = linkCicd(name);
        linked.insert(linked.end(), links.begin(), links.end());
    }
    if (ghaQ().search(q)) {
        // Holds the linked names of every kind. An action already linked by the plan is not added
        // again, nor is one that two hint patterns share, as each addition is recorded here.
        std::set<std::string> have;
        for (const auto& link : linked) have.insert(link.second);
        const auto actions = cicdNames();
        for (const auto& [pattern, action] : actionHints()) {
            if (!pattern.search(q) || have.count(action) != 0) continue;
            // The lookup uses the lowercase name, while the link keeps the spelling of the hint.
            // Hinted actions absent from the known names are dropped.
            if (actions->ghAction.count(lowercased(action)) == 0) continue;
            linked.emplace_back("gha_action", action);
            have.insert(action);
        }
    }

    // 3. Flags; a question no gate recognises is treated as a workflow and Dockerfile question.
    bool gha = ghaQ().search(q);
    const bool gh = ghQ().search(q);
    bool dfile = dockerfileQ().search(q);
    const bool comp = composeQ().search(q);
    // A docker command linked from the plan sets this flag even when the question does not match,
    // and so also prevents the fallback below.
    const bool dcli = dockerCliQ().search(q) ||
                      std::any_of(linked.begin(), linked.end(),
                                  [](const Link& link) { return link.first == "docker_command"; });
    if (!gha && !gh && !dfile && !comp && !dcli) gha = dfile = true;

    // 4. Workflow syntax.
    if (gha) {
        b.add("[문법]", none, 1.0);
        if (Rx::i("oidc|aws|ecr|id-token|권한|permission").search(q)) {
            // Offered before the searches, so if the budget takes it, a later hit with the key
            // "permissions" is skipped although its budget key also carries the title.
            chunks.add("gha_syntax", "permissions",
                       cut(kb_->chunk("gha_syntax", "permissions").value_or(""), 1100),
                       "syn:permissions", 0.2);
        }
        if (Rx::i("매트릭스|matrix").search(q)) {
            // The query is fixed text and not the question, so the result does not depend on the
            // language or wording used to ask about a matrix.
            for (const auto& hit :
                 search("strategy matrix include exclude fail-fast", 1, domain, {"gha_syntax"},
                        none, std::string("jobs.<job_id>"), stop)) {
                chunks.add(hit.kind, hit.key, cut(hit.text, 1300), "syn:" + hit.key + hit.title,
                           0.3);
            }
        }
        // Four hits are fetched but two at most are offered, which leaves room to skip "on[]":
        // from on[], A, B, C the hits A and B are used. A hit counts even if `chunks` already
        // holds it.
        int offered = 0;
        for (const auto& hit : search(q, 4, domain, {"gha_syntax"}, none, none, stop)) {
            if (hit.key == "on[]" || offered == 2) continue;
            ++offered;
            chunks.add(hit.kind, hit.key, cut(hit.text, 1300), "syn:" + hit.key + hit.title, 0.3);
        }
    }

    // 5. Compose syntax.
    if (comp) {
        b.add("[Compose 문법]", none, 1.0);
        for (const auto& hit : search(q, 3, domain, {"compose_syntax"}, none, none, stop)) {
            // The title is part of the key, so sections that share a key but differ in title
            // remain separate entries.
            b.add(cut(hit.text, 2200), "comp:" + hit.key + hit.title, 0.45);
        }
    }

    // 6. Actions.
    std::vector<std::string> acts;
    for (const auto& link : linked) {
        if (link.first == "gha_action") acts.push_back(link.second);
    }
    if (gha || !acts.empty()) {
        // Hits are compared with the linked and hinted actions only, not with one another, hence
        // the copy taken before acts grows.
        const auto before = acts;
        for (const auto& hit : search(q, 4, domain, {"gha_action"}, none, none, stop)) {
            if (!contains(before, hit.key)) acts.push_back(hit.key);
        }
        b.add("[액션]", none, 1.0);
        // Linked and hinted actions fill the six places first: with four of them, at most two
        // search hits are shown.
        for (std::size_t i = 0; i < acts.size() && i < 6; ++i) {
            b.add(cut(kb_->chunk("gha_action", acts[i]).value_or(""), 1100), "act:" + acts[i],
                  0.72);
        }
        // Documents are looked up for the first two actions only, with the action name narrowing
        // the search, whether or not the budget took their chunks above.
        for (std::size_t i = 0; i < acts.size() && i < 2; ++i) {
            for (const auto& hit : search(q, 1, domain, {"gha_action_doc"}, none, acts[i], stop)) {
                b.add(hit.title + "\n" + cut(hit.text, 800), "actdoc:" + hit.key + hit.title, 0.76);
            }
        }
    }

    // 7. Commands.
    std::vector<Link> cmds;
    for (const auto& link : linked) {
        if (link.first == "gh_command" || link.first == "docker_command") cmds.push_back(link);
    }
    std::vector<std::string> kinds;
    if (gh) kinds.push_back("gh_command");
    // A Compose question searches the docker commands too, even when the docker CLI flag is off.
    if (dcli || comp) kinds.push_back("docker_command");
    // Commands linked by the plan open this section on their own; without a flag there is no
    // search, only their chunks.
    if (!cmds.empty() || !kinds.empty()) {
        b.add("[명령]", none, 1.0);
        for (const auto& [kind, name] : cmds) {
            b.add(cut(kb_->chunk(kind, name).value_or(""), 1400), "cmd:" + name, 0.8);
        }
        if (!kinds.empty()) {
            for (const auto& hit : search(q, 3, domain, kinds, none, none, stop)) {
                // Uses the same key form as the linked commands above, so a command reached both
                // ways arrives at the budget under one key.
                b.add(cut(hit.text, 1100), "cmd:" + hit.key, 0.8);
            }
        }
    }

    // 8. Dockerfile reference.
    if (dfile) {
        b.add("[Dockerfile]", none, 1.0);
        // Linked references count only when the Dockerfile flag is set. Those the budget accepts
        // are then skipped among the hits below, since both go through `chunks` with the same kind
        // and key.
        for (const auto& [kind, name] : linked) {
            if (kind != "dockerfile_ref") continue;
            chunks.add("dockerfile_ref", name,
                       "Dockerfile 레퍼런스 — " + name + "\n" +
                           cut(kb_->chunk("dockerfile_ref", name).value_or(""), 1300),
                       "df:" + name, 0.84);
        }
        for (const auto& hit : search(q, 3, domain, {"dockerfile_ref"}, none, none, stop)) {
            chunks.add(hit.kind, hit.key, hit.title + "\n" + cut(hit.text, 1200),
                       "df:" + hit.key + hit.title, 0.86);
        }
    }

    // 9. Examples and documents.
    b.add("[예제·문서]", none, 1.0);
    if (gha) {
        for (const auto& hit : search(q, 1, domain, {"gha_example"}, none, none, stop)) {
            b.add(hit.title + "\n" + cut(hit.text, 1400), "ex:" + hit.key, 0.88);
        }
    }
    // Never empty at the search: after the fallback at least one of the five flags is set, and
    // each of them adds a kind. The fallback itself gives gha_doc and docker_doc.
    std::vector<std::string> docs;
    if (gha) docs.push_back("gha_doc");
    if (gh) docs.push_back("gh_doc");
    if (dcli || dfile || comp) docs.push_back("docker_doc");
    for (const auto& hit : search(q, 3, domain, docs, none, none, stop)) {
        b.add(hit.title + "\n" + cut(hit.text, 1100), "doc:" + hit.key + hit.title, 1.0);
    }

    // 10. AWS documents.
    if (Rx::i(R"(\baws\b|ecr|ecs|lightsail|oidc)").search(q)) awsDocs(b, q, 1, 1.0, 0.5, stop);
}

}  // namespace kovari
