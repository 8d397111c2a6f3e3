// A test fixture: one running stand-in llama-server per test, and a drain of a reply stream.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeLlamaFixture.hpp"
#include "KovariEngine/LlamaServer.hpp"
#include "KovariKit/Channel.hpp"

namespace kovari::testing {

// One running stand-in per test, stopped at the end.
class LlamaClient : public ::testing::Test {
protected:
    std::string startServer(bool embedding = false) {
        LlamaServer::Options options;
        options.model = fake.model;
        options.executable = FakeLlama::executable();
        options.embedding = embedding;
        server = std::make_unique<LlamaServer>(options);
        return server->start(120);
    }
    void TearDown() override {
        if (server) {
            server->stop();
        }
    }

    std::vector<std::string> drain(Stream<std::string>& stream) {
        std::vector<std::string> pieces;
        while (auto piece = stream.next()) {
            pieces.push_back(*piece);
        }
        return pieces;
    }

    FakeLlama fake;
    std::unique_ptr<LlamaServer> server;
};

}  // namespace kovari::testing
