// The AWS CLI steps of the reference context: linked commands, service and general command
// searches, examples, EKS and AWS documents.
#include <algorithm>

#include "KovariKit/Text.hpp"
#include "KovariKnowledge/InfraReferences.hpp"

namespace kovari {

void InfraReferences::awscliContext(Budget& b, const std::string& q,
                                    const std::vector<std::string>& planned, std::stop_token stop) {
    std::vector<std::string> linked;
    for (const auto& name : planned) {
        const auto commands = linkAws(name);
        linked.insert(linked.end(), commands.begin(), commands.end());
    }
    b.add("[명령]", std::nullopt, 1.0);
    for (const auto& command : linked) {
        const auto reference = kb_->chunk("aws_command", command);
        // A linked command without a stored chunk is still passed on, with none as its text.
        b.add(reference ? std::optional(py(*reference, 900)) : std::nullopt, command, 0.45);
    }

    auto services = detectServices(q);
    // Services named in the question win. Otherwise they are taken from the linked commands: "aws
    // s3 ls" contributes its second word, s3.
    if (services.empty()) {
        std::set<std::string> fromLinked;  // code-point (pyLess) order, repeats removed
        for (const auto& command : linked) {
            const auto words = pyWords(command);
            if (words.size() >= 2) fromLinked.insert(words[1]);
        }
        services.assign(fromLinked.begin(), fromLinked.end());
    }
    std::vector<KBHit> hits;
    // At most two services get their own search. The trailing space closes the service name, since
    // "aws s3 " is not the start of "aws s3api ".
    for (std::size_t i = 0; i < services.size() && i < 2; ++i) {
        auto found =
            search(q, 5, "awscli", {"aws_command"}, std::nullopt, "aws " + services[i] + " ", stop);
        hits.insert(hits.end(), found.begin(), found.end());
    }
    auto general = search(q, 5, "awscli", {"aws_command"}, std::nullopt, std::nullopt, stop);
    // Hits of the service searches stay ahead of the general ones, an order that also decides
    // which examples are tried below.
    hits.insert(hits.end(), general.begin(), general.end());
    for (const auto& hit : hits) b.add(py(hit.text, 600), hit.key, 0.75);

    b.add("[예제]", std::nullopt, 1.0);
    std::vector<std::string> exampleNames = linked;
    for (const auto& hit : hits) exampleNames.push_back(hit.key);
    // Linked commands come first, so they take the four places before search hits do: with three
    // linked commands only one hit is left.
    if (exampleNames.size() > 4) exampleNames.resize(4);
    for (const auto& name : exampleNames) {
        const auto example = kb_->chunk("aws_example", name);
        std::optional<std::string> text;
        // A missing or empty example leaves the text none. The "ex:" prefix keeps its budget key
        // apart from that of the command's own chunk above.
        if (example && !example->empty()) text = "(" + name + ")\n" + py(*example, 900);
        b.add(text, "ex:" + name, 1.0);
    }

    if (eksQ().search(q)) {
        b.add("[EKS 문서]", std::nullopt, 1.0);
        eksExtra(b, q, {"eks_guide"}, 2, 0.97, stop);
    }
    awsDocs(b, q, 2, 1.0, 0.5, stop);
}

}  // namespace kovari
