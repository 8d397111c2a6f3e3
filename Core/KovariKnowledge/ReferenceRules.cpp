// The reference rules per domain, the question gates and the fixed name patterns of
// InfraReferences.
#include "KovariKnowledge/InfraReferences.hpp"

namespace kovari {

// The texts are static locals, built on the first call and kept until the program ends, so the
// returned reference stays valid.
const std::string& InfraReferences::rule(InfraDomain domain) {
    static const std::string terraform =
        "아래 [스키마]는 hashicorp/aws 6.68.0의 실제 인수 목록이다. '사용 중단' 인수는 쓰지 말고, "
        "없는 인수는 만들지 않는다. '쓰기 전용' 인수는 값이 state에 저장되지 않는다.";
    // The bracketed name is the heading k8sContext adds before its schemas; renaming one without
    // the other leaves the rule pointing at nothing.
    static const std::string k8s =
        "아래 [스키마]는 Kubernetes 1.34 OpenAPI와 설치된 CRD(Karpenter v1, AWS Load Balancer "
        "Controller, eksctl)의 실제 필드다. apiVersion, 필드 이름, 허용 값은 여기에 맞춘다.";
    static const std::string awscli =
        "아래 [명령]은 설치된 AWS CLI v2에서 뽑은 실제 명령과 옵션이다. 여기 없는 명령·옵션 "
        "이름은 존재하지 않을 수 있으니 이 이름을 그대로 쓴다.";
    static const std::string cicd =
        "아래 [문법]은 GitHub Actions 워크플로·Compose 스키마의 실제 키, [액션]은 각 액션의 실제 "
        "입력(with)과 최신 버전, [명령]은 설치된 gh·docker CLI의 실제 명령과 옵션, [Dockerfile]은 "
        "공식 레퍼런스다. 여기 없는 키·입력·옵션은 만들지 말고, 액션은 여기 적힌 메이저 "
        "버전(@vN)을 쓴다. AWS 인증은 저장된 키 대신 OIDC(id-token: write, role-to-assume)를 "
        "쓴다. Compose 파일에는 사용 중단된 최상위 version 키를 쓰지 않는다.";
    switch (domain.value()) {
        case InfraDomain::terraform:
            return terraform;
        case InfraDomain::k8s:
            return k8s;
        case InfraDomain::awscli:
            return awscli;
        case InfraDomain::cicd:
            // Leaves the switch for the return below it, which also gives the function a result on
            // every path.
            break;
    }
    return cicd;
}

// Decides whether eksExtra adds anything and whether k8sContext asks for AWS documents. The word
// boundaries keep the bare eks from matching inside longer words, so eksctl has its own
// alternative.
const Rx& InfraReferences::eksQ() {
    static const Rx pattern = Rx::i(
        R"(\beks\b|eksctl|karpenter|nodepool|ec2nodeclass|irsa|pod ?identity|파드 ?아이덴티티|access ?entr|액세스 ?항목|load ?balancer ?controller|targetgroupbinding|alb\.ingress|auto ?mode|노드 ?그룹|node ?group|nodegroup|애드온|add-?on|vpc-cni|ebs\.csi|ebs csi|coredns|kube-proxy|terraform-aws-modules/eks)");
    return pattern;
}

const Rx& InfraReferences::tfModuleQ() {
    // The boundaries make the English word match only when it stands alone: submodule and modules
    // do not match it, while terraform-aws-modules has its own alternative.
    static const Rx pattern = Rx::i(R"(terraform-aws-modules|모듈|\bmodule\b)");
    return pattern;
}

const Rx& InfraReferences::tfLanguage() {
    // The Korean words stand outside the boundaries, so they match with a particle attached, as in
    // 변수를. The English ones must be whole words: variable matches, variables does not.
    static const Rx pattern(
        R"(\b(import|moved|removed|backend|variable|locals?|for_each|count|provider|output|terraform state)\b|변수|백엔드)");
    return pattern;
}

const Rx& InfraReferences::ghaQ() {
    // The trigger alternative accepts any amount of space after the colon, so both "on:push" and
    // "on: push" match.
    static const Rx pattern = Rx::i(
        R"(github ?actions|깃허브 ?액션|워크플로|workflow|\.github/|runs-on|uses:|on:\s*(push|pull_request)|reusable|재사용|matrix|매트릭스|artifact|아티팩트|oidc|actions/|secrets\.|ci\b|cd\b|파이프라인)");
    return pattern;
}

const Rx& InfraReferences::ghQ() {
    // The boundaries around gh keep it from matching the start of ghcr.
    static const Rx pattern = Rx::i(
        R"(\bgh\b|github cli|pull ?request|\bpr\b|풀 ?리퀘|릴리스|release|ruleset|룰셋|브랜치 보호|auto-?merge|자동 병합)");
    return pattern;
}

const Rx& InfraReferences::dockerfileQ() {
    // The object particle is optional but the space is not: 이미지 빌드 and 이미지를 만들 both match.
    static const Rx pattern = Rx::i(
        R"(dockerfile|도커 ?파일|멀티 ?스테이지|multi-?stage|healthcheck|헬스 ?체크|--mount|buildkit|non-?root|루트가 아닌|이미지(를)? (만들|빌드)|\bFROM\b|ENTRYPOINT|\bCMD\b)");
    return pattern;
}

const Rx& InfraReferences::composeQ() {
    static const Rx pattern =
        Rx::i(R"(compose|컴포즈|depends_on|service_healthy|profiles?\b|프로필|볼륨|volume)");
    return pattern;
}

const Rx& InfraReferences::dockerCliQ() {
    // There is no boundary after the subcommand, so "docker images" matches through image. A
    // question with "docker compose" matches here and in composeQ; "docker-compose" matches only
    // there.
    static const Rx pattern = Rx::i(
        R"(docker (run|build|buildx|push|pull|login|exec|logs|ps|image|container|network|volume|system|tag|save|load|context|stats|inspect|compose)|도커 (명령|실행))");
    return pattern;
}

const Rx& InfraReferences::optionSplit() {
    // The lookahead leaves the dash out of the match. Cutting "docker run -d --name web" at the
    // matches gives "docker run", "-d" and "--name web". A pipe after a space and a backslash are
    // the other cutting points.
    static const Rx pattern(R"( (?=-)| \||\\)");
    return pattern;
}

const Rx& InfraReferences::actionRef() {
    // Group 1 is the owner and name without the version: "actions/checkout@v4" gives
    // "actions/checkout". The end anchor demands that nothing follows the reference, not even a
    // space.
    static const Rx pattern(R"(([\w.-]+/[\w.-]+)(?:@\S+)?$)");
    return pattern;
}

const Rx& InfraReferences::ghOrDocker() {
    // The space is part of the pattern, so the tool name must be followed by one; group 1 holds
    // the name alone.
    static const Rx pattern("(gh|docker) ");
    return pattern;
}

// Pairs of a question pattern and the action it suggests. Several can match one question: "ecr"
// alone matches the first two. A pair names a single action, so the artifact pattern appears
// twice, once for upload and once for download.
const std::vector<std::pair<Rx, std::string>>& InfraReferences::actionHints() {
    static const std::vector<std::pair<Rx, std::string>> hints = {
        {Rx::i("oidc|aws|ecr|ecs|lightsail|s3"), "aws-actions/configure-aws-credentials"},
        {Rx::i("ecr"), "aws-actions/amazon-ecr-login"},
        {Rx::i("docker|도커|이미지 (빌드|푸시|올리)|image|컨테이너 이미지"),
         "docker/build-push-action"},
        {Rx::i("buildx|멀티 ?플랫폼|multi-?platform|arm64|(docker|도커|이미지).*(캐시|cache)"),
         "docker/setup-buildx-action"},
        {Rx::i("ghcr|docker ?hub|레지스트리|registry"), "docker/login-action"},
        {Rx::i("태그|tag|label|메타"), "docker/metadata-action"},
        {Rx::i("아티팩트|artifact"), "actions/upload-artifact"},
        {Rx::i("아티팩트|artifact"), "actions/download-artifact"},
        {Rx::i("캐시|cache"), "actions/cache"},
        {Rx::i("node|npm|pnpm|yarn|react|vite"), "actions/setup-node"},
        {Rx::i("java|jdk|gradle|maven|spring"), "actions/setup-java"},
        {Rx::i(R"(python|pip|uv\b)"), "actions/setup-python"},
        {Rx::i("릴리스|release"), "softprops/action-gh-release"},
        {Rx::i("pages|페이지 배포"), "actions/deploy-pages"},
    };
    return hints;
}

}  // namespace kovari
