// The output options of the checked tools, by tool and subcommand.
#include "KovariVerify/OutputPaths.hpp"

#include <algorithm>
#include <string_view>

namespace kovari::OutputPaths {
namespace {

// One option that names a path the tool writes: the tool's file name, the words of the
// subcommand it belongs to (in order, empty for every subcommand), and its spellings.
struct OutputOption {
    std::string_view tool;
    std::vector<std::string_view> subcommand;
    std::vector<std::string_view> spellings;
};

const std::vector<OutputOption>& outputOptions() {
    static const std::vector<OutputOption> options = {
        // Folders and service-2.json beneath the CLI's model folder, by the service's name.
        {"aws", {"configure", "add-model"}, {"--service-name"}},
        {"aws", {"cloudformation", "package"}, {"--output-template-file"}},
        {"aws", {"lambda", "invoke"}, {"--outfile"}},
        {"terraform", {}, {"-out", "-state", "-state-out", "-backup", "-chdir"}},
        {"docker", {"build"}, {"-o", "--output", "--iidfile", "--metadata-file"}},
        {"docker", {"buildx", "build"}, {"-o", "--output", "--iidfile", "--metadata-file"}},
        {"docker", {"save"}, {"-o", "--output"}},
        {"docker", {"export"}, {"-o", "--output"}},
        {"helm", {"package"}, {"-d", "--destination"}},
        {"helm", {"pull"}, {"-d", "--destination", "--untardir"}},
        {"helm", {"template"}, {"--output-dir"}},
        {"gh", {"release", "download"}, {"-D", "--dir", "-O", "--output"}},
        {"gh", {"run", "download"}, {"-D", "--dir"}},
    };
    return options;
}

// Whether the words of `subcommand` come in order among the arguments.
bool hasSubcommand(const std::vector<std::string>& argv,
                   const std::vector<std::string_view>& words) {
    auto at = argv.begin() + 1;
    for (const std::string_view word : words) {
        at = std::find(at, argv.end(), word);
        if (at == argv.end()) return false;
        ++at;
    }
    return true;
}

// Whether `path`, taken from `folder` as a tool would, leads outside it.
bool leadsOutside(const std::string& path, const std::filesystem::path& folder) {
    if (path.starts_with('~') || path.starts_with('$')) return true;
    const std::filesystem::path base = folder.lexically_normal();
    const std::filesystem::path target = (base / path).lexically_normal();
    const std::filesystem::path relative = target.lexically_relative(base);
    return relative.empty() || *relative.begin() == "..";
}

// The path an argument gives to `spelling`: "--opt=path", "-opath" (one-letter options) or the
// next argument.
std::optional<std::string> valueOf(const std::vector<std::string>& argv, std::size_t i,
                                   std::string_view spelling) {
    const std::string& word = argv[i];
    if (word == spelling) return i + 1 < argv.size() ? std::optional(argv[i + 1]) : std::nullopt;
    if (word.starts_with(std::string(spelling) + "=")) return word.substr(spelling.size() + 1);
    if (spelling.size() == 2 && word.size() > 2 && word.starts_with(spelling))
        return word.substr(2);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> outsideOption(const std::vector<std::string>& argv,
                                         const std::filesystem::path& folder) {
    if (argv.empty()) return std::nullopt;
    const std::string tool = std::filesystem::path(argv.front()).filename().string();
    for (const OutputOption& option : outputOptions()) {
        if (option.tool != tool || !hasSubcommand(argv, option.subcommand)) continue;
        for (std::size_t i = 1; i < argv.size(); ++i)
            for (const std::string_view spelling : option.spellings)
                if (const auto path = valueOf(argv, i, spelling);
                    path && leadsOutside(*path, folder))
                    return std::string(spelling);
    }
    return std::nullopt;
}

std::string notRunReason(const std::string& option) {
    return option + " 경로가 검사 폴더 밖이라 실행하지 않았어요(이 PC의 커널은 도구가 쓰는 곳을 " +
           "검사 폴더로 막지 못해요)";
}

std::string heldReason(const std::string& option) {
    return option + " 경로가 검사 폴더 밖이라 그곳에 쓰지 못하게 막았고, 그래서 명령이 실패했어요";
}

}  // namespace kovari::OutputPaths
