// SequenceMatcher and closeMatches: similarity ratios and close matches exactly as Python's difflib
// computes them (no junk function, automatic junk on), over Unicode scalars.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kovari {

class SequenceMatcher {
public:
    struct Block {
        std::size_t i = 0;  // start in a
        std::size_t j = 0;  // start in b
        std::size_t size = 0;
        bool operator==(const Block&) const = default;
    };

    // Made for `b`; give it one `a` after another with setA.
    explicit SequenceMatcher(std::string_view b);
    SequenceMatcher(std::string_view a, std::string_view b);

    void setA(std::string_view a);

    double ratio() const;
    double quickRatio() const;
    double realQuickRatio() const;

    // The longest matching block in a[alo, ahi) x b[blo, bhi) (earliest wins ties).
    Block longestMatch(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) const;
    // The number of matched elements (sum of the matching blocks' sizes).
    std::size_t matchedCount() const;

    const std::u32string& a() const { return a_; }
    const std::u32string& b() const { return b_; }
    // Positions in b of every value that is not popular.
    const std::unordered_map<char32_t, std::vector<std::size_t>>& b2j() const { return b2j_; }
    // Occurrences in b of every value, popular ones included.
    const std::unordered_map<char32_t, std::size_t>& fullBCount() const { return fullBCount_; }

private:
    std::u32string a_;
    std::u32string b_;
    std::unordered_map<char32_t, std::vector<std::size_t>> b2j_;
    std::unordered_map<char32_t, std::size_t> fullBCount_;
};

// At most n possibilities with ratio >= cutoff against `word`, best first; equal scores by text in
// descending code-point order (stable).
std::vector<std::string> closeMatches(std::string_view word,
                                      const std::vector<std::string>& possibilities,
                                      std::size_t n = 3, double cutoff = 0.6);

}  // namespace kovari
