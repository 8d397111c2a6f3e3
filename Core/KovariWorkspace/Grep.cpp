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

ToolOutcome invalidPattern(const std::string& pattern, const std::string& echo) {
    return ToolOutcome{"Error: not a valid regular expression: " + pattern,
                       traceOutcome("검색 " + echo, "잘못된 식"), true};
}

// What one call asks for besides the pattern and where: which files and what it shows.
struct GrepRequest {
    bool content = false;  // mode "content": the matching lines
    bool count = false;    // mode "count": the matches of each file
    // The glob as given, and at any depth when it names no folder.
    std::optional<PathPattern> exact, loose;

    // Whether the walk's file at `relative` is searched.
    bool selects(const std::string& relative) const {
        return !exact || exact->matches(relative) || (loose && loose->matches(relative));
    }
};

GrepRequest readRequest(const std::optional<std::string>& glob, const std::string& mode) {
    GrepRequest request;
    if (glob) {
        request.exact.emplace(*glob);
        if (glob->find('/') == std::string::npos) request.loose.emplace("**/" + *glob);
    }
    request.content = mode == "content";
    request.count = mode == "count";
    return request;
}

// The caps of one call, as counts.
struct GrepCaps {
    std::int64_t walkFiles;
    std::size_t files;
    std::size_t lines;
    std::size_t fileBytes;
};

GrepCaps readCaps(const WorkspaceLimits& limits) {
    return {clampLimit(limits.walkFiles), static_cast<std::size_t>(clampLimit(limits.grepFiles)),
            static_cast<std::size_t>(clampLimit(limits.grepLines)), byteCap(limits.grepFileBytes)};
}

// The pattern's line matcher and what spares it lines. Lines that cannot hold a match are skipped
// by a plain byte search (case folded or not) for text every match holds, and by a linear-time
// search for a loosened form of the pattern (case folded or not): the backtracking matcher sees
// only lines where both found something. Without either filter, most lines of a large tree still do
// not match: one ICU search over the whole text (`scanner`) finds the next line worth testing, and
// the lines before it are skipped.
struct LineMatchers {
    std::unique_ptr<icu::RegexMatcher> matcher;
    std::optional<LineFilter> literal;
    std::optional<LinearScan> linear;
    std::unique_ptr<PatternMatcher> scan;  // what `scanner` matches by
    std::unique_ptr<icu::RegexMatcher> scanner;
};

// The matchers of `regex` (made from `pattern`), each watched by `limit`; nothing when ICU cannot
// make the line matcher.
std::optional<LineMatchers> buildMatchers(const PatternMatcher& regex, const std::string& pattern,
                                          bool ignoreCase, CallLimit& limit) {
    LineMatchers m;
    UErrorCode status = U_ZERO_ERROR;
    m.matcher.reset(regex.pattern()->matcher(status));
    if (U_FAILURE(status) || !m.matcher) return std::nullopt;
    m.matcher->setTimeLimit(lineTimeLimit, status);
    limit.watch(*m.matcher);
    // "(?i)" in front is the same search as the flag: the filters read the rest without case.
    const auto afterOption = afterNoCaseOption(pattern);
    const std::string_view body = afterOption.value_or(pattern);
    const bool noCase = ignoreCase || afterOption.has_value();
    const std::optional<PatternNode> tree = parsePattern(body);
    if (tree) {
        m.literal = LineFilter::of(*tree, body, noCase);
        if (!(m.literal && m.literal->provesMatches())) m.linear = LinearScan::of(*tree, noCase);
    }
    if (!m.literal && !m.linear && wholeTextPrefilterIsSafe(pattern)) {
        m.scan = std::make_unique<PatternMatcher>(
            pattern, PatternMatcher::Options{ignoreCase, false, lineTimeLimit, true});
        if (m.scan->compiled()) {
            UErrorCode scanStatus = U_ZERO_ERROR;
            m.scanner.reset(m.scan->pattern()->matcher(scanStatus));
            if (U_FAILURE(scanStatus)) m.scanner.reset();
            if (m.scanner) m.scanner->setTimeLimit(lineTimeLimit, scanStatus);
            if (m.scanner) limit.watch(*m.scanner);
        }
    }
    return m;
}

