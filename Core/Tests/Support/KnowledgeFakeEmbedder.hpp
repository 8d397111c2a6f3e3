// KnowledgeFakeEmbedder: an in-process embedding function for reference-assembly tests — fixed
// vectors per query text, a call counter, and switches for failures.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "KovariKit/Cancel.hpp"

namespace kovari::testing {

class FakeEmbedder {
public:
    enum class Mode { normal, fail, cancel, wrongLength };

    // `vectors`: query text → embedding; an unknown text gets `fallback`.
    explicit FakeEmbedder(std::map<std::string, std::vector<float>> vectors = {},
                          std::vector<float> fallback = {})
        : state_(std::make_shared<State>()) {
        state_->vectors = std::move(vectors);
        state_->fallback = std::move(fallback);
    }

    void setMode(Mode mode) { state_->mode = mode; }
    int calls() const { return state_->calls.load(); }

    // The function to hand to InfraReferences; it shares this fake's state.
    std::function<std::vector<float>(const std::string&, std::stop_token)> function() const {
        auto state = state_;
        return [state](const std::string& text, std::stop_token stop) {
            ++state->calls;
            switch (state->mode) {
                case Mode::fail:
                    throw std::runtime_error("embedding server unavailable");
                case Mode::cancel:
                    throw Cancelled();
                case Mode::normal:
                case Mode::wrongLength:
                    break;
            }
            throwIfCancelled(stop);
            auto found = state->vectors.find(text);
            auto vector = found != state->vectors.end() ? found->second : state->fallback;
            if (state->mode == Mode::wrongLength) vector.push_back(0.0f);
            return vector;
        };
    }

private:
    struct State {
        std::map<std::string, std::vector<float>> vectors;
        std::vector<float> fallback;
        std::atomic<Mode> mode{Mode::normal};
        std::atomic<int> calls{0};
    };
    std::shared_ptr<State> state_;
};

}  // namespace kovari::testing
