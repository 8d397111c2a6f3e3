// The sample knowledge base: a few chunks of every domain and kind the reference contexts read.
#include "Support/KnowledgeFixture.hpp"

namespace kovari::testing {

namespace {

// Builds the chunk rows in a fixed order that matters: with no id literals set, writeTo() numbers
// them by position, so the 37 entries get ids 1 to 37. The first terraform schema is 1, the
// NodePool definition is 11 and the multi-stage entry is 37. A chunk added in the middle shifts
// the ids and full-text rowids of those after it, while one added at the end leaves them alone.
// Vector rows line up with chunks by the same position when one row is written per chunk.
std::vector<FixtureChunk> sampleChunks() {
    // A key alone does not identify a chunk: "aws_s3_bucket" occurs under tf_schema, tf_doc and
    // tf_change, and "aws s3 cp" under aws_command and aws_example. The pair of kind and key is
    // unique here and should stay so when entries are added. Fields that a chain does not set keep
    // the defaults of FixtureChunk, so version is an empty string rather than NULL, source is
    // "fixture" and idents is empty. Just the two k8s_schema chunks carry a version; the k8s_doc
    // chunk beside them has an empty one.
    return {
        // terraform
        FixtureChunk::of("terraform", "tf_schema", "aws_s3_bucket")
            .withTitle("aws_s3_bucket schema")
            .withText("resource aws_s3_bucket\n  bucket (string, optional)\n  force_destroy (bool, "
                      "optional)\n  tags (map, optional)")
            .withSource("registry.terraform.io/hashicorp/aws")
            .withIdents("bucket force_destroy tags"),
        FixtureChunk::of("terraform", "tf_schema", "aws_s3_bucket_acl")
            .withTitle("aws_s3_bucket_acl schema")
            .withText(
                "resource aws_s3_bucket_acl\n  bucket (string, required)\n  acl (string, optional)")
            .withSource("registry.terraform.io/hashicorp/aws")
            .withIdents("bucket acl"),
        FixtureChunk::of("terraform", "tf_doc", "aws_s3_bucket")
            .withTitle("aws_s3_bucket Example Usage")
            .withText(
                "resource \"aws_s3_bucket\" \"example\" {\n  bucket = \"my-tf-test-bucket\"\n}")
            .withSource(
                "registry.terraform.io/providers/hashicorp/aws/latest/docs/resources/s3_bucket")
            .withIdents("aws_s3_bucket"),
        FixtureChunk::of("terraform", "tf_schema", "aws_eks_cluster")
            .withTitle("aws_eks_cluster schema")
            .withText("resource aws_eks_cluster\n  name (string, required)\n  role_arn (string, "
                      "required)\n  vpc_config (block, required)")
            .withSource("registry.terraform.io/hashicorp/aws")
            .withIdents("name role_arn vpc_config"),
        FixtureChunk::of("terraform", "tf_guide", "version-5-upgrade")
            .withTitle("Terraform AWS Provider Version 5 Upgrade Guide")
            .withText("S3 bucket arguments such as acl moved to separate resources.")
            .withSource("registry.terraform.io/providers/hashicorp/aws/latest/docs/guides/"
                        "version-5-upgrade"),
        FixtureChunk::of("terraform", "tf_changelog", "5.0.0")
            .withTitle("5.0.0 changelog")
            .withText("BREAKING CHANGES: resource/aws_s3_bucket: acl is read-only."),
        FixtureChunk::of("terraform", "tf_change", "aws_s3_bucket")
            .withTitle("aws_s3_bucket changes")
            .withText("The acl argument moved to aws_s3_bucket_acl."),
        // eks
        FixtureChunk::of("eks", "eks_module", "terraform-aws-modules/eks/aws")
            .withTitle("terraform-aws-modules/eks/aws inputs")
            .withText("module \"eks\" {\n  source  = \"terraform-aws-modules/eks/aws\"\n  "
                      "cluster_name = \"demo\"\n}")
            .withIdents("cluster_name eks_managed_node_groups"),
        FixtureChunk::of("eks", "eks_guide", "karpenter")
            .withTitle("Karpenter on EKS")
            .withText("Karpenter provisions nodes through NodePool resources.")
            .withIdents("spec.template.spec.nodeClassRef"),
        FixtureChunk::of("eks", "eks_doc", "cluster-autoscaling")
            .withTitle("EKS cluster autoscaling")
            .withText("Use Karpenter or the Cluster Autoscaler."),
        FixtureChunk::of("eks", "eks_crd", "karpenter.sh/v1 NodePool")
            .withTitle("karpenter.sh/v1 NodePool")
            .withText("spec.template.spec.requirements (array)\nspec.limits.cpu (string)")
            .withIdents("spec.template.spec.requirements spec.limits.cpu"),
        // eksctl schemas (read by kind only)
        FixtureChunk::of("eks", "eksctl_schema", "ClusterConfig")
            .withTitle("ClusterConfig")
            .withText(
                "apiVersion: eksctl.io/v1alpha5\nkind: ClusterConfig\nmetadata (ClusterMeta)"),
        FixtureChunk::of("eks", "eksctl_schema", "ClusterMeta")
            .withTitle("ClusterMeta")
            .withText("name (string, required)\nregion (string, required)"),
        FixtureChunk::of("eks", "eksctl_schema", "ManagedNodeGroup")
            .withTitle("ManagedNodeGroup")
            .withText("name (string)\ninstanceType (string)\ndesiredCapacity (integer)"),
        FixtureChunk::of("eks", "eksctl_schema", "AccessConfig")
            .withTitle("AccessConfig")
            .withText("authenticationMode (string)"),
        FixtureChunk::of("eks", "eksctl_schema", "Addon")
            .withTitle("Addon")
            .withText("name (string)\nversion (string)"),
        // house and AWS documentation
        FixtureChunk::of("house", "house_tf", "s3-module")
            .withTitle("사내 S3 모듈 규칙")
            .withText("버킷에는 항상 tags 를 붙이고 versioning 을 켭니다."),
        FixtureChunk::of("awsdoc", "aws_doc_ko", "s3-bucket-create")
            .withTitle("S3 버킷 만들기")
            .withText("S3 버킷을 만들려면 고유한 이름이 필요합니다."),
        // k8s
        FixtureChunk::of("k8s", "k8s_schema", "io.k8s.api.apps.v1.Deployment")
            .withVersion("1.34")
            .withTitle("apps/v1 Deployment")
            .withText(
                "apiVersion (string)\nkind (string)\nmetadata (ObjectMeta)\nspec (DeploymentSpec)")
            .withIdents("metadata.name spec.replicas"),
        FixtureChunk::of("k8s", "k8s_schema", "io.k8s.api.apps.v1.DeploymentSpec")
            .withVersion("1.34")
            .withTitle("apps/v1 DeploymentSpec")
            .withText("replicas (integer)\nselector (LabelSelector, required)\ntemplate "
                      "(PodTemplateSpec, required)")
            .withIdents("spec.template.spec.containers spec.selector.matchLabels"),
        FixtureChunk::of("k8s", "k8s_doc", "deployment")
            .withTitle("Deployments")
            .withText("A Deployment provides declarative updates for Pods and ReplicaSets."),
        // awscli
        FixtureChunk::of("awscli", "aws_command", "aws s3 cp")
            .withTitle("aws s3 cp")
            .withText("aws s3 cp <LocalPath> <S3Uri> [--recursive] [--acl <value>] [--dryrun]")
            .withIdents("--recursive --acl --dryrun"),
        FixtureChunk::of("awscli", "aws_example", "aws s3 cp")
            .withTitle("aws s3 cp example")
            .withText("aws s3 cp test.txt s3://amzn-s3-demo-bucket/test2.txt"),
        FixtureChunk::of("awscli", "aws_command", "aws s3api put-bucket-acl")
            .withTitle("aws s3api put-bucket-acl")
            .withText("aws s3api put-bucket-acl --bucket <value> [--acl <value>]")
            .withIdents("--bucket --acl"),
        // cicd
        FixtureChunk::of("cicd", "gha_syntax", "permissions")
            .withTitle("permissions")
            .withText("permissions:\n  contents: read")
            .withIdents("permissions contents"),
        FixtureChunk::of("cicd", "gha_syntax", "jobs.<job_id>.strategy.matrix")
            .withTitle("jobs.<job_id>.strategy.matrix")
            .withText("strategy:\n  matrix:\n    node: [18, 20]")
            .withIdents("jobs.<job_id>.strategy.matrix"),
        FixtureChunk::of("cicd", "gha_syntax", "on[]")
            .withTitle("on")
            .withText("on:\n  push:\n    branches: [main]"),
        FixtureChunk::of("cicd", "compose_syntax", "services.healthcheck")
            .withTitle("healthcheck")
            .withText("healthcheck:\n  test: [\"CMD\", \"curl\", \"-f\", \"http://localhost\"]"),
        FixtureChunk::of("cicd", "gha_action", "actions/checkout")
            .withTitle("actions/checkout")
            .withText("uses: actions/checkout@v4\nwith:\n  fetch-depth: 0"),
        FixtureChunk::of("cicd", "gha_action_doc", "actions/checkout README")
            .withTitle("actions/checkout README")
            .withText("Checkout a Git repository at a particular version."),
        FixtureChunk::of("cicd", "gh_command", "gh pr create")
            .withTitle("gh pr create")
            .withText("gh pr create [--title <string>] [--body <string>] [--draft]")
            .withIdents("--title --body --draft"),
        FixtureChunk::of("cicd", "docker_command", "docker buildx build")
            .withTitle("docker buildx build")
            .withText("docker buildx build [OPTIONS] PATH | URL | -")
            .withIdents("--platform --push --tag"),
        FixtureChunk::of("cicd", "dockerfile_ref", "HEALTHCHECK")
            .withTitle("HEALTHCHECK")
            .withText("HEALTHCHECK [OPTIONS] CMD command"),
        FixtureChunk::of("cicd", "gha_example", "node-ci")
            .withTitle("Node.js CI")
            .withText("jobs:\n  build:\n    runs-on: ubuntu-latest"),
        FixtureChunk::of("cicd", "gha_doc", "caching")
            .withTitle("Caching dependencies")
            .withText("Use actions/cache to speed up workflows."),
        FixtureChunk::of("cicd", "gh_doc", "gh-auth")
            .withTitle("gh auth")
            .withText("gh auth login authenticates with a GitHub host."),
        FixtureChunk::of("cicd", "docker_doc", "multi-stage")
            .withTitle("Multi-stage builds")
            .withText("Use multiple FROM statements in your Dockerfile."),
    };
}

// Builds the entity rows. Their names are meant to join with other tables by exact text: "aws s3
// cp" and "karpenter.sh/v1 NodePool" are also chunk keys, and the Deployment entity holds its
// chunk's key in the `schema` field of its JSON instead, because its own name is the shorter
// "apps/v1 Deployment". Renaming one side breaks the match without an error, as the tables have no
// foreign keys. Some names have no chunk with that key, among them "aws s3api create-bucket",
// "karpenter.sh/v1beta1 NodePool" and "FROM", so a lookup can find an entity and no text.
std::vector<FixtureEntity> sampleEntities() {
    // The initializers are positional: type, name, version, domain, data. All five are strings, so
    // two swapped values still compile. The JSON under `options` comes in two shapes, an array of
    // names for "aws s3 cp" and "aws s3api create-bucket" and an object from name to type for "aws
    // s3api put-bucket-acl"; code that reads it has to cope with both. `enums` maps an option name
    // to its permitted values. The NodePool rows have type k8s_kind but domain "eks" and version
    // "crd", so filtering that type by domain "k8s" leaves just Deployment.
    return {
        {"aws_command", "aws s3 cp", "", "awscli",
         R"({"options": ["recursive", "acl", "dryrun", "cli-input-json"], "required": [], "enums": {"acl": ["private", "public-read"]}})"},
        {"aws_command", "aws s3api put-bucket-acl", "", "awscli",
         R"({"options": {"bucket": "string", "acl": "string"}, "required": ["bucket"], "enums": {"acl": ["private", "public-read"]}})"},
        {"aws_command", "aws s3api create-bucket", "", "awscli",
         R"({"options": ["bucket", "acl"], "required": ["bucket"], "enums": {"acl": ["private", "public-read"]}})"},
        {"aws_service", "s3", "", "awscli", R"({"full_name": "Amazon Simple Storage Service"})"},
        {"aws_service", "ec2", "", "awscli", R"({"full_name": "Amazon Elastic Compute Cloud"})"},
        {"tf_resource", "aws_s3_bucket", "", "terraform", "{}"},
        {"tf_resource", "aws_s3_bucket_acl", "", "terraform", "{}"},
        {"tf_resource", "aws_eks_cluster", "", "terraform", "{}"},
        {"k8s_kind", "apps/v1 Deployment", "1.34", "k8s",
         R"({"schema": "io.k8s.api.apps.v1.Deployment"})"},
        {"k8s_kind", "karpenter.sh/v1 NodePool", "crd", "eks", "{}"},
        {"k8s_kind", "karpenter.sh/v1beta1 NodePool", "crd", "eks", "{}"},
        {"gh_action", "actions/checkout", "", "cicd", "{}"},
        {"gh_action", "aws-actions/configure-aws-credentials", "", "cicd", "{}"},
        // The schema's own spelling of the action type: both must read as actions.
        {"gha_action", "docker/build-push-action", "", "cicd", "{}"},
        {"gh_command", "gh pr create", "", "cicd", "{}"},
        {"docker_command", "docker buildx build", "", "cicd", "{}"},
        {"dockerfile_instruction", "HEALTHCHECK", "", "cicd", "{}"},
        {"dockerfile_instruction", "FROM", "", "cicd", "{}"},
    };
}

}  // namespace

// Returns a fresh, independent value on each call, so a test can change chunks, ids or options
// before build() without affecting other tests. Nothing touches the disk until writeTo() or
// build() runs. The fields not assigned here keep their defaults, which means that both full-text
// tables are created and ids are plain positions.
KnowledgeFixture KnowledgeFixture::sample() {
    KnowledgeFixture fixture;
    // Replaces the default label. writeTo() stores it in `meta` under the key 'built'; resetting
    // the optional instead would leave out that table altogether.
    fixture.built = "sample-2026.01";
    fixture.chunks = sampleChunks();
    fixture.entities = sampleEntities();
    // The two pairs run in opposite directions: the first goes from a Terraform resource to a CLI
    // command, the second from a command to a resource. A lookup that matches just `src` finds the
    // command for aws_s3_bucket but nothing for aws_s3_bucket_acl, so the data exercises both
    // columns. The four names also exist as entities, with the same spelling.
    fixture.relations = {{"aws_s3_bucket", "aws s3api create-bucket", "same_as"},
                         {"aws s3api put-bucket-acl", "aws_s3_bucket_acl", "same_as"}};
    // No vectors are set, so building this value writes the database alone. A caller that needs
    // the matrix assigns `vectors` first: FixtureVectors::of(3) then yields 37 rows of zeros, or
    // 37 × 3 × 2 = 222 bytes after the header.
    return fixture;
}

}  // namespace kovari::testing
