// GgufSample: GGUF model files built in memory for the model-file check's tests and benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kovari::testing {

template <class T>
void putGguf(std::string& bytes, T value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

inline void putGgufText(std::string& bytes, const std::string& text) {
    putGguf<std::uint64_t>(bytes, text.size());
    bytes += text;
}

// The header of a model with a large vocabulary, as a real one is laid out: `tokens` token
// strings, their float scores and `merges` merge strings, then one F32 tensor of 8 values; the
// file is cut `cut` bytes short of its end. 256,000 tokens and 500,000 merges make about 16 MB.
inline std::string largeVocabularyGguf(std::uint64_t tokens, std::uint64_t merges,
                                       std::size_t cut = 0) {
    std::string bytes = "GGUF";
    putGguf<std::uint32_t>(bytes, 3);
    putGguf<std::uint64_t>(bytes, 1);  // tensors
    putGguf<std::uint64_t>(bytes, 3);  // metadata entries
    putGgufText(bytes, "tokenizer.ggml.tokens");
    putGguf<std::uint32_t>(bytes, 9);
    putGguf<std::uint32_t>(bytes, 8);
    putGguf<std::uint64_t>(bytes, tokens);
    for (std::uint64_t i = 0; i < tokens; ++i) putGgufText(bytes, "tok" + std::to_string(i));
    putGgufText(bytes, "tokenizer.ggml.scores");
    putGguf<std::uint32_t>(bytes, 9);
    putGguf<std::uint32_t>(bytes, 6);  // float32
    putGguf<std::uint64_t>(bytes, tokens);
    bytes.append(tokens * 4, '\0');
    putGgufText(bytes, "tokenizer.ggml.merges");
    putGguf<std::uint32_t>(bytes, 9);
    putGguf<std::uint32_t>(bytes, 8);
    putGguf<std::uint64_t>(bytes, merges);
    for (std::uint64_t i = 0; i < merges; ++i) {
        putGgufText(bytes, "m" + std::to_string(i) + " x");
    }
    putGgufText(bytes, "weight");
    putGguf<std::uint32_t>(bytes, 1);
    putGguf<std::uint64_t>(bytes, 8);
    putGguf<std::uint32_t>(bytes, 0);
    putGguf<std::uint64_t>(bytes, 0);
    bytes.resize((bytes.size() + 31) / 32 * 32, '\0');
    bytes.append(8 * 4, '\1');
    bytes.resize(bytes.size() - cut);
    return bytes;
}

}  // namespace kovari::testing
