// The read_file tool: a numbered view of a text file's lines within the character budget, read as a
// stream.
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "KovariWorkspace/SafeFile.hpp"
#include "KovariWorkspace/WorkspaceText.hpp"
#include "KovariWorkspace/WorkspaceTools.hpp"

namespace kovari::workspace {

namespace {

constexpr std::size_t binaryProbe = 8192;
const std::string enDash = "\xE2\x80\x93";  // "–"

// Builds the view while the file streams by: counts every line, keeps only the shown ones, and of
// each shown line only a prefix long enough to cut it.
class ViewBuilder {
public:
    // keepBytes_ allows 32 bytes for each character a line may show, plus 64: a limit of 2000
    // keeps 64064 bytes. The limit is capped at 1 << 20 before the multiplication, so one endless
    // line holds about 32 MiB at most.
    ViewBuilder(const WorkspaceTools& tools, std::int64_t first, std::optional<std::int64_t> wanted)
        : tools_(tools),
          first_(first),
          wanted_(wanted),
          budget_(clampLimit(tools.limits().readCharacters)),
          keepBytes_(static_cast<std::size_t>(
              std::min<std::int64_t>(clampLimit(tools.limits().lineCharacters), 1 << 20) * 32 +
              64)) {}

    // Chunk borders need not match line ends: a piece without a line feed stays pending in line_
    // and lineBytes_, and the next call continues it.
    void feed(const char* data, std::size_t size) {
        while (size > 0) {
            const void* found = std::memchr(data, '\n', size);
            std::size_t piece =
                found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
            take(data, piece);
            if (!found) return;
            endLine(true);
            data += piece + 1;
            size -= piece + 1;
        }
    }

    // Call once at the end: a last piece without a line end is a line; an empty one is dropped.
    void finish() {
        if (lineBytes_ > 0) endLine(false);
    }

    std::int64_t lines() const { return number_; }
    std::int64_t last() const { return last_; }
    const std::string& body() const { return body_; }

private:
    bool wanted(std::int64_t number) const {
        return number >= first_ && (!wanted_ || number - first_ < *wanted_);
    }

    void take(const char* data, std::size_t size) {
        if (size == 0) return;
        std::int64_t number = number_ + 1;
        if (!full_ && wanted(number) && line_.size() < keepBytes_) {
            line_.append(data, std::min(size, keepBytes_ - line_.size()));
        }
        // Counted even when nothing is stored: finish() needs it to see a pending line, and
        // endLine() compares it with line_ to learn whether the line was kept whole.
        lineBytes_ += size;
        lastByte_ = data[size - 1];
    }

    // A CR right before the LF belongs to the line end; a lone CR stays in the line.
    void endLine(bool byLineFeed) {
        std::int64_t number = ++number_;
        if (!full_ && wanted(number)) {
            // Must be settled before the CR is removed, since pop_back() would make the sizes
            // differ. lastByte_ outlives a chunk, so a CR and LF that arrive in separate reads are
            // still paired.
            bool whole = line_.size() == lineBytes_;
            if (whole && byLineFeed && lastByte_ == '\r') line_.pop_back();
            add(number, whole);
        }
        line_.clear();
        lineBytes_ = 0;
        lastByte_ = 0;
    }

    void add(std::int64_t number, bool whole) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%6lld", static_cast<long long>(number));
        std::string shown;
        if (whole) {
            shown = tools_.cut(line_);
        } else {
            // Only a prefix was kept: cut it, and mark the cut even when the prefix holds few
            // (huge) characters.
            std::string cut = tools_.cut(line_);
            // cut() did not shorten the prefix, so it would look like a full line. The last
            // cluster goes, as the byte cap may have split it, and the ellipsis is added here.
            if (cut.size() >= line_.size()) {
                std::size_t count = graphemeCount(line_);
                cut = graphemePrefix(line_, count > 0 ? count - 1 : 0) + " \xE2\x80\xA6";
            }
            shown = std::move(cut);
        }
        std::string entry = std::string(digits) + "\t" + shown;
        std::int64_t cost = static_cast<std::int64_t>(graphemeCount(entry)) + 1;
        // The first shown line is taken even when it alone passes the budget, so a view is never
        // empty once its first line exists. After full_ is set, later lines are only counted,
        // which keeps a shorter one from slipping in after a gap.
        if (used_ + cost > budget_ && taken_ > 0) {
            full_ = true;
            return;
        }
        if (taken_ > 0) body_ += "\n";
        body_ += entry;
        used_ += cost;
        ++taken_;
        last_ = number;
    }

    const WorkspaceTools& tools_;
    std::int64_t first_;
    std::optional<std::int64_t> wanted_;
    std::int64_t budget_;
    std::size_t keepBytes_;
    std::int64_t number_ = 0;  // lines ended so far
    std::string line_;
    std::size_t lineBytes_ = 0;
    char lastByte_ = 0;
    bool full_ = false;
    std::int64_t used_ = 0;
    std::int64_t taken_ = 0;
    std::int64_t last_ = 0;
    std::string body_;
};

}  // namespace

bool WorkspaceTools::looksBinary(std::string_view data) {
    // Only the first binaryProbe bytes are examined; a NUL further on does not make the data
    // binary.
    std::size_t probe = std::min(data.size(), binaryProbe);
    return std::memchr(data.data(), '\0', probe) != nullptr;
}

