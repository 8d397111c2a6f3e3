// The builders of the service's protocol objects: events, verdicts, tool entries, start arguments.
#include "KovariKit/Platform.hpp"
#include "KovariKit/Text.hpp"
#include "KovariKit/VerifyTools.hpp"
#include "KovariPC/Serve.hpp"
#include "KovariPC/StdinLines.hpp"
#include "KovariVerify/ToolSetup.hpp"
#include "KovariVerify/ToolVersions.hpp"

namespace kovari::Serve {

using JSON = nlohmann::json;

namespace {

JSON stepObject(const VerifyStep& step) {
    JSON out{{"id", step.id}, {"title", step.title}, {"kind", kindName(step.kind)}};
    if (step.detail) {
        out["detail"] = *step.detail;
    }
    if (!step.diff.empty()) {
        JSON diff = JSON::array();
        for (const auto& line : step.diff) {
            diff.push_back({{"kind", kindName(line.kind)}, {"text", line.text}});
        }
        out["diff"] = diff;
    }
    return out;
}

JSON payload(const AnswerEvent& event) {
    if (const auto* e = event.get<AnswerEvent::Stage>()) {
        return {{"ev", "stage"}, {"stage", e->stage.text()}, {"text", e->text}};
    }
    if (const auto* e = event.get<AnswerEvent::Sources>()) {
        JSON sources = JSON::array();
        for (const auto& source : e->sources) {
            sources.push_back({{"title", source.title}, {"detail", source.detail}});
        }
        return {{"ev", "sources"}, {"sources", sources}};
    }
    if (const auto* e = event.get<AnswerEvent::Token>()) {
        return {{"ev", "token"}, {"text", e->text}};
    }
    if (const auto* e = event.get<AnswerEvent::Final>()) {
        return {{"ev", "final"}, {"text", e->text}};
    }
    if (const auto* e = event.get<AnswerEvent::Step>()) {
        return {{"ev", "step"}, {"step", stepObject(e->step)}};
    }
    if (const auto* e = event.get<AnswerEvent::CodeChecks>()) {
        JSON checks = JSON::array();
        for (const auto& check : e->checks) {
            checks.push_back({{"code", check.code}, {"result", result(check.result)}});
        }
        return {{"ev", "checks"}, {"checks", checks}};
    }
    if (const auto* e = event.get<AnswerEvent::Verified>()) {
        return {{"ev", "verified"}, {"result", result(e->result)}};
    }
    if (const auto* e = event.get<AnswerEvent::Done>()) {
        JSON out{{"ev", "done"}, {"seconds", e->seconds}};
        if (e->cut) out["cut"] = true;
        return out;
    }
    return {{"ev", "revise"}};
}

// Whether the brackets outside strings nest at most `maxDepth` deep and the opening brackets and
// commas outside strings are at most `maxValues`; one look at each byte.
bool fitsRequest(std::string_view line, std::size_t maxDepth, std::size_t maxValues) {
    std::size_t depth = 0;
    std::size_t values = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : line) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth || ++values > maxValues) return false;
        } else if (c == ',') {
            if (++values > maxValues) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace

JSON parseRequest(std::string_view line) {
    if (!fitsRequest(line, maxRequestDepth, maxRequestValues)) {
        return JSON(JSON::value_t::discarded);
    }
    return JSON::parse(line, nullptr, false);
}

namespace {

constexpr const char* droppedPrefix = "요청이 너무 많이 밀려 있어서 ";
constexpr const char* droppedAdvice = " 앞의 요청이 끝난 뒤 다시 보내 주세요.";

}  // namespace

namespace {

// Reads the members of one JSON object from its start, never further than the text it is given;
// no value is built. A position past the text means the member could not be read.
class MemberProbe {
public:
    explicit MemberProbe(std::string_view text) : text_(text) {}

    // Calls `member` with each member's key and value as written (quotes included), in order,
    // until it returns false or a member does not read.
    template <typename Member>
    void members(Member&& member) {
        skipSpace();
        if (!take('{')) return;
        for (;;) {
            skipSpace();
            const std::size_t key = pos_;
            if (!skipString()) return;
            const std::string_view keyText = text_.substr(key, pos_ - key);
            skipSpace();
            if (!take(':')) return;
            skipSpace();
            const std::size_t value = pos_;
            if (!skipValue()) return;
            if (!member(keyText, text_.substr(value, pos_ - value))) return;
            skipSpace();
            if (!take(',')) return;
        }
    }

private:
    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool take(char c) {
        if (!at(c)) return false;
        ++pos_;
        return true;
    }
    void skipSpace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\r' || text_[pos_] == '\n'))
            ++pos_;
    }
    // A string with its quotes; false when it does not close within the text.
    bool skipString() {
        if (!take('"')) return false;
        for (; pos_ < text_.size(); ++pos_) {
            if (text_[pos_] == '\\') {
                ++pos_;
            } else if (text_[pos_] == '"') {
                ++pos_;
                return true;
            }
        }
        return false;
    }
    // A value of any kind: strings, or brackets counted (strings inside them skipped) to their
    // close, or a bare word (number, true, false, null) up to what ends it.
    bool skipValue() {
        if (at('"')) return skipString();
        if (at('{') || at('[')) {
            std::size_t depth = 0;
            while (pos_ < text_.size()) {
                const char c = text_[pos_];
                if (c == '"') {
                    if (!skipString()) return false;
                    continue;
                }
                if (c == '{' || c == '[') ++depth;
                if ((c == '}' || c == ']') && --depth == 0) {
                    ++pos_;
                    return true;
                }
                ++pos_;
            }
            return false;
        }
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}' &&
               text_[pos_] != ' ' && text_[pos_] != '\t' && text_[pos_] != '\r' &&
               text_[pos_] != '\n')
            ++pos_;
        return pos_ > start && pos_ < text_.size();
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// The text of a JSON string as written (quotes included); none when it is no string.
std::optional<std::string> stringValue(std::string_view written) {
    if (!written.starts_with('"')) return std::nullopt;
    const JSON value = JSON::parse(written, nullptr, false);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// Whether a key as written is `name`, whatever its spelling ("\u0069d" is "id"); a key far
// longer than any escaped spelling of a short name is not decoded.
bool keyIs(std::string_view written, std::string_view name) {
    if (written.size() == name.size() + 2) return written.substr(1, name.size()) == name;
    if (written.size() > 6 * name.size() + 2 || written.find('\\') == std::string_view::npos)
        return false;
    return stringValue(written) == name;
}

// The string value of the first member `name` of the object the text starts with, read as far as
// that member; none when it is no string or the members before it do not read.
std::optional<std::string> probeMember(std::string_view text, std::string_view name) {
    std::optional<std::string> found;
    MemberProbe(text).members([&](std::string_view key, std::string_view value) {
        if (!keyIs(key, name)) return true;
        found = stringValue(value);
        return false;
    });
    return found;
}

// The longest spelling of "stop" in a JSON string: every letter escaped, and the quotes.
constexpr std::size_t maxStopSpelling = 4 * 6 + 2;

}  // namespace

std::string boundedId(std::string_view id) {
    return std::string(utf8Prefix(id, maxIdBytes));
}

bool isStopRequest(std::string_view line) {
    // Every spelling of a stop holds the word or an escape.
    if (line.find("stop") == std::string_view::npos && line.find('\\') == std::string_view::npos)
        return false;
    bool stop = false;
    MemberProbe(line).members([&](std::string_view key, std::string_view value) {
        stop = keyIs(key, "op") && value.size() <= maxStopSpelling && stringValue(value) == "stop";
        return !stop;
    });
    // Only a line that may be a stop is parsed, and then whole, as the loop reads it.
    if (!stop) return false;
    const JSON request = parseRequest(line);
    return request.is_object() && request.value("op", JSON()) == "stop";
}

std::optional<std::string> askId(std::string_view line) {
    if (probeMember(line, "op") != "ask") return std::nullopt;
    return boundedId(probeMember(line, "id").value_or(""));
}

std::optional<std::string> probeId(std::string_view line) {
    line = line.substr(0, maxIdProbeBytes);
    if (StdinLines::isOverlong(line)) line.remove_prefix(1);
    if (auto id = probeMember(line, "id")) return boundedId(*id);
    return std::nullopt;
}

JSON droppedLine(std::string_view line) {
    JSON out{{"ev", "error"},
             {"message", std::string(droppedPrefix) + "이 요청을 받지 못했어요." + droppedAdvice}};
    if (const auto id = probeId(line)) out["id"] = *id;
    return out;
}

JSON refusedLines(std::size_t count) {
    return {{"ev", "error"},
            {"message", "알 수 없는 요청이 " + std::to_string(count) + "개 더 왔어요."}};
}

JSON droppedLines(std::size_t count) {
    return {{"ev", "error"},
            {"message", std::string(droppedPrefix) + "요청 " + std::to_string(count) +
                            "개를 더 받지 못했어요." + droppedAdvice}};
}

JSON json(const AnswerEvent& event, const std::string& id) {
    auto out = payload(event);
    out["id"] = id;
    return out;
}

JSON result(const VerifyResult& verdict) {
    JSON out{{"level", kindName(verdict.kind())},
             {"label", verdict.label()},
             {"receipt", verdict.receipt()},
             {"needsCopyConfirmation", verdict.needsCopyConfirmation()}};
    if (const auto* v = verdict.get<VerifyResult::Passed>()) {
        out["tool"] = v->tool;
    } else if (const auto* v = verdict.get<VerifyResult::FixedAndPassed>()) {
        out["tool"] = v->tool;
        out["fixes"] = v->fixes;
    } else if (const auto* v = verdict.get<VerifyResult::Warning>()) {
        out["tool"] = v->tool;
        out["message"] = v->message;
    } else if (const auto* v = verdict.get<VerifyResult::Failed>()) {
        out["tool"] = v->tool;
        out["message"] = v->message;
        out["errors"] = v->errors;
    } else if (const auto* v = verdict.get<VerifyResult::NotVerified>()) {
        out["message"] = v->reason;
    }
    if (!verdict.unchecked().empty()) out["unchecked"] = verdict.unchecked();
    return out;
}

JSON toolInfo(const std::string& name) {
    JSON entry{{"name", name}, {"title", VerifyTools::title(name)}};
    const auto path = Platform::find(name, Platform::environment("PATH"));
    if (!path) {
        return entry;
    }
    entry["path"] = *path;
    // The tool's own version: that of the first of its checks the catalogue reads one for.
    const VerifyTools::Tool* tool = VerifyTools::tool(name);
    if (!tool || tool->versions.empty()) return entry;
    const std::string label(tool->versions.front().check);
    if (const auto version = ToolVersions::describe(label, ToolSetup::current())) {
        entry["version"] = *version;
    }
    return entry;
}

std::vector<std::string> startArguments(const JSON& request) {
    std::vector<std::string> arguments{"serve"};
    for (const char* key : {"model", "bge", "knowledge"}) {
        const auto value = request.find(key);
        if (value != request.end() && value->is_string() && !value->get<std::string>().empty()) {
            arguments.push_back(std::string("--") + key);
            arguments.push_back(value->get<std::string>());
        }
    }
    for (const char* key : {"ngl", "ctx"}) {
        const auto value = request.find(key);
        if (value != request.end() && value->is_number_integer()) {
            arguments.push_back(std::string("--") + key);
            arguments.push_back(value->is_number_unsigned()
                                    ? std::to_string(value->get<std::uint64_t>())
                                    : std::to_string(value->get<std::int64_t>()));
        }
    }
    return arguments;
}

}  // namespace kovari::Serve
