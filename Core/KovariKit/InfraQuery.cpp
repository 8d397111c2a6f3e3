/*
 * Works out which domain a question belongs to and which names an answer will need. guessDomain
 * decides from the question's wording alone and may give none; domainPrompt and planPrompt hold
 * the texts that put the same matters to a model, and domain and parsePlan read the replies. The
 * patterns are static locals, each built on first use and then shared.
 */
#include "KovariKit/InfraQuery.hpp"

#include <algorithm>

#include "KovariKit/OrderedJSON.hpp"
#include "KovariKit/Text.hpp"

namespace kovari {

// The words offered here must stay equal to the InfraDomain texts, since domain() searches the
// reply for those.
const std::string_view InfraQuery::domainPrompt =
    "아래 질문에 답하려면 무엇으로 답해야 하는지 한 단어로만 답해: terraform, k8s(쿠버네티스 "
    "매니페스트·kubectl·eksctl·Helm), awscli(AWS CLI 명령), cicd(GitHub Actions 워크플로·gh "
    "CLI·Dockerfile·Docker Compose·docker 명령). 다른 글은 쓰지 마.\n질문: ";

// Each prompt asks for a JSON array of strings, the form parsePlan tries first, and ends with the
// label that the question follows.
std::string_view InfraQuery::planPrompt(InfraDomain domain) {
    switch (domain) {
        case InfraDomain::terraform:
            return "아래 질문에 답할 때 쓸 Terraform AWS provider 리소스·데이터 소스 타입 이름(예: "
                   "aws_s3_bucket)만 JSON 문자열 배열로 출력해. provider 리소스가 필요 없으면 []. "
                   "다른 글은 쓰지 마.\n질문: ";
        case InfraDomain::k8s:
            return "아래 질문에 답할 때 쓸 Kubernetes 리소스 kind 이름(예: Deployment, NodePool, "
                   "TargetGroupBinding)만 JSON 문자열 배열로 출력해. kubectl 명령만 필요하면 []. "
                   "다른 글은 쓰지 마.\n질문: ";
        case InfraDomain::awscli:
            return "아래 질문에 답할 때 쓸 AWS CLI 명령을 'aws <서비스> <명령>' 형식으로만, JSON "
                   "문자열 배열로 출력해. 다른 글은 쓰지 마.\n질문: ";
        case InfraDomain::cicd:
            return "아래 질문에 답할 때 쓸 것만 JSON 문자열 배열로 출력해: GitHub 액션(owner/repo, "
                   "예: actions/checkout), gh·docker 명령(예: gh pr create, docker buildx build), "
                   "Dockerfile 명령(예: HEALTHCHECK), Compose 키(예: "
                   "services.<service>.healthcheck). 다른 글은 쓰지 마.\n질문: ";
    }
    return {};
}

// Serves twice in guessDomain: its matches are Terraform's count, and a single one is enough to
// rule out the early CI/CD answer.
const Rx& InfraQuery::tf() {
    static const Rx rx(
        R"rx(terraform|테라폼|\bhcl\b|\.tf\b|provider|모듈|module|리소스 블록|aws_[a-z0-9_]+)rx",
        Rx::caseInsensitive);
    return rx;
}

const Rx& InfraQuery::k8() {
    static const Rx rx(
        R"rx(kubectl|매니페스트|manifest|yaml|deployment|ingress|service\b|configmap|helm|eksctl|nodepool|ec2nodeclass|karpenter|targetgroupbinding|storageclass|파드|\bpod\b|디플로이먼트|인그레스|네임스페이스|daemonset|statefulset|cronjob)rx",
        Rx::caseInsensitive);
    return rx;
}

const Rx& InfraQuery::aws() {
    static const Rx rx(R"rx(aws cli|\baws [a-z0-9-]+ [a-z0-9-]+|cli로|cli 명령|명령어|명령을)rx",
                       Rx::caseInsensitive);
    return rx;
}

// The lookaheads after the docker and gh subcommands demand a whole word: "docker image" matches,
// "docker images" does not.
const Rx& InfraQuery::ci() {
    static const Rx rx(
        R"rx(github ?actions|깃허브 ?액션|워크플로|workflow|\.github/|dockerfile|도커 ?파일|docker[ -]?compose|컴포즈|\bdocker (run|build|buildx|push|login|exec|image|container|network|volume|system)(?![a-z0-9_-])|\bgh (pr|run|release|api|repo|workflow)(?![a-z0-9_-])|github cli|멀티 ?스테이지|multi-?stage|buildx|ci/?cd)rx",
        Rx::caseInsensitive);
    return rx;
}

// Lazy, so it stops at the nearest "]", and dotAll lets the array span several lines.
const Rx& InfraQuery::bracket() {
    static const Rx rx(R"rx(\[.*?\])rx", Rx::dotAll);
    return rx;
}

// Case matters here: a capital first letter is what tells a kind such as NodePool from ordinary
// words.
const Rx& InfraQuery::planNames() {
    static const Rx rx(
        R"rx(aws [a-z0-9-]+ [a-z0-9-]+(?: [a-z0-9-]+)?|aws_[a-z0-9_]+|\b[A-Z][A-Za-z]+\b)rx");
    return rx;
}

const Rx& InfraQuery::namedCli() {
    static const Rx rx(
        R"rx((?<![a-z0-9_-])(gh|github|docker|helm|kubectl|eksctl|terraform|aws) ?cli ?(?:로|으로|를|만|명령))rx",
        Rx::caseInsensitive);
    return rx;
}

std::optional<InfraDomain> InfraQuery::cliDomain(std::string_view question) {
    const auto named = namedCli().find(question);
    if (!named) return std::nullopt;
    // The pattern ignores case, so "AWS CLI로" yields "AWS" and has to be lowered before the
    // comparisons.
    const std::string tool = lowercased(named->group(1).value_or(""));
    if (tool == "terraform") return InfraDomain::terraform;
    if (tool == "helm" || tool == "kubectl" || tool == "eksctl") return InfraDomain::k8s;
    if (tool == "aws") return InfraDomain::awscli;
    // What remains of the pattern's tools is gh, github and docker.
    return InfraDomain::cicd;
}

std::optional<InfraDomain> InfraQuery::guessDomain(std::string_view question) {
    // A question that names the CLI to use ("gh CLI로 …") goes to that tool's checks.
    if (const auto named = cliDomain(question)) return named;
    // CI/CD wins only where nothing points at Terraform; it has no count of its own.
    if (ci().search(question) && !tf().search(question)) return InfraDomain::cicd;
    // "terraform module로 ingress" scores 2, 1 and 0, so Terraform wins; "helm provider" scores 1,
    // 1 and 0, a tie that gives no domain.
    const std::pair<std::int64_t, InfraDomain> counts[] = {
        {tf().count(question), InfraDomain::terraform},
        {k8().count(question), InfraDomain::k8s},
        {aws().count(question), InfraDomain::awscli},
    };
    std::int64_t best = 0;
    for (const auto& [count, domain] : counts) best = std::max(best, count);
    if (best == 0) return std::nullopt;
    std::optional<InfraDomain> winner;
    int leaders = 0;
    for (const auto& [count, domain] : counts) {
        // On a tie winner holds the last leader, so it means something only when leaders is 1.
        if (count == best) ++leaders, winner = domain;
    }
    return leaders == 1 ? winner : std::nullopt;
}

InfraDomain InfraQuery::domain(std::string_view reply) {
    const std::string lower = lowercased(reply);
    // The order of all() decides, not the position in the reply: one that names k8s and then
    // terraform gives terraform. A reply naming no domain falls back to terraform as well.
    for (const InfraDomain candidate : InfraDomain::all()) {
        if (lower.find(candidate.text()) != std::string::npos) return candidate;
    }
    return InfraDomain::terraform;
}

// Gives at most maxNames names in reply order, and none when the reply has no bracketed part.
std::vector<std::string> InfraQuery::parsePlan(std::string_view reply) {
    constexpr std::size_t maxNames = 6;
    const auto bracketed = bracket().first(reply);
    if (!bracketed) return {};
    std::vector<std::string> names;
    // A valid array is final even when empty: "[]" means no names and does not reach the pattern
    // search below.
    if (const auto parsed = OrderedJSON::parse(*bracketed);
        parsed && parsed->kind() == OrderedJSON::Kind::array) {
        for (const OrderedJSON& element : parsed->elements()) {
            if (names.size() == maxNames) break;
            names.push_back(stripWhiteSpace(element.pythonString()));
        }
        return names;
    }
    // Rescues a list that is not valid JSON: "[Deployment, NodePool]" lacks quotes but still gives
    // both names. A nested array lands here too, being cut at its first "]".
    names = planNames().findAll(*bracketed);
    if (names.size() > maxNames) names.resize(maxNames);
    return names;
}

}  // namespace kovari