// What the search found so far, and how it went.
struct GrepFindings {
    std::vector<std::string> files;  // as shown, in the walk's order
    std::map<std::string, std::int64_t> counts;
    std::vector<std::string> lines;  // content mode's "path:N: text"
    std::int64_t visited = 0;
    bool truncated = false;  // content mode's list is full
    std::int64_t timedOutLines = 0;
    bool decided = false;  // the pattern gave an answer somewhere within its time
    bool late = false;
};

// One call's search of the walk's files; `visit` is the walk's visitor. Not shared across threads.
class GrepSearch {
public:
    GrepSearch(const WorkspaceTools& tools, const GrepRequest& request, const GrepCaps& caps,
               LineMatchers& m, CallLimit& limit)
        : tools_(tools), request_(request), caps_(caps), m_(m), limit_(limit) {}

    const GrepFindings& findings() const { return found_; }
    // The walk ended: after the deadline too, when it stopped at a folder without asking `visit`.
    void walkEnded() {
        if (limit_.passed()) found_.late = true;
    }

    // Searches one file the walk offers; false ends the walk.
    bool visit(const WorkspaceTools::WalkedFile& file) {
        ++found_.visited;
        if (!request_.selects(file.relative)) return goOn();
        auto opened = openWalked(tools_.workspace(), file);
        if (!opened) return goOn();
        auto text = buffer_.readAll(*opened, caps_.fileBytes);
        if (!text || !WorkspaceTools::isText(*text)) return goOn();
        shown_ = tools_.workspace().display(file);
        matched_ = 0;
        const std::int64_t timedOutBefore = found_.timedOutLines;
        if (m_.literal || m_.linear)
            searchFiltered(*text);
        else
            searchWhole(*text);
        if (found_.timedOutLines == timedOutBefore) found_.decided = true;
        if (matched_ > 0) {
            found_.files.push_back(shown_);
            found_.counts[shown_] = matched_;
        }
        return goOn();
    }

private:
    // Whether the walk goes on to another file.
    bool goOn() {
        if (limit_.passed()) found_.late = true;
        return !found_.late && found_.visited < caps_.walkFiles &&
               found_.files.size() < caps_.files && !(request_.content && found_.truncated);
    }

    // One line of the file matched: count it, and in content mode show it (`line` gives its text
    // in UTF-8, asked only then). False ends the file.
    template <class Line>
    bool matchedLine(std::int64_t number, Line line) {
        ++matched_;
        if (!request_.content) return true;
        if (found_.lines.size() >= caps_.lines) {
            found_.truncated = true;
            return false;
        }
        found_.lines.push_back(shown_ + ":" + std::to_string(number) + ": " + tools_.cut(line()));
        return true;
    }

    // Tests one line's region of the text the matcher was reset to; false ends the file.
    bool testLine(std::int64_t number, const icu::UnicodeString& wide, std::int32_t begin,
                  std::int32_t end) {
        if (limit_.passedAfterLine()) {
            found_.late = true;
            return false;
        }
        UErrorCode lineStatus = U_ZERO_ERROR;
        m_.matcher->region(begin, end, lineStatus);
        bool hit = m_.matcher->find(lineStatus);
        if (lineStatus == U_REGEX_STOPPED_BY_CALLER) {
            found_.late = true;
            return false;
        }
        if (lineStatus == U_REGEX_TIME_OUT) {
            ++found_.timedOutLines;
            return goOn();
        }
        found_.decided = true;
        if (U_FAILURE(lineStatus) || !hit) return true;
        return matchedLine(number, [&] {
            std::string line;
            wide.tempSubStringBetween(begin, end).toUTF8String(line);
            return line;
        });
    }

