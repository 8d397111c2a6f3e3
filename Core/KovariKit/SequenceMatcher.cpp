/*
 * Measures how alike two texts are by pairing equal runs of scalars. The constructor indexes b
 * once and setA swaps only the other side, so one matcher can score many texts. matchedCount
 * splits the texts around the blocks that longestMatch finds, and ratio scales their sum to 0..1.
 * closeMatches puts two cheaper upper bounds in front of ratio.
 */
#include "KovariKit/SequenceMatcher.hpp"

#include <algorithm>
#include <tuple>

#include "KovariKit/Text.hpp"

namespace kovari {

SequenceMatcher::SequenceMatcher(std::string_view b) : b_(toScalars(b)) {
    for (std::size_t i = 0; i < b_.size(); ++i) {
        // Positions go in ascending, which lets longestMatch skip those below blo and stop at the
        // first one at or past bhi.
        b2j_[b_[i]].push_back(i);
        ++fullBCount_[b_[i]];
    }
    // Automatic junk: in long sequences, values seen more than 1% of the time seed no match.
    const std::size_t n = b_.size();
    if (n >= 200) {
        // For n = 200 the threshold is 3: a value seen 3 times stays, one seen 4 times goes.
        // fullBCount_ keeps it either way, so quickRatio still counts it.
        const std::size_t threshold = n / 100 + 1;
        std::erase_if(b2j_, [&](const auto& entry) { return entry.second.size() > threshold; });
    }
}

SequenceMatcher::SequenceMatcher(std::string_view a, std::string_view b) : SequenceMatcher(b) {
    setA(a);
}

void SequenceMatcher::setA(std::string_view a) {
    a_ = toScalars(a);
}

SequenceMatcher::Block SequenceMatcher::longestMatch(std::size_t alo, std::size_t ahi,
                                                     std::size_t blo, std::size_t bhi) const {
    Block best{alo, blo, 0};
    // lengths[j] = length of the match ending at a[i-1], b[j]; kept for the previous i only.
    std::unordered_map<std::size_t, std::size_t> lengths;
    std::unordered_map<std::size_t, std::size_t> next;
    for (std::size_t i = alo; i < ahi; ++i) {
        next.clear();
        const auto found = b2j_.find(a_[i]);
        if (found != b2j_.end()) {
            for (const std::size_t j : found->second) {
                if (j < blo) continue;
                if (j >= bhi) break;
                std::size_t k = 1;
                // Without this test j - 1 would wrap around at 0.
                if (j > 0) {
                    const auto previous = lengths.find(j - 1);
                    if (previous != lengths.end()) k = previous->second + 1;
                }
                next[j] = k;
                // k counts back from the end: i = 4, j = 6, k = 3 gives a block starting at 2 and
                // 4. The strict comparison keeps the earliest of equally long blocks.
                if (k > best.size) best = {i + 1 - k, j + 1 - k, k};
            }
        }
        std::swap(lengths, next);
    }
    // Grow over values left out of b2j (the popular ones).
    while (best.i > alo && best.j > blo && a_[best.i - 1] == b_[best.j - 1]) {
        --best.i, --best.j, ++best.size;
    }
    // Runs even when no seed was found: best then sits at (alo, blo) with size 0 and can still
    // grow from popular values there.
    while (best.i + best.size < ahi && best.j + best.size < bhi &&
           a_[best.i + best.size] == b_[best.j + best.size]) {
        ++best.size;
    }
    return best;
}

std::size_t SequenceMatcher::matchedCount() const {
    std::size_t matched = 0;
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>> work{
        {0, a_.size(), 0, b_.size()}};
    while (!work.empty()) {
        const auto [alo, ahi, blo, bhi] = work.back();
        work.pop_back();
        const Block block = longestMatch(alo, ahi, blo, bhi);
        if (block.size == 0) continue;
        matched += block.size;
        // Blocks keep their order in both texts, so left is searched only with left and right with
        // right; a pair with an empty side can't match.
        if (alo < block.i && blo < block.j) work.emplace_back(alo, block.i, blo, block.j);
        if (block.i + block.size < ahi && block.j + block.size < bhi) {
            work.emplace_back(block.i + block.size, ahi, block.j + block.size, bhi);
        }
    }
    return matched;
}

namespace {

double scaled(std::size_t matches, std::size_t length) {
    // Two empty texts count as identical. Otherwise 3 matches over lengths 3 and 5 give 6 / 8 =
    // 0.75.
    return length == 0 ? 1.0 : 2.0 * static_cast<double>(matches) / static_cast<double>(length);
}

}  // namespace

double SequenceMatcher::ratio() const {
    return scaled(matchedCount(), a_.size() + b_.size());
}

double SequenceMatcher::quickRatio() const {
    std::unordered_map<char32_t, std::ptrdiff_t> avail;
    std::size_t matches = 0;
    for (const char32_t x : a_) {
        auto it = avail.find(x);
        std::ptrdiff_t count;
        if (it != avail.end()) {
            count = it->second;
        } else {
            const auto full = fullBCount_.find(x);
            count = full == fullBCount_.end() ? 0 : static_cast<std::ptrdiff_t>(full->second);
        }
        // What is left of x in b; it may go negative. "aaa" against "aa" sees 2, 1, 0 and counts 2
        // matches. Order is ignored, so the result is never below ratio.
        avail[x] = count - 1;
        if (count > 0) ++matches;
    }
    return scaled(matches, a_.size() + b_.size());
}

double SequenceMatcher::realQuickRatio() const {
    // Takes the whole shorter text as matched, which no real pairing can exceed.
    return scaled(std::min(a_.size(), b_.size()), a_.size() + b_.size());
}

std::vector<std::string> closeMatches(std::string_view word,
                                      const std::vector<std::string>& possibilities, std::size_t n,
                                      double cutoff) {
    SequenceMatcher matcher(word);
    std::vector<std::pair<double, const std::string*>> kept;
    for (const std::string& x : possibilities) {
        matcher.setA(x);
        if (matcher.realQuickRatio() >= cutoff && matcher.quickRatio() >= cutoff) {
            const double score = matcher.ratio();
            if (score >= cutoff) kept.emplace_back(score, &x);
        }
    }
    // Best score first; equal scores by text, greater code points first.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& l, const auto& r) {
        if (l.first != r.first) return l.first > r.first;
        return pyLess(*r.second, *l.second);
    });
    std::vector<std::string> out;
    for (std::size_t k = 0; k < kept.size() && k < n; ++k) out.push_back(*kept[k].second);
    return out;
}

}  // namespace kovari
