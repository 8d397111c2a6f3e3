// ModelFileCheck: whether a model file is a whole GGUF file, judged from its header alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace kovari {

// Why the file at `path` cannot be a whole GGUF model, in Korean: not a GGUF file, a header that
// makes no sense or holds more than a real one needs (ggufLimits, named in the text), or cut off
// before its tensor data ends. None when it looks whole or cannot be
// opened, or when the check stopped before judging. Reads the header only (metadata and tensor
// list, never the tensor data) forward once through one buffer, so its cost follows the bytes the
// header really holds, not the counts it claims; it gives up (none) once `stop` is requested or a
// read fails. Its work is bounded by what it reads (ggufLimits.headerBytes, in at most
// ggufCheckReads reads), never by the time it takes: a loaded machine gets the same judgement.
//
// A llama-server that cannot load a model says why in its log, but its log is written by a thread
// of its own and the server does not wait for it at exit: under load its words can be lost. This
// check lets the Core still tell a damaged model file from other failed starts.
std::optional<std::string> ggufFault(const std::string& path, std::stop_token stop = {});

// What a header may hold. A real large model's (a 262,144-token vocabulary with its scores, half a
// million merges, a few thousand tensors: about 16 MB) fits within each several times over; a
// header past any of them is refused as such (the fault names the limit), so the check never reads
// more than `headerBytes` however the counts fit the file.
struct GgufLimits {
    std::uint64_t entries;      // metadata entries
    std::uint64_t tensors;      // tensor entries
    std::uint64_t stringBytes;  // one metadata string (a chat template is a few KB)
    std::uint64_t arrayItems;   // one metadata array
    std::uint64_t headerBytes;  // metadata and tensor list together
};
inline constexpr GgufLimits ggufLimits{
    .entries = 65536,
    .tensors = std::uint64_t{1} << 20,
    .stringBytes = std::uint64_t{16} << 20,
    .arrayItems = std::uint64_t{4} << 20,
    .headerBytes = std::uint64_t{64} << 20,
};

// The reads the check makes at most, each of at most ggufReadBytes: every read but the first
// follows the whole buffer consumed or a skip past it, so the header's bound is read in about
// headerBytes / ggufReadBytes reads; twice that, and more, is never reached by a header within it.
inline constexpr std::size_t ggufReadBytes = std::size_t{64} << 10;
inline constexpr std::uint64_t ggufCheckReads = 2 * ggufLimits.headerBytes / ggufReadBytes + 16;

}  // namespace kovari
