/*
 * Checks how InfraReferences turns questions and commands into names, hits and hints, and how its
 * Budget admits text. Apart from the Budget and displaySources tests, which need no data, the
 * tests build a fixture into a folder, open a KnowledgeBase on it and construct InfraReferences
 * over that base, with or without an embedder. A search embeds its text when dense retrieval is on
 * and caches the outcome; the switch tests drive that path through fake embedders that succeed,
 * fail, cancel or return a wrong length. The concurrency tests hold one step open until another
 * has been seen, so work done strictly in sequence makes them fail. The remaining tests compare
 * name tables and linking results exactly, order included.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "KovariKit/Cancel.hpp"
#include "KovariKnowledge/InfraReferences.hpp"
#include "Support/KnowledgeFakeEmbedder.hpp"
#include "Support/KnowledgeFixture.hpp"
#include "System/Testing/TestBasics.hpp"

using kovari::InfraReferences;
using kovari::KnowledgeBase;
using kovari::Source;
using kovari::testing::FakeEmbedder;
using kovari::testing::FixtureEntity;
using kovari::testing::FixtureVectors;
using kovari::testing::KnowledgeFixture;
using Budget = InfraReferences::Budget;

namespace {

// Sets (or unsets, for nullptr) INFRA_NO_DENSE for one scope.
struct DenseSetting {
    // A null pointer becomes an empty optional, so "unset" stays distinct from "", which sets the
    // variable to an empty value. Both cases are tested, and building a std::string from a null
    // pointer would be undefined.
    explicit DenseSetting(const char* value)
        : variable("INFRA_NO_DENSE",
                   value ? std::optional<std::string>(value) : std::optional<std::string>()) {}
    kovari::testing::ScopedVariable variable;
};

KnowledgeFixture sampleWithVectors() {
    auto fixture = KnowledgeFixture::sample();
    // The width of 4 has to agree with the four-number vectors the tests' embedders return, since
    // an embedding of another length counts as none.
    fixture.vectors = FixtureVectors::of(4);  // all zero: every similarity is 0
    return fixture;
}

// An accepted text costs its length plus 2, but the fit test leaves the 2 out. "abc" brings used()
// to 3 + 2 = 5; then 95 more fits because 5 + 95 = 100, and used() ends at 100 + 2 = 102, past the
// limit.
TEST(BudgetTest, ChargesAndRefusals) {
    Budget b(100);
    EXPECT_TRUE(b.add(std::string("abc"), std::nullopt, 1.0));
    EXPECT_EQ(b.used(), 5);
    EXPECT_FALSE(b.add(std::string(96, 'x'), std::nullopt, 1.0));  // 5 + 96 > 100
    EXPECT_TRUE(b.add(std::string(95, 'x'), std::nullopt, 1.0));   // exactly 100
    EXPECT_EQ(b.used(), 102);
    // Once used() is over the limit even a text of length 0 is refused, because 102 + 0 > 100.
    EXPECT_FALSE(b.add(std::string(""), std::nullopt, 1.0));
    EXPECT_FALSE(b.add(std::nullopt, std::string("k"), 1.0));

    Budget shares(10);
    // The share scales the limit: 10 * 0.5 = 5, so six characters are refused and five are
    // accepted.
    EXPECT_FALSE(shares.add(std::string("123456"), std::nullopt, 0.5));  // a ceiling, not a slice
    EXPECT_TRUE(shares.add(std::string("12345"), std::nullopt, 0.5));
}

// A key is taken only when its text is accepted. The refused 990 characters therefore leave "b"
// free for "short", while "a" stays taken even for a different text.
TEST(BudgetTest, KeysSectionsAndSources) {
    Budget b(1000);
    EXPECT_TRUE(b.add(std::string("before any header"), std::string("a"), 1.0));
    EXPECT_FALSE(b.add(std::string("another text"), std::string("a"), 1.0));  // repeated key
    EXPECT_FALSE(b.add(std::string(990, 'y'), std::string("b"), 1.0));        // no room
    EXPECT_TRUE(b.add(std::string("short"), std::string("b"), 1.0));          // key still free
    // A text that opens with a closed bracket pair sets the current section, which later keyed
    // texts carry into their source. "[no close" has no closing bracket, so the section stays as
    // it was.
    EXPECT_TRUE(b.add(std::string("[스키마] and more"), std::nullopt, 1.0));
    EXPECT_EQ(b.section(), "스키마");
    EXPECT_TRUE(b.add(std::string("[no close"), std::nullopt, 1.0));
    EXPECT_EQ(b.section(), "스키마");
    EXPECT_TRUE(b.add(std::string(130, 'z') + "\nsecond line", std::string("c"), 1.0));
    EXPECT_TRUE(b.add(std::string("[스키마]"), std::nullopt, 1.0));  // repeated unkeyed text
    // Only keyed texts become sources. Each gives its first line, cut to 120 characters, with the
    // section current when it was added: the 130 z's shrink to 120, and the first two have an
    // empty section because no header had come yet.
    const std::vector<Source> expected = {
        {"before any header", ""}, {"short", ""}, {std::string(120, 'z'), "스키마"}};
    EXPECT_EQ(b.sources(), expected);
    EXPECT_EQ(b.keyOrder(), (std::vector<std::string>{"a", "b", "c"}));
}

// A bracketed label becomes the first field and the text after it the second. If only blanks
// follow the label, the old second field is kept, as in "[A]" with "d". Entries whose first field
// comes out the same collapse to the earliest, so "y" and "two" disappear.
TEST(BudgetTest, DisplaySources) {
    struct Case {
        std::vector<Source> in;
        std::vector<Source> out;
    };
    const Case cases[] = {
        {{{"[AWS 문서] s3 cp", "x"}, {"[AWS 문서]", "y"}}, {{"AWS 문서", "s3 cp"}}},
        {{{"plain", "one"}, {"plain", "two"}}, {{"plain", "one"}}},
        {{{"[]", "kept"}}, {{"", "kept"}}},
        {{{"[A]\t \t", "d"}}, {{"A", "d"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(InfraReferences::displaySources(c.in), c.out);
}

TEST(DenseSwitchTest, EnvironmentAndVectorFile) {
    const auto withVectors = sampleWithVectors().build();
    const auto without = KnowledgeFixture::sample().build();
    auto kb = std::make_shared<KnowledgeBase>(withVectors.str());
    FakeEmbedder embedder;
    struct Case {
        const char* value;
        bool kept;
    };
    // Only the exact text "1" turns dense retrieval off; an empty value, " 1" with a space and
    // other words leave it on.
    const Case cases[] = {{"1", false}, {"0", true},  {"yes", true},
                          {"", true},   {" 1", true}, {nullptr, true}};
    for (const auto& c : cases) {
        DenseSetting setting(c.value);
        EXPECT_EQ(InfraReferences(kb, embedder.function()).hasEmbed(), c.kept)
            << (c.value ? c.value : "unset");
    }
    DenseSetting unset(nullptr);
    // With the variable unset, a base without a vector file still has no embedding, even though an
    // embedder was passed in.
    EXPECT_FALSE(
        InfraReferences(std::make_shared<KnowledgeBase>(without.str()), embedder.function())
            .hasEmbed());
}

TEST(DenseSwitchTest, EmbeddingOutcomes) {
    DenseSetting unset(nullptr);
    const auto folder = sampleWithVectors().build();
    auto kb = std::make_shared<KnowledgeBase>(folder.str());
    const std::vector<std::string> kinds = {"tf_schema"};

    // A wrong length is cached as none: the embedder is asked once.
    FakeEmbedder wrong({}, {1, 0, 0, 0});
    wrong.setMode(FakeEmbedder::Mode::wrongLength);
    InfraReferences refs(kb, wrong.function());
    refs.search("s3 bucket", 3, "terraform", kinds, std::nullopt, std::nullopt, {});
    const auto hits =
        refs.search("s3 bucket", 3, "terraform", kinds, std::nullopt, std::nullopt, {});
    // Both searches use the same text, so the cached "none" answers the second; without it the
    // count would be 2.
    EXPECT_EQ(wrong.calls(), 1);
    EXPECT_EQ(refs.scoreCacheSize(), 1u);
    ASSERT_FALSE(hits.empty());
    // With no usable query vector the top hit gets 1.0. The good embedder below yields 0.0 on the
    // same data, which is how the two paths are told apart.
    EXPECT_EQ(hits[0].sim, 1.0);

    // A failure switches dense retrieval off for the rest of the answer.
    FakeEmbedder failing({}, {1, 0, 0, 0});
    failing.setMode(FakeEmbedder::Mode::fail);
    InfraReferences broken(kb, failing.function());
    EXPECT_FALSE(
        broken.search("s3 bucket", 3, "terraform", kinds, std::nullopt, std::nullopt, {}).empty());
    EXPECT_FALSE(broken.hasEmbed());
    // The text differs from the first search, so a cached result cannot explain why the embedder
    // is not called again. Only the switched-off state keeps the count at 1, and the failure
    // itself leaves nothing in the score cache.
    broken.search("other text", 3, "terraform", kinds, std::nullopt, std::nullopt, {});
    EXPECT_EQ(failing.calls(), 1);
    EXPECT_EQ(broken.scoreCacheSize(), 0u);

    // A good embedding gives dense similarities (all rows are zero here).
    FakeEmbedder good({}, {1, 0, 0, 0});
    InfraReferences dense(kb, good.function());
    const auto denseHits =
        dense.search("s3 bucket", 3, "terraform", kinds, std::nullopt, std::nullopt, {});
    ASSERT_FALSE(denseHits.empty());
    EXPECT_EQ(denseHits[0].sim, 0.0);
}

TEST(DenseSwitchTest, CancellationEndsTheContextWithNothing) {
    DenseSetting unset(nullptr);
    const auto folder = sampleWithVectors().build();
    auto kb = std::make_shared<KnowledgeBase>(folder.str());
    FakeEmbedder cancelling({}, {1, 0, 0, 0});
    cancelling.setMode(FakeEmbedder::Mode::cancel);
    InfraReferences refs(kb, cancelling.function());
    EXPECT_THROW(refs.context("s3 버킷 만들기", kovari::InfraDomain::terraform, std::nullopt, 9000),
                 kovari::Cancelled);
    EXPECT_TRUE(refs.hasEmbed());  // cancellation is not a failure of the embedder

    // A cancelled task stops before the knowledge-base search, with or without an embedder.
    std::stop_source stop;
    // Stop is requested before the search begins, so the throw does not depend on timing.
    stop.request_stop();
    InfraReferences plain(kb);
    EXPECT_THROW(
        plain.search("s3", 1, "terraform", {}, std::nullopt, std::nullopt, stop.get_token()),
        kovari::Cancelled);
}

// Guards a search whose parts ran one after another: the two full-text statements of a new
// query start while the query is still being embedded.
TEST(SearchConcurrencyTest, FullTextRunsWhileTheQueryIsEmbedded) {
    DenseSetting unset(nullptr);
    const auto folder = sampleWithVectors().build();
    auto kb = std::make_shared<KnowledgeBase>(folder.str());
    std::mutex lock;
    std::condition_variable changed;
    std::set<std::string> started;
    // The observer notes which full-text table each statement reads from. It takes the same mutex
    // as the embedder's wait, because the statements may run on other threads while the embedder
    // is blocked.
    kb->db().observe([&](const std::string& sql) {
        std::lock_guard<std::mutex> held(lock);
        for (const char* table : {"fts_text", "fts_ident"}) {
            if (sql.find(std::string("from ") + table) != std::string::npos) started.insert(table);
        }
        changed.notify_all();
    });
    bool bothDuringEmbedding = false;
    // This embedder returns only after both tables have been seen or the time runs out. A search
    // that embedded first and queried afterwards would leave the set short of 2 and the flag
    // false.
    InfraReferences refs(kb, [&](const std::string&, std::stop_token) {
        std::unique_lock<std::mutex> held(lock);
        // Bounded only so that a regression fails instead of hanging.
        bothDuringEmbedding =
            changed.wait_for(held, std::chrono::seconds(60), [&] { return started.size() == 2; });
        return std::vector<float>{1, 0, 0, 0};
    });
    const auto hits =
        refs.search("s3 bucket", 3, "terraform", {"tf_schema"}, std::nullopt, std::nullopt, {});
    // The observer refers to the mutex, the condition variable and the set, which are destroyed
    // before kb because they were declared after it. It is removed here so that the base does not
    // keep a callback into dead locals.
    kb->db().observe(nullptr);
    EXPECT_TRUE(bothDuringEmbedding);
    EXPECT_FALSE(hits.empty());
}

// Guards answers that waited for one another: a search runs while another answer's statement
// is still open.
TEST(SearchConcurrencyTest, ASearchDoesNotWaitForAnotherAnswersStatement) {
    const auto folder = KnowledgeFixture::sample().build();
    auto kb = std::make_shared<KnowledgeBase>(folder.str());
    std::promise<void> started;
    std::promise<void> searched;
    auto searchedSeen = searched.get_future();
    bool searchedMeanwhile = false;
    std::thread other([&] {
        // "limit 1" makes the row callback run once, which matters because setting the promise a
        // second time would throw. The callback then blocks, keeping its statement open until the
        // main thread reports that its search is done.
        kb->db().each("select id from chunks limit 1", {}, [&](const kovari::SQLiteDB::Row&) {
            started.set_value();
            searchedMeanwhile =
                searchedSeen.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        });
    });
    started.get_future().wait();
    InfraReferences refs(kb);
    const auto hits =
        refs.search("s3 bucket", 3, "terraform", {"tf_schema"}, std::nullopt, std::nullopt, {});
    searched.set_value();
    // The join comes before the flag is read, since the other thread writes it without a lock.
    other.join();
    EXPECT_TRUE(searchedMeanwhile);
    EXPECT_FALSE(hits.empty());
    // The blocked statement holds one connection, so the search must have opened or used a second.
    EXPECT_GE(kb->db().openConnections(), 2u);
}

TEST(NameTablesTest, NamesServicesCicdAndCrds) {
    auto fixture = KnowledgeFixture::sample();
    // The three extra services cover a missing full name, a full name that yields no alias, and
    // one whose alias collides with an existing service. In the table below, sqs and mq are
    // therefore reachable only by their own names.
    fixture.entities.push_back({"aws_service", "sqs", "", "awscli", R"({"other": 1})"});
    fixture.entities.push_back(
        {"aws_service", "mq", "", "awscli", R"({"full_name": "Amazon AWS Service"})"});
    fixture.entities.push_back(
        {"aws_service", "ec2x", "", "awscli", R"({"full_name": "Amazon S3"})"});
    const auto folder = fixture.build();
    auto kb = std::make_shared<KnowledgeBase>(folder.str());
    InfraReferences refs(kb);

    const auto names = refs.names();
    EXPECT_EQ(names->awsCommands, (std::vector<std::string>{"aws s3 cp", "aws s3api put-bucket-acl",
                                                            "aws s3api create-bucket"}));
    EXPECT_EQ(names->tf,
              (std::vector<std::string>{"aws_s3_bucket", "aws_s3_bucket_acl", "aws_eks_cluster"}));
    EXPECT_EQ(names->k8sKind.at("nodepool"),
              (std::set<std::string>{"karpenter.sh/v1 NodePool", "karpenter.sh/v1beta1 NodePool"}));
    // The table is cached in the knowledge base under "names", not only in this InfraReferences.
    EXPECT_TRUE(kb->isCached("names"));

    // "Amazon S3" of a later service takes over the alias "s3" but keeps its first position.
    const InfraReferences::Services services = {{"s3", "ec2x"},  {"simplestorage", "s3"},
                                                {"ec2", "ec2"},  {"elasticcomputecloud", "ec2"},
                                                {"sqs", "sqs"},  {"mq", "mq"},
                                                {"ec2x", "ec2x"}};
    EXPECT_EQ(*refs.services(), services);

    // Actions under both spellings of the entity type are read as actions.
    const auto cicd = refs.cicdNames();
    EXPECT_EQ(cicd->ghAction.size(), 3u);
    EXPECT_EQ(cicd->ghAction.at("docker/build-push-action"), "docker/build-push-action");
    EXPECT_EQ(cicd->cmd, (std::vector<std::string>{"gh pr create", "docker buildx build"}));
    EXPECT_EQ(cicd->dockerfileInstruction, (std::set<std::string>{"FROM", "HEALTHCHECK"}));
    EXPECT_EQ(*refs.crds(), (std::vector<std::string>{"karpenter.sh/v1 NodePool",
                                                      "karpenter.sh/v1beta1 NodePool"}));
}

class LinkingTest : public ::testing::Test {
protected:
    // The folder must stay declared before refs: members are initialised in declaration order, and
    // refs opens its base from folder.str().
    kovari::testing::KnowledgeFolder folder = KnowledgeFixture::sample().build();
    InfraReferences refs{std::make_shared<KnowledgeBase>(folder.str())};
};

// Linking adds a missing "aws", collapses spaces and ignores options, arguments, a pipe or a
// trailing backslash. A name that is not found falls back to similar commands of the same service,
// so "put-bucket-acls" gives the two s3api commands but not "aws s3 cp"; an unknown service gives
// nothing.
TEST_F(LinkingTest, LinkAws) {
    struct Case {
        std::string raw;
        std::vector<std::string> linked;
    };
    const Case cases[] = {
        {"s3 cp", {"aws s3 cp"}},
        {"  aws   s3 cp --recursive ./x s3://b", {"aws s3 cp"}},
        {"aws s3 cp | head", {"aws s3 cp"}},
        {"aws s3 cp \\", {"aws s3 cp"}},
        {"aws s3", {}},
        {"aws sqs send-message", {}},
        {"aws s3api put-bucket-acls", {"aws s3api put-bucket-acl", "aws s3api create-bucket"}},
    };
    for (const auto& c : cases) EXPECT_EQ(refs.linkAws(c.raw), c.linked) << c.raw;
}

// Names match without regard to case and only as separate words, though a Korean particle may
// follow directly, as in "ec2에". Multi-word names are found with their spaces. Results come in the
// order of the service table, not of the question: s3 precedes ec2 although the question names it
// last.
TEST_F(LinkingTest, DetectServices) {
    struct Case {
        std::string q;
        std::vector<std::string> services;
    };
    const Case cases[] = {
        {"EC2 인스턴스 목록", {"ec2"}},
        {"ec2에 붙이는 방법", {"ec2"}},
        {"myec2box 설정", {}},
        {"Elastic Compute Cloud 와 Simple Storage", {"s3", "ec2"}},
        {"s3 버킷", {}},  // two-letter aliases are never looked for
    };
    for (const auto& c : cases) EXPECT_EQ(refs.detectServices(c.q), c.services) << c.q;
}

// A kind with its API version links to that one name, while a bare kind links to each version of
// it. crdKinds keeps only the custom resources of a given list. crdNamed looks for whole words in
// free text and returns one version per kind, so "mynodepools" finds nothing.
TEST_F(LinkingTest, LinkK8sAndCrds) {
    EXPECT_EQ(refs.linkK8s("apps/v1 deployment"), (std::vector<std::string>{"apps/v1 Deployment"}));
    EXPECT_EQ(
        refs.linkK8s("NODEPOOL"),
        (std::vector<std::string>{"karpenter.sh/v1 NodePool", "karpenter.sh/v1beta1 NodePool"}));
    EXPECT_TRUE(refs.linkK8s("Widget").empty());
    EXPECT_TRUE(refs.linkK8s("").empty());
    EXPECT_EQ(refs.crdKinds({"apps/v1 Deployment", "karpenter.sh/v1 NodePool"}),
              (std::vector<std::string>{"karpenter.sh/v1 NodePool"}));
    EXPECT_EQ(refs.crdNamed("karpenter nodepool 설정"),
              (std::vector<std::string>{"karpenter.sh/v1 NodePool"}));
    EXPECT_TRUE(refs.crdNamed("mynodepools").empty());
}

// The stable name wins over a pre-release one whatever the row order.
TEST(CrdNamedTest, StableNameWinsInEitherOrder) {
    // Both row orders are needed: code that simply took the first or the last row would pass one
    // of them.
    for (bool stableFirst : {true, false}) {
        KnowledgeFixture fixture;
        FixtureEntity stable{"k8s_kind", "karpenter.sh/v1 NodePool", "crd", "eks", "{}"};
        FixtureEntity beta{"k8s_kind", "karpenter.sh/v1beta1 NodePool", "crd", "eks", "{}"};
        fixture.entities = stableFirst ? std::vector{stable, beta} : std::vector{beta, stable};
        const auto folder = fixture.build();
        InfraReferences refs(std::make_shared<KnowledgeBase>(folder.str()));
        EXPECT_EQ(refs.crdNamed("NodePool"),
                  (std::vector<std::string>{"karpenter.sh/v1 NodePool"}));
    }
}

// Backticks and the "@v4" suffix are dropped and case is ignored before an action is looked up;
// unknown actions give nothing. A gh command loses its flags and tolerates a misspelling, while a
// Dockerfile instruction must be the whole input. The first field of each pair tells which kind of
// name was linked.
TEST_F(LinkingTest, LinkCicd) {
    using Links = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string raw;
        Links linked;
    };
    const Case cases[] = {
        {"`Actions/Checkout@v4`", {{"gha_action", "actions/checkout"}}},
        {"docker/build-push-action@v6", {{"gha_action", "docker/build-push-action"}}},
        {"gh pr create --title x --draft", {{"gh_command", "gh pr create"}}},
        {"gh pr creat", {{"gh_command", "gh pr create"}}},
        {"healthcheck", {{"dockerfile_ref", "HEALTHCHECK"}}},
        {"docker healthcheck", {}},
        {"unknown/action", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(refs.linkCicd(c.raw), c.linked) << c.raw;
}

TEST_F(LinkingTest, AllowedValuesAndLinkTf) {
    // The chunk is dereferenced without a check, so the sample fixture has to keep a tf_schema
    // entry for this resource.
    const std::string schema = *refs.kb().chunk("tf_schema", "aws_s3_bucket_acl");
    EXPECT_EQ(refs.allowedValues("aws_s3_bucket_acl", schema),
              (std::vector<std::string>{"acl: private|public-read"}));
    // The bucket's schema has no "acl (" line, so its enumeration is left out.
    EXPECT_TRUE(refs.allowedValues("aws_s3_bucket", *refs.kb().chunk("tf_schema", "aws_s3_bucket"))
                    .empty());
    EXPECT_EQ(refs.linkTf("aws_s3_bucket"), (std::vector<std::string>{"aws_s3_bucket"}));
    // An exact name links to itself alone. An unknown one gives related resources, here the
    // reverse of their order in the name table, with aws_eks_cluster left out.
    EXPECT_EQ(refs.linkTf("aws_s3_bucket_policy"),
              (std::vector<std::string>{"aws_s3_bucket_acl", "aws_s3_bucket"}));
    EXPECT_TRUE(refs.linkTf("google_storage").empty());
}

// The words before the first option are taken as the command. "aws s3 cp" followed by
// "--recursive" is known and lists its options, but "aws s3 cp a" is not a command name and gets
// similar ones instead. An unknown service gives an empty hint.
TEST_F(LinkingTest, AwsHint) {
    struct Case {
        std::vector<std::string> words;
        std::string hint;
    };
    const Case cases[] = {
        {{"aws", "s3", "cp", "--recursive", "a", "b"},
         " 이 명령의 실제 옵션: --recursive, --acl, --dryrun (필수: 없음)"},
        {{"aws", "s3", "cp", "a"}, " 비슷한 실제 명령: aws s3 cp"},
        {{"aws", "s3api", "put-bucket-acl"},
         " 이 명령의 실제 옵션: --bucket, --acl (필수: --bucket)"},
        {{"aws", "s3api", "put-bucket-acls"},
         " 비슷한 실제 명령: aws s3api put-bucket-acl, aws s3api create-bucket"},
        {{"aws", "sqs", "send-message"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(refs.awsHint(c.words), c.hint);
}

TEST(AwsHintTest, ShowsThirtyVisibleOptions) {
    KnowledgeFixture fixture;
    // "cli-input-json" stands first so that its omission shows: if it took one of the thirty
    // places, the list would stop at o29 instead of o30. The numbers 7 and 3 are not strings and
    // must neither break the reading nor appear in the hint.
    std::string options = R"(["cli-input-json", )";
    for (int i = 1; i <= 45; ++i) options += "\"o" + std::to_string(i) + "\", ";
    options += R"("generate-cli-skeleton", 7])";
    fixture.entities = {{"aws_command", "aws ec2 run-instances", "", "awscli",
                         R"({"options": )" + options + R"(, "required": ["o1", 3]})"}};
    const auto folder = fixture.build();
    InfraReferences refs(std::make_shared<KnowledgeBase>(folder.str()));
    std::string expected = " 이 명령의 실제 옵션: ";
    // The expected list runs from --o1 to --o30 out of 45, with a comma before each option but the
    // first.
    for (int i = 1; i <= 30; ++i) expected += (i > 1 ? ", --o" : "--o") + std::to_string(i);
    expected += " (필수: --o1)";
    EXPECT_EQ(refs.awsHint({"aws", "ec2", "run-instances"}), expected);
}

}  // namespace
