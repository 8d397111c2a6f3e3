// The Terraform steps of the reference context: schemas, allowed values, examples, module inputs,
// related CLI commands, guides, EKS documents, house notes and AWS documents.
#include "KovariKit/Text.hpp"
#include "KovariKnowledge/InfraReferences.hpp"

namespace kovari {

namespace {

std::string hitBlock(const KBHit& hit, std::int64_t cut) {
    return hit.title + "\n" + py(hit.text, cut);
}

}  // namespace

// Takes the matching chunk with the lowest id and adds at most one example. The "doc:" prefix
// keeps its key apart from the schema's, which is the bare name.
void InfraReferences::terraformExample(Budget& b, const std::string& name) const {
    std::vector<SQLiteDB::Row> rows;
    try {
        rows = kb_->db().rows(
            "select title, text from chunks where kind='tf_doc' and key=? and title like "
            "'%Example Usage%' order by id limit 1",
            {name});
    } catch (const SQLiteDB::Failure&) {
        return;  // counts as no example
    }
    if (rows.empty() || rows.front().size() < 2) return;
    b.add(rows.front()[0].asText() + "\n" + py(rows.front()[1].asText(), 1300), "doc:" + name, 0.8);
}

// Offers sections to the budget in a fixed order. The first step has three branches: names linked
// from the plan, a question about the language itself, or a schema search. The steps after it run
// whichever branch was taken, subject to their own conditions.
void InfraReferences::terraformContext(Budget& b, const std::string& q,
                                       const std::vector<std::string>& planned,
                                       std::stop_token stop) {
    const std::vector<std::string> terraformSchema = {"tf_schema"};
    std::vector<std::string> linked;
    // One planned name may link to several names or to none; repeats are kept, in plan order.
    for (const auto& name : planned) {
        const auto names = linkTf(name);
        linked.insert(linked.end(), names.begin(), names.end());
    }
    bool languageOnly = false;
    const bool eks = eksQ().search(q);
    const bool module = tfModuleQ().search(q);
    if (!linked.empty()) {
        b.add("[스키마]", std::nullopt, 1.0);
        for (const auto& name : linked) {
            // A name without a schema chunk goes on with an empty schema, so the allowed values
            // are still looked up.
            const std::string schema = kb_->chunk("tf_schema", name).value_or("");
            b.add(py(schema, 1800), name, 0.5);
            const auto values = allowedValues(name, schema);
            if (!values.empty()) {
                std::vector<std::string> cut;
                for (const auto& line : values) cut.push_back(py(line, 700));
                b.add("[" + name + " 허용 값 (AWS API 기준)]\n" + joined(cut, "\n"), "enum:" + name,
                      0.6);
            }
        }
        b.add("[문서 예시]", std::nullopt, 1.0);
        // Every linked name gets its schema, but only the first two are tried for an example: five
        // names give five schemas and at most two examples.
        for (std::size_t i = 0; i < linked.size() && i < 2; ++i) terraformExample(b, linked[i]);
    } else if (tfLanguage().search(q)) {
        languageOnly = true;
    } else {
        b.add("[스키마]", std::nullopt, 1.0);
        // The search narrowed to "aws_eks_" goes first, so its schemas reach the budget before the
        // general hits. A schema found by both is offered twice under the same key.
        if (eks && !module) {
            for (const auto& hit : search(q, 2, "terraform", terraformSchema, std::nullopt,
                                          std::string("aws_eks_"), stop)) {
                b.add(py(hit.text, 1500), hit.key, 0.5);
            }
        }
        for (const auto& hit :
             search(q, 3, "terraform", terraformSchema, std::nullopt, std::nullopt, stop)) {
            b.add(py(hit.text, 1500), hit.key, 0.5);
        }
        b.add("[문서 예시]", std::nullopt, 1.0);
        // Examples follow the keys the budget reports, not the raw hits; a key with no matching
        // document adds nothing.
        const auto accepted = b.keyOrder();
        for (std::size_t i = 0; i < accepted.size() && i < 2; ++i) terraformExample(b, accepted[i]);
    }

    if (eks && module) {
        b.add("[모듈 입력]", std::nullopt, 1.0);
        for (const auto& hit : search(q, 3, "eks", {"eks_module"}, std::nullopt,
                                      std::string("terraform-aws-modules/eks/aws"), stop)) {
            // The title is part of the key, so hits that share a key but differ in title stay
            // distinct.
            b.add(hitBlock(hit, 2400), hit.key + hit.title, 0.6);
        }
    }

    std::vector<std::string> cli;
    for (const auto& name : linked) {
        // A pair may be stored in either direction, so both are queried. The union drops repeats
        // within one name, not between names.
        const auto related = kb_->strings(
            "select dst from relations where rel='same_as' and src=? union select src from "
            "relations where rel='same_as' and dst=?",
            {name, name});
        cli.insert(cli.end(), related.begin(), related.end());
    }
    // The limit covers all names together, in order: 5 commands from the first and 4 from the
    // second leave only one of the second's.
    if (cli.size() > 6) cli.resize(6);
    if (!cli.empty()) {
        b.add("[같은 대상을 다루는 AWS CLI 명령] " + joined(cli, ", "), "same_as", 0.9);
    }

    const auto guides = search(q, 2, "terraform", {"tf_guide", "tf_changelog", "tf_change"},
                               std::nullopt, std::nullopt, stop);
    if (!languageOnly) {
        for (const auto& hit : guides) b.add(hitBlock(hit, 800), hit.key, 0.92);
    }

    if (eks) {
        b.add("[EKS 문서]", std::nullopt, 1.0);
        eksExtra(b, q, {"eks_guide"}, 2, 0.97, stop);
    }

    for (const auto& hit : search(q, 1, "house", {"house_tf"}, std::nullopt, std::nullopt, stop)) {
        b.add(hitBlock(hit, 700), hit.key, 1.0);
    }

    awsDocs(b, q, 2, 1.0, 0.5, stop);
}

}  // namespace kovari
