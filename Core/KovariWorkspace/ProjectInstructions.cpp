/*
 * Loads the guidance text that each added folder may carry and turns it into one prompt block.
 * load() walks the folder roots and tries the names of fileNames() in order, with
 * readInstructions() doing the gated, capped read of one candidate; the first that still has text
 * after trimming wins for its root. block() then formats the results in the order load() gave
 * them. No state is kept between calls, so each load() reads the disk anew.
 */
#include "KovariWorkspace/ProjectInstructions.hpp"

#include "KovariKit/Text.hpp"
#include "KovariWorkspace/SafeFile.hpp"
#include "KovariWorkspace/WorkspaceText.hpp"

namespace kovari::workspace {

namespace {

// The text of one instruction file, or nothing when it is absent, refused or not UTF-8.
std::optional<std::string> readInstructions(const Workspace& workspace, const Workspace::Root& root,
                                            const std::string& name) {
    // A root of "/" becomes an empty prefix, which gives "/KOVARI.md" and not "//KOVARI.md".
    std::string candidate = (root.path == "/" ? "" : root.path) + "/" + name;
    auto result = workspace.locate(candidate, root, name);
    if (!resolved(result)) return std::nullopt;
    const auto& location = std::get<Workspace::Location>(result);
    auto file = SafeFile::open(location.path);
    if (!file) return std::nullopt;
    auto real = file->realPath();
    // The containment check uses the path of the opened descriptor, because the path that was
    // located may lead elsewhere by the time it is opened.
    if (!real || !workspace.stillInside(*real, root)) return std::nullopt;
    bool cut = false;
    auto read = file->readPrefix(ProjectInstructions::maxBytes, &cut);
    if (!read) return std::nullopt;
    std::string data = std::move(*read);
    if (cut) {
        // Drop a sequence that the cap split in two, so the prefix can be checked as UTF-8.
        std::size_t end = data.size();
        std::size_t back = 0;
        // Steps back over at most three continuation bytes to the lead byte and cuts there. A tail
        // of E2 80 gives back = 1, finds E2 and drops both bytes; a complete last sequence is
        // dropped as well, while an ASCII last byte stays.
        while (back < 3 && end > back &&
               (static_cast<unsigned char>(data[end - 1 - back]) & 0xC0) == 0x80) {
            ++back;
        }
        if (end > back && static_cast<unsigned char>(data[end - 1 - back]) >= 0xC0)
            data.resize(end - 1 - back);
    }
    if (!sys::isValidUtf8(data)) return std::nullopt;
    return data;
}

}  // namespace

const std::vector<std::string>& ProjectInstructions::fileNames() {
    static const std::vector<std::string> names = {"KOVARI.md", "CLAUDE.md", "AGENTS.md"};
    return names;
}

std::vector<ProjectInstructions::Found> ProjectInstructions::load(const Workspace& workspace) {
    std::vector<Found> found;
    for (const auto& root : workspace.roots()) {
        if (!root.isDirectory) continue;
        for (const auto& name : fileNames()) {
            auto data = readInstructions(workspace, root, name);
            if (!data) continue;
            std::string text = stripWhiteSpace(*data);
            if (text.empty()) continue;
            bool cut = false;
            std::string kept = graphemePrefix(text, maxCharacters, &cut);
            std::string source = workspace.roots().size() == 1 ? name : root.label + "/" + name;
            found.push_back(Found{source, std::move(kept), cut});
            // Reached only with non-blank text, so an unreadable or blank KOVARI.md lets CLAUDE.md
            // have its turn.
            break;
        }
    }
    return found;
}

std::string ProjectInstructions::block(const std::vector<Found>& found) {
    std::vector<std::string> entries;
    for (const auto& f : found) {
        std::string entry = "[프로젝트 안내: " + f.source + "]\n" + f.text;
        if (f.cut) entry += "\n(앞 " + std::to_string(maxCharacters) + "자만 실었어요)";
        entries.push_back(std::move(entry));
    }
    return joined(entries, "\n\n");
}

}  // namespace kovari::workspace
