// The grep tool: a regular-expression search over the text of the walk's files, in three output
// modes.
#include <fcntl.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>

#include "KovariKit/Text.hpp"
#include "KovariWorkspace/LineFilter.hpp"
#include "KovariWorkspace/LinearScan.hpp"
#include "KovariWorkspace/PatternSyntax.hpp"
#include "KovariWorkspace/SafeFile.hpp"
#include "KovariWorkspace/WorkspaceText.hpp"
#include "KovariWorkspace/WorkspaceTools.hpp"

namespace kovari::workspace {

namespace {

// ICU steps (about a millisecond each) one line may take before the search gives up on the pattern
// there: such a line counts as no match, the search goes on, and the answer says how many there
// were. Only a pattern that ran out of time on everything it was tried on fails the search.
constexpr int lineTimeLimit = 2000;

std::size_t byteCap(std::int64_t maxBytes) {
    return static_cast<std::size_t>(clampLimit(maxBytes));
}

// A file the walk offers, opened from its folder; a start file by its path, checked to be still
// where it was resolved.
std::optional<SafeFile> openWalked(const Workspace& workspace,
                                   const WorkspaceTools::WalkedFile& file) {
    if (file.folder != AT_FDCWD) return SafeFile::openAt(file.folder, file.name);
    auto opened = SafeFile::open(file.path);
    if (!opened) return std::nullopt;
    auto real = opened->realPath();
    if (!real || (*real != file.path && !workspace.stillInside(*real, file.root)))
        return std::nullopt;
    return opened;
}

// Lines end at LF and CR LF only, as read_file numbers them, so "path:N" points at the same line.
// The handler gets the line's bounds and where the next line begins.
template <class Handle>
void forEachLine(const icu::UnicodeString& text, Handle handle) {
    std::int32_t length = text.length();
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t end = text.indexOf(static_cast<char16_t>('\n'), start);
        std::int32_t next = end < 0 ? length : end + 1;
        if (end < 0) end = length;
        std::int32_t stop = end;
        if (end < length && stop > start && text.charAt(stop - 1) == '\r') --stop;
        if (!handle(start, stop, next)) return;
        start = next;
    }
}

// Whether a search over the whole text (with ^ and $ at line ends) finds a match at every place
// where a search within one line does, so that it may skip the lines before its next match. Not so
// for lookaround, atomic and possessive groups, inline options and the text anchors, which see past
// a line's ends differently; such patterns are tested line by line only.
bool wholeTextPrefilterIsSafe(std::string_view pattern) {
    for (std::string_view risky : {"(?", "*+", "++", "?+", "}+", "\\A", "\\z", "\\Z", "\\G"}) {
        if (pattern.find(risky) != std::string_view::npos) return false;
    }
    return true;
}

// The call's own time limit (and its answer's stop) inside one file: the matcher asks every few
// thousand steps of one line, so a pattern that backtracks on every line of a large file ends with
// the call, not file by file; lines the matcher passes quickly ask every `linesPerLook` lines.
class CallLimit {
public:
    CallLimit(std::chrono::steady_clock::time_point until, const WorkspaceTools& tools)
        : until_(until), tools_(tools) {}

    // Whether the call must end now; once true, always true.
    bool passed() {
        if (!passed_) passed_ = std::chrono::steady_clock::now() > until_ || tools_.stopped();
        return passed_;
    }
    // The same, looking at the clock only every `linesPerLook` calls.
    bool passedAfterLine() { return ++lines_ % linesPerLook == 0 ? passed() : passed_; }
    // Makes `matcher` end a match (U_REGEX_STOPPED_BY_CALLER) once the call must end.
    void watch(icu::RegexMatcher& matcher) {
        UErrorCode status = U_ZERO_ERROR;
        matcher.setMatchCallback(&CallLimit::onSteps, this, status);
    }

private:
    static constexpr std::int64_t linesPerLook = 64;
    static UBool U_CALLCONV onSteps(const void* context, std::int32_t) {
        return !static_cast<CallLimit*>(const_cast<void*>(context))->passed();
    }

    std::chrono::steady_clock::time_point until_;
    const WorkspaceTools& tools_;
    bool passed_ = false;
    std::int64_t lines_ = 0;
};

std::string skippedLinesNote(std::int64_t lines) {
    if (lines == 1) return "(1 line was skipped: the pattern took too long on it)";
    return "(" + std::to_string(lines) + " lines were skipped: the pattern took too long on them)";
}

}  // namespace

std::optional<std::string> WorkspaceTools::readText(const std::string& path,
                                                    std::int64_t maxBytes) {
    auto file = SafeFile::open(path);
    if (!file || file->size() > byteCap(maxBytes)) return std::nullopt;
    auto data = file->readAll(byteCap(maxBytes));
    if (!data || !WorkspaceTools::isText(*data)) return std::nullopt;
    return data;
}

