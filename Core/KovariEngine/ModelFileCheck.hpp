// ModelFileCheck: whether a model file is a whole GGUF file, judged from its header alone.
#pragma once

#include <optional>
#include <string>

namespace kovari {

// Why the file at `path` cannot be a whole GGUF model, in Korean: not a GGUF file, a header that
// makes no sense, or cut off before its tensor data ends. None when it looks whole or cannot be
// opened. Reads the header only (metadata and tensor list, never the tensor data), each step
// bounded by the file's size.
//
// A llama-server that cannot load a model says why in its log, but its log is written by a thread
// of its own and the server does not wait for it at exit: under load its words can be lost. This
// check lets the Core still tell a damaged model file from other failed starts.
std::optional<std::string> ggufFault(const std::string& path);

}  // namespace kovari
