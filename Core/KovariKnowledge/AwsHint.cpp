// The AWS CLI option hint of InfraReferences: real commands or real options for a rejected command.
#include "KovariKit/OrderedJSON.hpp"
#include "KovariKit/Text.hpp"
#include "KovariKnowledge/InfraReferences.hpp"

namespace kovari {

namespace {

// Written without leading dashes, because awsHint compares the stored names before it puts "--" in
// front.
const std::set<std::string>& hiddenOptions() {
    static const std::set<std::string> hidden = {"cli-input-json", "cli-input-yaml",
                                                 "generate-cli-skeleton"};
    return hidden;
}

const Rx& spaces() {
    static const Rx pattern(R"(\s+)");
    return pattern;
}

// The string elements of a list, or the member names of an object, in order.
std::vector<std::string> optionNames(const OrderedJSON* options) {
    std::vector<std::string> names;
    // The result of find("options") is passed in directly, so null stands for data without that
    // member and gives an empty list.
    if (options == nullptr) return names;
    if (options->kind() == OrderedJSON::Kind::object) {
        for (const auto& member : options->pairs()) names.push_back(member.first);
    } else {
        for (const auto& element : options->elements()) {
            if (auto name = element.string()) names.push_back(*name);
        }
    }
    return names;
}

}  // namespace

// Asks linkAws about the command part of the words and answers in one of three ways: an empty
// string when nothing is linked, a list of similar commands when the first link differs from the
// command, and the options of the command when it matches.
std::string InfraReferences::awsHint(const std::vector<std::string>& words) const {
    std::vector<std::string> asked;
    // The limit counts words before the dash filter: "aws ec2 --foo describe-instances x" is asked
    // as "aws ec2 describe-instances".
    for (std::size_t i = 0; i < words.size() && i < 4; ++i) {
        if (!words[i].starts_with("-")) asked.push_back(words[i]);
    }
    const std::string command = joined(asked, " ");
    const auto linked = linkAws(command);
    if (linked.empty()) return "";
    // Runs of whitespace are reduced to one space first, so spacing alone does not make a real
    // command look like a different one.
    if (linked.front() != spaces().sub(command, " ")) {
        return " 비슷한 실제 명령: " + joined(linked, ", ");
    }
    std::optional<SQLiteDB::Row> row;
    try {
        row = kb_->db().first("select data from entities where type='aws_command' and name=?",
                              {linked.front()});
    } catch (const SQLiteDB::Failure&) {
        // The hint is optional text, so a failed query gives no hint and does not throw to the
        // caller.
        return "";
    }
    if (!row || row->empty()) return "";
    const auto data = OrderedJSON::parse((*row)[0].asText());
    if (!data) return "";
    std::vector<std::string> options;
    for (const auto& name : optionNames(data->find("options"))) {
        // Hidden options do not use up the limit of 30; names after the thirtieth shown are left
        // out.
        if (hiddenOptions().count(name) == 0 && options.size() < 30) options.push_back("--" + name);
    }
    std::vector<std::string> required;
    // Required options are listed without the limit or the hidden filter. If the member is absent
    // or not an array, the text says 없음.
    if (const auto* list = data->find("required");
        list && list->kind() == OrderedJSON::Kind::array) {
        for (const auto& element : list->elements()) {
            if (auto name = element.string()) required.push_back("--" + *name);
        }
    }
    return " 이 명령의 실제 옵션: " + joined(options, ", ") +
           " (필수: " + (required.empty() ? std::string("없음") : joined(required, ", ")) + ")";
}

}  // namespace kovari
