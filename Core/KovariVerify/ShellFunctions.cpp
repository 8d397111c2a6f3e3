// Shell function expansion: definitions removed, calls inlined with their arguments and locals.
#include <algorithm>
#include <set>

#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"
#include "KovariVerify/Shell.hpp"
#include "KovariVerify/ShellScan.hpp"

namespace kovari::Shell {
namespace {

const Rx& funcDefRx() {
    static const Rx rx(
        R"re(^(?:function\s+([A-Za-z_][\w-]*)(?:\s*\(\s*\))?|([A-Za-z_][\w-]*)\s*\(\s*\))\s*(\{.*)?$)re");
    return rx;
}
const Rx& opensBlockRx() {
    static const Rx rx(R"re((^|[\s)])\{$)re");
    return rx;
}
const Rx& controlCharsRx() {
    static const Rx rx(R"re([|&;])re");
    return rx;
}
const Rx& localLineRx() {
    static const Rx rx(R"re(^local\s+(.*)$)re");
    return rx;
}
const Rx& localPairRx() {
    static const Rx rx(R"re(([A-Za-z_]\w*)=("[^"]*"|'[^']*'|[^\s"']+))re");
    return rx;
}

bool isLeadWord(const std::string& word) {
    static const std::set<std::string> leadWords = {"if", "then",  "elif",  "else",
                                                    "do", "while", "until", "!"};
    return leadWords.contains(word);
}

constexpr int maxDepth = 3;
// Lines that expansion may add in total. Calls nest up to four deep, so a few wide bodies could
// otherwise multiply a small script into billions of lines; past this, calls stay as written.
constexpr std::size_t maxExpandedLines = 100000;

struct Expansion {
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::string>> funcs;
    std::map<std::string, std::size_t> bodyBytes;
    std::set<std::string> called;
    std::size_t budget = maxExpandedLines;
    std::size_t work = maxExpansionWork;

    void define(const std::string& name, std::vector<std::string> body) {
        if (!funcs.contains(name)) order.push_back(name);
        std::size_t size = 0;
        for (const std::string& line : body) size += line.size();
        bodyBytes[name] = size;
        funcs[name] = std::move(body);
    }

    void expand(const std::string& line, int depth, std::vector<std::string>& out) {
        // A line that expansion wrote is read again to find its calls: that reading is work too.
        if (depth > 0) {
            if (line.size() > work) {
                out.push_back(line);
                return;
            }
            work -= line.size();
        }
        Words words;
        try {
            words = split(line, true);
        } catch (const LexError&) {
            out.push_back(line);
            return;
        }
        std::size_t first = 0;
        while (first < words.size() && isLeadWord(words[first])) ++first;
        auto fn = first < words.size() ? funcs.find(words[first]) : funcs.end();
        // The body's own text must fit what is left; what the arguments add is drawn while
        // substituting.
        if (depth > maxDepth || fn == funcs.end() || controlCharsRx().search(line) ||
            fn->second.size() > budget || bodyBytes[fn->first] > work) {
            out.push_back(line);
            return;
        }
        budget -= fn->second.size();
        called.insert(fn->first);
        Variables vars;
        for (std::size_t k = 1; k <= 9 && first + k < words.size(); ++k)
            vars[std::to_string(k)] = words[first + k];
        const std::vector<std::string> body = fn->second;  // a later define cannot touch it now
        for (const std::string& bodyLine : body) {
            std::string substituted = substVars(bodyLine, vars, work);
            auto local =
                substituted.starts_with("local") ? localLineRx().at(substituted) : std::nullopt;
            if (local) {
                for (const RxMatch& pair : localPairRx().matches(local->group(1).value_or(""))) {
                    auto value = assignValue(pair.group(2).value_or(""), {});
                    if (value && value->find(placeholder) == std::string::npos)
                        vars[pair.group(1).value_or("")] = *value;
                }
                continue;
            }
            expand(substituted, depth + 1, out);
        }
    }
};

}  // namespace

std::string substVars(std::string_view line, const Variables& vars) {
    std::size_t budget = maxExpansionWork;
    return substVars(line, vars, budget);
}

std::string substVars(std::string_view line, const Variables& vars, std::size_t& budget) {
    std::u32string text = toScalars(line);
    detail::ClosingBraces braces(text);
    // Every byte written is drawn from the budget; the line's own text always is written.
    std::size_t charged = 0;
    const auto charge = [&](const std::string& written) {
        budget -= std::min(budget, written.size() - charged);
        charged = written.size();
    };
    // A reference is replaced inside double quotes too, escaped for them; in single quotes, never.
    std::string out = detail::walkQuotes(text, [&](std::string& to, std::size_t i, bool dbl) {
        if (text[i] != U'$') return std::size_t{0};
        charge(to);
        auto ref = detail::varRefAt(text, i, &braces);
        auto value = ref ? vars.find(fromScalars(ref->name)) : vars.end();
        std::string inserted;
        if (value != vars.end() && value->second.size() <= maxValueBytes)
            inserted = dbl ? envValue(value->second, true) : quote(value->second);
        // A value past the bounds stays a reference, which later reads as the placeholder.
        if (value == vars.end() || value->second.size() > maxValueBytes ||
            inserted.size() > budget) {
            to += '$';
            return std::size_t{1};
        }
        to += inserted;
        return ref->length;
    });
    charge(out);
    return out;
}

std::vector<std::string> expandFunctions(const std::vector<std::string>& lines) {
    Expansion state;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A definition starts with "function" or holds "()"; other lines skip the pattern.
        const bool mayDefine =
            lines[i].starts_with("function") || lines[i].find('(') != std::string::npos;
        auto def = mayDefine ? funcDefRx().at(lines[i]) : std::nullopt;
        if (!def) {
            rest.push_back(lines[i]);
            continue;
        }
        std::string name = def->group(1) ? *def->group(1) : def->group(2).value_or("");
        std::string tail = pyStrip(def->group(3).value_or(""));
        if (tail.starts_with('{') && tail.ends_with('}') && pyCount(tail) >= 2) {
            std::string inner = tail.substr(1, tail.size() - 2);
            state.define(name, {pyRStrip(pyStrip(inner), ";")});
            continue;
        }
        std::size_t j = i + 1;
        if (tail.empty() && j < lines.size() && lines[j] == "{") ++j;
        std::vector<std::string> body;
        int depth = 1;
        for (; j < lines.size(); ++j) {
            const std::string& line = lines[j];
            if (line.starts_with('}')) {
                if (--depth == 0) break;
            } else if (opensBlockRx().search(line)) {
                ++depth;
            }
            body.push_back(line);
        }
        state.define(name, std::move(body));
        i = j;  // the closing line (or the end) is consumed
    }
    if (state.order.empty()) return lines;
    std::vector<std::string> out;
    for (const std::string& line : rest) state.expand(line, 0, out);
    for (const std::string& name : state.order)
        if (!state.called.contains(name))
            for (const std::string& line : state.funcs[name]) out.push_back(line);
    return out;
}

}  // namespace kovari::Shell
