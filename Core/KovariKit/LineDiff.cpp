#include "KovariKit/LineDiff.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>

#include "KovariKit/Text.hpp"

namespace kovari {

namespace {

// Beyond this many edits the rest of the texts counts as replaced wholesale: the trace of Myers'
// algorithm grows with the square of the edit count (at most 4 million entries, 16 MB, here), and
// answers never come near it.
constexpr int maxEdits = 2000;

// The furthest x reached on each diagonal k in [-d, d] after d edits: only the band that step d
// can reach is kept, so the trace costs the square of the edit count, not the edit count times
// the texts' length.
class Trace {
public:
    void push(const std::vector<int>& v, int offset, int d) {
        const auto from = v.begin() + (offset - d);
        rows_.emplace_back(from, from + (2 * d + 1));
    }
    // Entry k (in [-d, d]) of row d.
    int at(int d, int k) const {
        return rows_[static_cast<std::size_t>(d)][static_cast<std::size_t>(k + d)];
    }

private:
    std::vector<std::vector<int>> rows_;
};

struct EditScript {
    std::vector<bool> removed;   // per old line
    std::vector<bool> inserted;  // per new line
};

// Myers' shortest edit script over line ids, after the common prefix and suffix are set aside.
EditScript shortestEdit(const std::vector<int>& a, const std::vector<int>& b) {
    EditScript script{std::vector<bool>(a.size(), false), std::vector<bool>(b.size(), false)};
    std::size_t lo = 0;
    while (lo < a.size() && lo < b.size() && a[lo] == b[lo]) ++lo;
    std::size_t aHi = a.size(), bHi = b.size();
    while (aHi > lo && bHi > lo && a[aHi - 1] == b[bHi - 1]) --aHi, --bHi;
    const int n = static_cast<int>(aHi - lo), m = static_cast<int>(bHi - lo);
    const auto A = [&](int x) { return a[lo + static_cast<std::size_t>(x)]; };
    const auto B = [&](int y) { return b[lo + static_cast<std::size_t>(y)]; };

    const int offset = n + m + 1;
    std::vector<int> v(static_cast<std::size_t>(2 * offset + 1), 0);
    Trace trace;
    int found = -1;
    for (int d = 0; d <= n + m && d <= maxEdits; ++d) {
        trace.push(v, offset, d);
        for (int k = -d; k <= d; k += 2) {
            const auto at = [&](int kk) -> int& {
                return v[static_cast<std::size_t>(kk + offset)];
            };
            int x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
            int y = x - k;
            while (x < n && y < m && A(x) == B(y)) ++x, ++y;
            at(k) = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
        if (found >= 0) break;
    }
    if (found < 0) {
        for (int x = 0; x < n; ++x) script.removed[lo + static_cast<std::size_t>(x)] = true;
        for (int y = 0; y < m; ++y) script.inserted[lo + static_cast<std::size_t>(y)] = true;
        return script;
    }
    int x = n, y = m;
    for (int d = found; d > 0; --d) {
        // Row d holds the state before step d, whose diagonals k ± 1 lie in [-d, d].
        const auto at = [&](int kk) { return trace.at(d, kk); };
        const int k = x - y;
        const int previousK = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
        const int previousX = at(previousK);
        const int previousY = previousX - previousK;
        while (x > previousX && y > previousY) --x, --y;
        if (x == previousX) {
            script.inserted[lo + static_cast<std::size_t>(previousY)] = true;
        } else {
            script.removed[lo + static_cast<std::size_t>(previousX)] = true;
        }
        x = previousX, y = previousY;
    }
    return script;
}

}  // namespace

std::vector<DiffLine> LineDiff::lines(std::string_view oldText, std::string_view newText,
                                      std::int64_t context) {
    // A negative context would be a caller's mistake; it must not stop the program.
    context = std::max<std::int64_t>(context, 0);
    const std::vector<std::string> oldLines = splitOn(oldText, "\n");
    const std::vector<std::string> newLines = splitOn(newText, "\n");

    std::unordered_map<std::string_view, int> ids;
    const auto idsOf = [&](const std::vector<std::string>& lines) {
        std::vector<int> out;
        out.reserve(lines.size());
        for (const std::string& line : lines) {
            out.push_back(ids.emplace(line, static_cast<int>(ids.size())).first->second);
        }
        return out;
    };
    const std::vector<int> oldIds = idsOf(oldLines);
    const std::vector<int> newIds = idsOf(newLines);
    const EditScript script = shortestEdit(oldIds, newIds);

    // Removed first, then added, then same.
    std::vector<DiffLine> merged;
    std::size_t o = 0, n = 0;
    while (o < oldLines.size() || n < newLines.size()) {
        while (o < oldLines.size() && script.removed[o]) {
            merged.push_back({DiffLine::Kind::removed, oldLines[o++]});
        }
        if (n < newLines.size() && (script.inserted[n] || o >= oldLines.size())) {
            merged.push_back({DiffLine::Kind::added, newLines[n++]});
            continue;
        }
        if (o < oldLines.size()) {
            merged.push_back({DiffLine::Kind::same, oldLines[o++]});
            ++n;
        }
    }

    // Distance of every entry to the nearest change, from both sides.
    constexpr std::int64_t far = std::numeric_limits<std::int64_t>::max();
    std::vector<std::int64_t> distance(merged.size(), far);
    std::int64_t sinceChange = far;
    for (std::size_t k = 0; k < merged.size(); ++k) {
        sinceChange = merged[k].kind != DiffLine::Kind::same ? 0
                      : sinceChange == far                   ? far
                                                             : sinceChange + 1;
        distance[k] = sinceChange;
    }
    if (std::find(distance.begin(), distance.end(), 0) == distance.end()) return {};
    std::int64_t untilChange = far;
    for (std::size_t k = merged.size(); k-- > 0;) {
        untilChange = distance[k] == 0 ? 0 : untilChange == far ? far : untilChange + 1;
        distance[k] = std::min(distance[k], untilChange);
    }

    std::vector<DiffLine> result;
    for (std::size_t k = 0; k < merged.size(); ++k) {
        if (distance[k] <= context) {
            result.push_back(std::move(merged[k]));
        } else if (result.empty() || result.back().kind != DiffLine::Kind::gap) {
            result.push_back({DiffLine::Kind::gap, std::string(gapText)});
        }
    }
    return result;
}

}  // namespace kovari