namespace {

// How many bytes at the start of `data` are ASCII, with no NUL among the first `probe`: sixteen
// bytes at a time where SSE2 is there (most files of a source tree are such text throughout).
std::size_t plainAsciiPrefix(std::string_view data, std::size_t probe) {
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; at + 16 <= data.size(); at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data.data() + at));
        // One result bit stands for each byte's top bit, so a single non-zero test covers the
        // block.
        int bad = _mm_movemask_epi8(bytes);  // high bits: outside ASCII
        if (at < probe) bad |= _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero));
        // Leaves `at` at the start of the failing block, and the loop below finds the exact byte.
        // With the first non-ASCII byte at 20, the block at 0 passes, the one at 16 stops, and the
        // byte loop goes on to 20.
        if (bad != 0) break;
    }
#endif
    for (; at < data.size(); ++at) {
        const auto byte = static_cast<unsigned char>(data[at]);
        if (byte >= 0x80 || (byte == 0 && at < probe)) break;
    }
    return at;
}

}  // namespace

bool WorkspaceTools::isText(std::string_view data) {
    // Pure ASCII is already valid UTF-8, so one pass settles the common case. Anything else is
    // checked again from the start by the two full tests.
    if (plainAsciiPrefix(data, binaryProbe) == data.size()) return true;
    return !looksBinary(data) && sys::isValidUtf8(data);
}

std::string WorkspaceTools::cut(std::string_view line) const {
    bool more = false;
    std::string prefix =
        graphemePrefix(line, static_cast<std::size_t>(clampLimit(limits_.lineCharacters)), &more);
    return more ? prefix + " \xE2\x80\xA6" : std::string(line);
}

ToolOutcome WorkspaceTools::readFile(const std::string& path, std::optional<std::int64_t> offset,
                                     std::optional<std::int64_t> limit) const {
    auto result = workspace_.resolve(path);
    if (!resolved(result)) {
        return refused(std::get<Workspace::Failure>(result),
                       traceOutcome("읽기 " + traceEcho(path), "거절"));
    }
    const auto& location = std::get<Workspace::Location>(result);
    std::string shown = workspace_.display(location);
    if (location.isDirectory) {
        return ToolOutcome{shown + " is a folder. Use list_dir to see what is in it.",
                           traceOutcome("읽기 " + shown, "폴더"), true};
    }
    // Prepared once because a failed open, a path outside the root, a stop request and a read
    // error all give the same answer.
    ToolOutcome unreadable{"Error: could not read " + shown + ".",
                           traceOutcome("읽기 " + shown, "실패"), true};
    auto file = SafeFile::open(location.path);
    if (!file) return unreadable;
    auto real = file->realPath();
    // resolve() judged a path, but a folder in it can change before the open, so the descriptor's
    // own path is checked against the root again.
    if (!real || !workspace_.stillInside(*real, location.root)) return unreadable;

    std::int64_t first = offset && *offset >= 2 ? *offset : 1;
    std::optional<std::int64_t> wanted;
    if (limit) wanted = *limit >= 2 ? *limit : 1;
    ViewBuilder view(*this, first, wanted);
    sys::Utf8Validator utf8;
    std::size_t total = 0;
    static constexpr std::size_t chunk = 1 << 16;
    std::string buffer(chunk, '\0');
    while (true) {
        // Asked before each chunk of up to 64 KiB, so a long file can be abandoned midway; the
        // partial view is then discarded.
        if (stopped()) return unreadable;
        auto n = file->read(buffer.data(), chunk);
        if (!n) return unreadable;
        if (*n == 0) break;
        if (total < binaryProbe) {
            // The probe spans short reads: if the first gives 5000 bytes, the next has its first
            // 3192 checked.
            std::size_t head = std::min(*n, binaryProbe - total);
            if (std::memchr(buffer.data(), '\0', head)) {
                return ToolOutcome{shown + " is a binary file; KOVARI reads text files only.",
                                   traceOutcome("읽기 " + shown, "바이너리"), true};
            }
        }
        total += *n;
        utf8.feed(std::string_view(buffer.data(), *n));
        // Checked before the view is fed, so a chunk found invalid adds no lines. One validator
        // serves all chunks, because a character may be split between two reads.
        if (!utf8.valid()) break;
        view.feed(buffer.data(), *n);
    }
    if (!utf8.finish()) {
        return ToolOutcome{shown + " is not UTF-8 text; KOVARI cannot read it.",
                           traceOutcome("읽기 " + shown, "UTF-8 아님"), true};
    }
    // Has to precede the range check: an empty file has 0 lines, and the default first line of 1
    // would be reported as past the end.
    if (total == 0) return ToolOutcome{shown + " is empty.", "읽기 " + shown + " (빈 파일)", false};
    view.finish();
    std::int64_t lines = view.lines();
    if (lines < first) {
        return ToolOutcome{shown + " has " + std::to_string(lines) + " lines; offset " +
                               std::to_string(first) + " is past the end.",
                           traceOutcome("읽기 " + shown, "범위 밖"), true};
    }
    std::string text = view.body();
    if (view.last() < lines) {
        text += "\n[PARTIAL view: lines " + std::to_string(first) + enDash +
                std::to_string(view.last()) + " of " + std::to_string(lines) +
                ". Read on with offset=" + std::to_string(view.last() + 1) + ".]";
    }
    return ToolOutcome{text,
                       "읽기 " + shown + " " + std::to_string(first) + enDash +
                           std::to_string(view.last()) + "줄 / " + std::to_string(lines),
                       false};
}

}  // namespace kovari::workspace
