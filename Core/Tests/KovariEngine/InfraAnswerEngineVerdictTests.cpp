// Verdicts on answers written the way a model writes them (Korean prose, several blocks, the usual
// openings), through the whole engine: the real terraform, aws and gh where this computer has
// them, stand-ins for the tools that cannot be installed here.
#include <gtest/gtest.h>

#include <filesystem>

#include "FakeTextModel.hpp"
#include "InfraEngineFixture.hpp"
#include "KovariKit/Platform.hpp"
#include "Support/LoopbackListener.hpp"
#include "System/Testing/TestBasics.hpp"

namespace kovari {
namespace {

using testing::FakeTextModel;
using testing::ScopedVariable;
using testing::TempFolder;

// The tools an answer is checked with: the search path holds only these.
struct Tools {
    bool terraform = false;
    bool aws = false;
    bool gh = false;
    std::string docker = {};      // a stand-in script body; empty: no docker
    std::string actionlint = {};  // likewise
};

// What the machine has, found once on the test's own search path.
std::optional<std::string> installed(const std::string& name) {
    static const std::optional<std::string> path = Platform::searchPath();
    return Platform::find(name, path);
}

void addScript(const std::filesystem::path& folder, const std::string& name,
               const std::string& body) {
    testing::writeFile(folder / name, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(folder / name, std::filesystem::perms::owner_all);
}

// Fills the folder with the tools; false when a real tool the case needs is not installed.
bool fill(const std::filesystem::path& folder, const Tools& tools) {
    for (const auto& [wanted, name] :
         {std::pair{tools.terraform, "terraform"}, std::pair{tools.gh, "gh"}}) {
        if (!wanted) continue;
        const auto found = installed(name);
        if (!found) return false;
        std::filesystem::create_symlink(*found, folder / name);
    }
    if (tools.aws) {
        const auto found = installed("aws");
        if (!found) return false;
        // The CLI may be a script that looks for its interpreter on the search path.
        addScript(folder, "aws",
                  "PATH=" + folder.string() + ":/usr/bin:/bin exec '" + *found + "' \"$@\"");
    }
    if (!tools.docker.empty()) addScript(folder, "docker", tools.docker);
    if (!tools.actionlint.empty()) addScript(folder, "actionlint", tools.actionlint);
    return true;
}

struct Answered {
    std::optional<VerifyResult> verdict;
    int replies = 0;  // 1: no rewrite was asked for
};

Answered ask(const std::string& question, const std::string& answer) {
    auto model = std::make_shared<FakeTextModel>();
    model->replies.push_back({{answer}, std::nullopt, false});
    auto stream = testing::engineWith(model)->answer(question, {});
    Answered answered;
    while (auto event = stream.next()) {
        if (const auto* verified = event->get<AnswerEvent::Verified>())
            answered.verdict = verified->result;
    }
    answered.replies = static_cast<int>(model->userTexts.size());
    return answered;
}

const std::string terraformWithProvider =
    R"(S3 버킷을 만드는 Terraform 코드예요. 먼저 공급자를 고정하고 버킷을 선언합니다.

```hcl
terraform {
  required_providers {
    aws = {
      source  = "hashicorp/aws"
      version = "~> 5.0"
    }
  }
}

provider "aws" {
  region = "ap-northeast-2"
}

resource "aws_s3_bucket" "logs" {
  bucket = "my-app-logs-2024"
}
```

적용은 다음 순서로 하면 됩니다.

```bash
terraform init
terraform plan
terraform apply
```
)";

const std::string terraformWithoutProvider =
    R"(공급자 없이 동작하는 예시입니다. `terraform_data`는 Terraform에 들어 있어요.

```terraform
terraform {
  required_providers {}
}

variable "release" {
  type    = string
  default = "v1"
}

resource "terraform_data" "release" {
  input = var.release
}

output "release" {
  value = terraform_data.release.output
}
```

`terraform apply`로 적용하면 출력에 `v1`이 보여요.
)";

const std::string eksModule = R"(EKS 클러스터는 공식 모듈을 쓰면 간단해요.

```hcl
terraform {
  required_providers {
    aws = {
      source  = "hashicorp/aws"
      version = "~> 5.0"
    }
  }
}

module "eks" {
  source  = "terraform-aws-modules/eks/aws"
  version = "~> 20.0"

  cluster_name    = "demo"
  cluster_version = "1.30"
  vpc_id          = "vpc-0123456789abcdef0"
  subnet_ids      = ["subnet-0123456789abcdef0", "subnet-0fedcba9876543210"]
}
```

```bash
terraform init
terraform apply
```
)";

std::string loopbackModule(const std::string& address) {
    return "사내 저장소의 VPC 모듈을 불러오는 예시예요.\n\n```hcl\nmodule \"vpc\" {\n  source = "
           "\"http://" +
           address + "/modules/vpc.zip\"\n\n  cidr = \"10.0.0.0/16\"\n}\n```\n";
}

const std::string composeAnswer = R"(웹 서버와 데이터베이스를 함께 띄우는 `compose.yaml`입니다.