    // Only lines the filters let through are converted and tested.
    void searchFiltered(std::string_view bytes) {
        std::optional<LineFilter>& literal = m_.literal;
        std::optional<LinearScan>& linear = m_.linear;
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
            // The needle is the whole pattern, or the tightened form matches the line: no matcher
            // needed.
            if ((literal && literal->proves(hit)) || (linear && linear->lineMatches(start, stop))) {
                found_.decided = true;
                if (!matchedLine(number,
                                 [&] { return std::string(bytes.substr(start, stop - start)); }))
                    break;
                pos = next;
                continue;
            }
            icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
                icu::StringPiece(bytes.data() + start, static_cast<std::int32_t>(stop - start)));
            m_.matcher->reset(wide);
            if (!testLine(number, wide, 0, wide.length())) break;
            pos = next;
        }
    }

    // Every line is tested, but those before the scanner's next match when there is a scanner.
    void searchWhole(std::string_view bytes) {
        std::int64_t number = 0;
        icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
            icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())));
        m_.matcher->reset(wide);
        icu::RegexMatcher* scanner = m_.scanner.get();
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
                        found_.late = true;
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
                // A match may begin at the line's very end, which is the text's end on the last
                // line.
                if (scanning && nextHit >= next && nextHit > end) return true;
            }
            return testLine(number, wide, begin, end);
        });
    }

    const WorkspaceTools& tools_;
    const GrepRequest& request_;
    const GrepCaps& caps_;
    LineMatchers& m_;
    CallLimit& limit_;
    GrepFindings found_;
    FileBuffer buffer_;         // one for all files
    std::string shown_;         // the file being searched, as shown
    std::int64_t matched_ = 0;  // its matching lines
};

// The answer: the lines, counts or files by mode, with notes on what was cut, skipped or late.
ToolOutcome shapeResult(const std::string& pattern, const std::string& echo,
                        const GrepRequest& request, const GrepCaps& caps,
                        const GrepFindings& found) {
    std::vector<std::string> output;
    if (request.content) {
        output = found.lines;
        if (found.truncated)
            output.push_back("\xE2\x80\xA6 more matches; narrow the pattern or path");
    } else if (request.count) {
        for (const auto& f : found.files)
            output.push_back(f + ": " + std::to_string(found.counts.at(f)));
    } else {
        output = found.files;
        if (found.files.size() >= caps.files) {
            output.push_back("\xE2\x80\xA6 stopped at " + std::to_string(caps.files) + " files");
        }
    }
    if (found.timedOutLines > 0) {
        if (output.empty()) output.push_back("No matches for " + pattern + ".");
        output.push_back(skippedLinesNote(found.timedOutLines));
    }
    if (found.late) output.push_back("(stopped: the search took too long)");
    std::int64_t total = 0;
    for (const auto& f : found.files) total += found.counts.at(f);
    std::string text = joined(output, "\n");
    if (output.empty()) text = "No matches for " + pattern + ".";
    return ToolOutcome{text,
                       "검색 " + echo + " (" + std::to_string(found.files.size()) + "개 파일, " +
                           std::to_string(total) + "줄)",
                       false};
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
    if (!regex.compiled()) return invalidPattern(pattern, echo);
    auto starts = startLocations(path);
    if (std::holds_alternative<Workspace::Failure>(starts)) {
        return refused(std::get<Workspace::Failure>(starts), traceOutcome("검색 " + echo, "거절"));
    }
    const GrepRequest request = readRequest(glob, mode);
    const GrepCaps caps = readCaps(limits_);
    const auto until = deadline();
    CallLimit limit(until, *this);
    std::optional<LineMatchers> matchers = buildMatchers(regex, pattern, ignoreCase, limit);
    if (!matchers) return invalidPattern(pattern, echo);

    GrepSearch search(*this, request, caps, *matchers, limit);
    const Visitor visit = [&](const WalkedFile& file) { return search.visit(file); };
    for (const auto& start : std::get<std::vector<Workspace::Location>>(starts)) {
        if (search.findings().late) break;
        walk(start, visit, until);
    }
    search.walkEnded();
    const GrepFindings& found = search.findings();
    if (found.timedOutLines > 0 && !found.decided) {
        return ToolOutcome{"Error: the regular expression took too long: " + pattern,
                           traceOutcome("검색 " + echo, "시간 초과"), true};
    }
    return shapeResult(pattern, echo, request, caps, found);
}

}  // namespace kovari::workspace
