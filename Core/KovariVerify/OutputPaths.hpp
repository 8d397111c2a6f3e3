// OutputPaths: the options of the checked tools that name a file or folder the tool writes, for a
// kernel that cannot confine a tool's writes (no Landlock): a line whose such path leads outside
// the folder it runs in is not run, and says why.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kovari::OutputPaths {

// The output option of `argv` (argv[0] a tool's path) that names a path outside `folder`, the
// folder it runs in (absolute elsewhere, from the home folder, or leaving it by ../); none when
// every such path stays inside or the line has none.
std::optional<std::string> outsideOption(const std::vector<std::string>& argv,
                                         const std::filesystem::path& folder);

// The Korean reasons for a line whose `option` leads outside its folder: not run (the kernel
// cannot hold the tool's writes in the folder), or run with its writes held in the folder and
// failed, which says nothing of the answer.
std::string notRunReason(const std::string& option);
std::string heldReason(const std::string& option);

}  // namespace kovari::OutputPaths
