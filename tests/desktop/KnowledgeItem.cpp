// kovari-knowledge-item: writes the knowledge item a test download server hands out — a knowledge
// folder the Core opens (infra.sqlite with full-text tables, the float16 vector file) and its
// NOTICE.txt — into an existing folder.
//   kovari-knowledge-item <folder>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "Support/KnowledgeFixture.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kovari-knowledge-item <folder>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    try {
        auto fixture = kovari::testing::KnowledgeFixture::sample();
        fixture.chunks.push_back(
            kovari::testing::FixtureChunk::of("terraform", "tf_doc", "aws_s3_bucket")
                .withTitle("aws_s3_bucket 리소스")
                .withText("aws_s3_bucket 리소스는 S3 버킷을 만든다. bucket 인자로 이름을 정한다.")
                .withSource("https://registry.terraform.io/providers/hashicorp/aws/latest/docs/"
                            "resources/s3_bucket")
                .withIdents("aws_s3_bucket bucket"));
        // One unit row per chunk, as wide as the stand-in llama-server's embeddings.
        constexpr std::int64_t dim = 8;
        std::vector<float> values(fixture.chunks.size() * dim, 0.0f);
        for (std::size_t row = 0; row < fixture.chunks.size(); ++row)
            values[row * dim + row % dim] = 1.0f;
        fixture.vectors = kovari::testing::FixtureVectors::of(dim, std::move(values));
        fixture.writeTo(folder);
        std::ofstream notice(folder / "NOTICE.txt", std::ios::binary);
        notice << "Test knowledge base built from fixture documents.\n";
        if (!notice) throw std::runtime_error("NOTICE.txt could not be written");
    } catch (const std::exception& error) {
        std::cerr << "kovari-knowledge-item: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