ToolOutcome WorkspaceTools::grep(const std::string& pattern, const std::optional<std::string>& path,
                                 const std::optional<std::string>& glob, const std::string& mode,
                                 bool ignoreCase) const {
    const std::string echo = traceEcho(pattern);
    PatternMatcher regex(pattern, {ignoreCase, false, lineTimeLimit});
    if (!regex.compiled()) {
        return ToolOutcome{"Error: not a valid regular expression: " + pattern,
                           traceOutcome("검색 " + echo, "잘못된 식"), true};
    }
    auto starts = startLocations(path);
    if (std::holds_alternative<Workspace::Failure>(starts)) {
        return refused(std::get<Workspace::Failure>(starts), traceOutcome("검색 " + echo, "거절"));
    }
    std::optional<PathPattern> exact, loose;
    if (glob) {
        exact.emplace(*glob);
        if (glob->find('/') == std::string::npos) loose.emplace("**/" + *glob);
    }
    const bool content = mode == "content";
    const bool count = mode == "count";
    const std::int64_t walkLimit = clampLimit(limits_.walkFiles);
    const std::size_t fileLimit = static_cast<std::size_t>(clampLimit(limits_.grepFiles));
    const std::size_t lineLimit = static_cast<std::size_t>(clampLimit(limits_.grepLines));

    std::vector<std::string> files;
    std::map<std::string, std::int64_t> counts;
    std::vector<std::string> lines;
    std::int64_t visited = 0;
    bool truncated = false;
    std::int64_t timedOutLines = 0;
    bool decided = false;  // the pattern gave an answer somewhere within its time
    bool late = false;
    const auto until = deadline();

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(regex.pattern()->matcher(status));
    if (U_FAILURE(status) || !matcher) {
        return ToolOutcome{"Error: not a valid regular expression: " + pattern,
                           traceOutcome("검색 " + echo, "잘못된 식"), true};
    }
    matcher->setTimeLimit(lineTimeLimit, status);
    CallLimit limit(until, *this);
    limit.watch(*matcher);
    // Lines that cannot hold a match are skipped by a plain byte search (case folded or not) for
    // text every match holds, and by a linear-time search for a loosened form of the pattern
    // (case folded or not): the backtracking matcher sees only lines where both found something.
    // "(?i)" in front is the same search as the flag: the filters read the rest without case.
    const auto afterOption = afterNoCaseOption(pattern);
    const std::string_view body = afterOption.value_or(pattern);
    const bool noCase = ignoreCase || afterOption.has_value();
    const std::optional<PatternNode> tree = parsePattern(body);
    std::optional<LineFilter> literal;
    std::optional<LinearScan> linear;
    if (tree) {
        literal = LineFilter::of(*tree, body, noCase);
        if (!(literal && literal->provesMatches())) linear = LinearScan::of(*tree, noCase);
    }
    // Without either filter, most lines of a large tree still do not match: one ICU search over
    // the whole text finds the next line worth testing, and the lines before it are skipped.
    std::unique_ptr<PatternMatcher> scan;
    std::unique_ptr<icu::RegexMatcher> scanner;
    if (!literal && !linear && wholeTextPrefilterIsSafe(pattern)) {
        scan = std::make_unique<PatternMatcher>(
            pattern, PatternMatcher::Options{ignoreCase, false, lineTimeLimit, true});
        if (scan->compiled()) {
            UErrorCode scanStatus = U_ZERO_ERROR;
            scanner.reset(scan->pattern()->matcher(scanStatus));
            if (U_FAILURE(scanStatus)) scanner.reset();
            if (scanner) scanner->setTimeLimit(lineTimeLimit, scanStatus);
            if (scanner) limit.watch(*scanner);
        }
    }

    auto goOn = [&] {
        if (limit.passed()) late = true;
        return !late && visited < walkLimit && files.size() < fileLimit && !(content && truncated);
    };
    FileBuffer buffer;  // one for all files
    auto visit = [&](const WalkedFile& file) {
        ++visited;
        bool selected =
            !exact || exact->matches(file.relative) || (loose && loose->matches(file.relative));
        if (!selected) return goOn();
        auto opened = openWalked(workspace_, file);
        if (!opened) return goOn();
        auto text = buffer.readAll(*opened, byteCap(limits_.grepFileBytes));
        if (!text || !WorkspaceTools::isText(*text)) return goOn();
        std::string shown = workspace_.display(file);
        std::int64_t matched = 0;
        const std::int64_t timedOutBefore = timedOutLines;
        // One line of the file matched: count it, and in content mode show it (`line` gives its
        // text in UTF-8, asked only then). False ends the file.
        auto matchedLine = [&](std::int64_t number, auto line) {
            ++matched;
            if (!content) return true;
            if (lines.size() >= lineLimit) {
                truncated = true;
                return false;
            }
            lines.push_back(shown + ":" + std::to_string(number) + ": " + cut(line()));
            return true;
        };
        // Tests one line's region; false ends the file (a full content list).
        auto testLine = [&](std::int64_t number, const icu::UnicodeString& wide, std::int32_t begin,
                            std::int32_t end) {
            if (limit.passedAfterLine()) {
                late = true;
                return false;
            }
            UErrorCode lineStatus = U_ZERO_ERROR;
            matcher->region(begin, end, lineStatus);
            bool hit = matcher->find(lineStatus);
            if (lineStatus == U_REGEX_STOPPED_BY_CALLER) {
                late = true;
                return false;
            }
            if (lineStatus == U_REGEX_TIME_OUT) {
                ++timedOutLines;
                return goOn();
            }
            decided = true;
            if (U_FAILURE(lineStatus) || !hit) return true;
            return matchedLine(number, [&] {
                std::string line;
                wide.tempSubStringBetween(begin, end).toUTF8String(line);
                return line;
            });
        };

        if (literal || linear) {
            // Only lines the filters let through are converted and tested.
            const std::string_view bytes = *text;
            if (literal) literal->prepare(bytes);
            if (linear) linear->prepare(bytes);
            std::size_t pos = 0;
            std::int64_t number = 0;
            while (pos < bytes.size()) {
                std::size_t hit = literal ? literal->next(pos) : linear->next(pos);
                if (hit == std::string::npos) break;
                std::size_t start = hit;
                while (start > pos && bytes[start - 1] != '\n') --start;
                number += std::count(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(start), '\n') +
                          1;
                std::size_t lineEnd = bytes.find('\n', hit);
                std::size_t next = lineEnd == std::string::npos ? bytes.size() : lineEnd + 1;
                std::size_t stop = lineEnd == std::string::npos ? bytes.size() : lineEnd;
                if (lineEnd != std::string::npos && stop > start && bytes[stop - 1] == '\r') --stop;
                if (literal && linear && !linear->lineMayMatch(start, stop)) {
                    pos = next;
                    continue;
                }
                // The needle is the whole pattern, or the tightened form matches the line: no
                // matcher needed.
                if ((literal && literal->proves(hit)) ||
                    (linear && linear->lineMatches(start, stop))) {
                    decided = true;
                    if (!matchedLine(
                            number, [&] { return std::string(bytes.substr(start, stop - start)); }))
                        break;
                    pos = next;
                    continue;
                }
                icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(
                    bytes.data() + start, static_cast<std::int32_t>(stop - start)));
                matcher->reset(wide);
                if (!testLine(number, wide, 0, wide.length())) break;
                pos = next;
            }
        } else {
            std::int64_t number = 0;
            icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
                icu::StringPiece(text->data(), static_cast<std::int32_t>(text->size())));
            matcher->reset(wide);
            bool scanning = scanner != nullptr;
            if (scanning) scanner->reset(wide);
            std::int64_t nextHit = -1;
            forEachLine(wide, [&](std::int32_t begin, std::int32_t end, std::int32_t next) {
                ++number;
                if (scanning) {
                    if (nextHit < begin) {
                        UErrorCode scanStatus = U_ZERO_ERROR;
                        bool found = scanner->find(begin, scanStatus);
                        if (scanStatus == U_REGEX_STOPPED_BY_CALLER) {
                            late = true;
                            return false;
                        }
                        if (scanStatus == U_REGEX_TIME_OUT || U_FAILURE(scanStatus)) {
                            scanning = false;  // test the rest line by line
                        } else if (!found) {
                            return false;  // no line after this point can match
                        } else {
                            nextHit = scanner->start(scanStatus);
                        }
                    }
                    // A match may begin at the line's very end, which is the text's end on the
                    // last line.
                    if (scanning && nextHit >= next && nextHit > end) return true;
                }
                return testLine(number, wide, begin, end);
            });
        }
        if (timedOutLines == timedOutBefore) decided = true;
        if (matched > 0) {
            files.push_back(shown);
            counts[shown] = matched;
        }
        return goOn();
    };
    for (const auto& start : std::get<std::vector<Workspace::Location>>(starts)) {
        if (late) break;
        walk(start, visit, until);
    }
    // The walk also ends at a folder reached after the deadline, without asking the visitor.
    if (limit.passed()) late = true;
    if (timedOutLines > 0 && !decided) {
        return ToolOutcome{"Error: the regular expression took too long: " + pattern,
                           traceOutcome("검색 " + echo, "시간 초과"), true};
    }

    std::vector<std::string> output;
    if (content) {
        output = lines;
        if (truncated) output.push_back("\xE2\x80\xA6 more matches; narrow the pattern or path");
    } else if (count) {
        for (const auto& f : files) output.push_back(f + ": " + std::to_string(counts[f]));
    } else {
        output = files;
        if (files.size() >= fileLimit) {
            output.push_back("\xE2\x80\xA6 stopped at " + std::to_string(fileLimit) + " files");
        }
    }
    if (timedOutLines > 0) {
        if (output.empty()) output.push_back("No matches for " + pattern + ".");
        output.push_back(skippedLinesNote(timedOutLines));
    }
    if (late) output.push_back("(stopped: the search took too long)");
    std::int64_t total = 0;
    for (const auto& f : files) total += counts[f];
    std::string text = joined(output, "\n");
    if (output.empty()) text = "No matches for " + pattern + ".";
    return ToolOutcome{text,
                       "검색 " + echo + " (" + std::to_string(files.size()) + "개 파일, " +
                           std::to_string(total) + "줄)",
                       false};
}

}  // namespace kovari::workspace