```yaml
services:
  web:
    image: nginx:1.27
    ports:
      - "8080:80"
    depends_on:
      - db
  db:
    image: postgres:16
    environment:
      POSTGRES_PASSWORD: example
```

다음 명령으로 실행하세요.

```bash
docker compose up -d
```
)";

const std::string awsAnswer = R"(먼저 자격 증명을 확인하고 버킷에 올립니다.

```bash
aws configure list
aws s3 lss s3://my-bucket
aws s3 cp ./build s3://my-bucket --recursive
```

업로드가 끝나면 콘솔에서 확인해 보세요.
)";

const std::string awsCorrect = R"(버킷 목록을 보고 빌드 결과를 올려요.

```bash
aws configure list
aws s3 ls s3://my-bucket
aws s3 cp ./build s3://my-bucket --recursive
```
)";

const std::string workflowWithGh = R"(배포 워크플로와, 그것을 손으로 실행하는 `gh` 명령이에요.

`.github/workflows/deploy.yml`
```yaml
name: deploy
on:
  workflow_dispatch:
jobs:
  deploy:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      - run: ./deploy.sh
```

```bash
gh workflow run deploy.yml --ref main
gh run list --workflow deploy.yml --limit 5
```
)";

// Answers in the shapes users meet most: the verdict and the label they see.
TEST(InfraAnswerEngineVerdicts, RealisticAnswers) {
    testing::LoopbackListener listener;
    TempFolder plugins;  // no provider plug-ins on this machine, whatever the user has
    const ScopedVariable pluginDir("TF_PLUGIN_DIR", plugins.path().string());
    const std::string noCompose = "echo 'unknown flag: --project-directory' >&2\nexit 125";
    struct Case {
        std::string name;
        Tools tools;
        std::string question, answer;
        VerifyResult verdict;
        std::string label;
    };
    const Case cases[] = {
        {"terraform block first, provider missing here",
         {.terraform = true},
         "terraform으로 s3 버킷 만들기",
         terraformWithProvider,
         VerifyResult::notVerified("이 PC에 Terraform 공급자가 없어요(hashicorp/aws)"),
         "검증 못 함 · 이 PC에 Terraform 공급자가 없어요(hashicorp/aws)"},
        {"terraform needing no provider",
         {.terraform = true},
         "terraform 예시",
         terraformWithoutProvider,
         VerifyResult::passed("terraform validate"),
         "terraform validate 통과"},
        {"registry module",
         {.terraform = true},
         "terraform으로 eks 클러스터",
         eksModule,
         VerifyResult::notVerified(
             "Terraform 모듈은 내려받지 않아서 검사하지 못해요(terraform-aws-modules/eks/aws)"),
         "검증 못 함 · Terraform 모듈은 내려받지 않아서 검사하지 못해요(terraform-aws-modules/"
         "eks/aws)"},
        {"module on loopback",
         {.terraform = true},
         "terraform vpc 모듈",
         loopbackModule(listener.address()),
         VerifyResult::notVerified("Terraform 모듈은 내려받지 않아서 검사하지 못해요(http://" +
                                   listener.address() + "/modules/vpc.zip)"),
         "검증 못 함 · Terraform 모듈은 내려받지 않아서 검사하지 못해요(http://" +
             listener.address() + "/modules/vpc.zip)"},
        {"compose without the plug-in",
         {.docker = noCompose},
         "docker compose로 nginx와 postgres",
         composeAnswer,
         VerifyResult::notVerified("Docker Compose가 설치돼 있지 않아요"),
         "검증 못 함 · Docker Compose가 설치돼 있지 않아요"},
        {"aws absent, local command first",
         {},
         "aws cli로 s3에 업로드",
         awsAnswer,
         VerifyResult::notVerified("AWS CLI가 설치돼 있지 않아요"),
         "검증 못 함 · AWS CLI가 설치돼 있지 않아요"},
        {"aws present, local command first",
         {.aws = true},
         "aws cli로 s3에 업로드",
         awsCorrect,
         VerifyResult::passed("AWS CLI"),
         "AWS CLI 통과"},
        {"workflow and gh commands",
         {.gh = true, .actionlint = "exit 0"},
         "github actions 배포 워크플로",
         workflowWithGh,
         VerifyResult::passed("actionlint · gh"),
         "actionlint · gh 통과"},
    };
    for (const Case& c : cases) {
        TempFolder bin;
        if (!fill(bin.path(), c.tools)) {
            std::cout << "skipped (a tool is not installed): " << c.name << "\n";
            continue;
        }
        const ScopedVariable path("PATH", bin.path().string());
        const Answered answered = ask(c.question, c.answer);
        ASSERT_TRUE(answered.verdict.has_value()) << c.name;
        EXPECT_EQ(*answered.verdict, c.verdict) << c.name << ": " << answered.verdict->label();
        EXPECT_EQ(answered.verdict->label(), c.label) << c.name;
        EXPECT_EQ(answered.replies, 1) << c.name << ": no rewrite for an answer without errors";
    }
    EXPECT_EQ(listener.connections(), 0);
}

}  // namespace
}  // namespace kovari
