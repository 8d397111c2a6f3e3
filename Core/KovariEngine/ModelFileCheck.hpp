// ModelFileCheck: whether a model file is a whole GGUF file, judged from its header alone.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

namespace kovari {

// Why the file at `path` cannot be a whole GGUF model, in Korean: not a GGUF file, a header that
// makes no sense, or cut off before its tensor data ends. None when it looks whole or cannot be
// opened, or when the check stopped before judging. Reads the header only (metadata and tensor
// list, never the tensor data) forward once through one buffer, so its cost follows the bytes the
// header really holds, not the counts it claims; it gives up (none) once `stop` is requested or
// after `ggufCheckLimit`.
//
// A llama-server that cannot load a model says why in its log, but its log is written by a thread
// of its own and the server does not wait for it at exit: under load its words can be lost. This
// check lets the Core still tell a damaged model file from other failed starts.
std::optional<std::string> ggufFault(const std::string& path, std::stop_token stop = {});

// How long the check may read. A header of a real large model (a 16 MB vocabulary and merge
// list) takes a few milliseconds.
inline constexpr std::chrono::seconds ggufCheckLimit{2};

}  // namespace kovari
