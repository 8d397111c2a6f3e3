#include "KovariKnowledge/RowLengths.hpp"

#include <algorithm>
#include <limits>

#include "KovariKnowledge/SQLiteDB.hpp"

namespace kovari {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The bytes of hexadecimal text up to its first pair that is not hexadecimal (or a lone last
// digit), at most `most` of them: all that `varints` varints can take.
std::vector<std::uint8_t> hexBytes(const std::string& hex, std::size_t varints) {
    const std::size_t most = 9 * varints;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::min(most, hex.size() / 2));
    for (std::size_t at = 0; at + 2 <= hex.size() && bytes.size() < most; at += 2) {
        const int high = hexDigit(hex[at]);
        const int low = hexDigit(hex[at + 1]);
        if (high < 0 || low < 0) break;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

// SQLite's variable-length integer (big-endian groups of seven bits, the ninth byte whole) at
// `at`, which moves past it; none when the record ends inside it.
std::optional<std::uint64_t> varint(RowLengths::Bytes record, std::size_t& at) {
    std::uint64_t value = 0;
    for (int byte = 0; byte < 9; ++byte) {
        if (at >= record.size()) return std::nullopt;
        const std::uint64_t b = record[at++];
        if (byte == 8) return (value << 8) | b;
        value = (value << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) return value;
    }
    return value;
}

// One number a statement gives, or none.
std::optional<std::int64_t> number(SQLiteDB& db, const std::string& sql) {
    const auto row = db.first(sql);
    return row && row->size() == 1 ? (*row)[0].asInt() : std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> RowLengths::recordTokens(Bytes record, int columns) {
    constexpr std::uint64_t largest = std::numeric_limits<std::int32_t>::max();
    std::uint64_t sum = 0;
    std::size_t at = 0;
    for (int column = 0; column < columns; ++column) {
        const auto size = varint(record, at);
        if (!size || *size > largest) return std::nullopt;
        sum += *size;
        if (sum > largest) return std::nullopt;
    }
    return static_cast<std::uint32_t>(sum);
}

std::optional<std::uint32_t> RowLengths::recordTokens(const std::string& hex, int columns) {
    return recordTokens(hexBytes(hex, static_cast<std::size_t>(std::max(columns, 0))), columns);
}

std::optional<std::pair<std::int64_t, std::int64_t>> RowLengths::tableTotals(const std::string& hex,
                                                                             int columns) {
    constexpr std::uint64_t largest = std::numeric_limits<std::int64_t>::max() / 2;
    const auto record = hexBytes(hex, static_cast<std::size_t>(std::max(columns, 0)) + 1);
    std::size_t at = 0;
    const auto rows = varint(record, at);
    if (!rows || *rows > largest) return std::nullopt;
    std::uint64_t tokens = 0;
    for (int column = 0; column < columns; ++column) {
        const auto size = varint(record, at);
        if (!size || *size > largest - tokens) return std::nullopt;
        tokens += *size;
    }
    return std::pair{static_cast<std::int64_t>(*rows), static_cast<std::int64_t>(tokens)};
}

std::shared_ptr<const RowLengths> RowLengths::load(SQLiteDB& db, const std::string& table,
                                                   int columns, std::stop_token stop) {
    if (columns <= 0) return nullptr;
    const std::string sizes = "\"" + table + "_docsize\"";
    try {
        // The row count as FTS5 records it (one lookup; counting is a scan of every size record),
        // and the id range (one lookup each: together with other aggregates they would scan).
        std::optional<std::int64_t> count;
        if (const auto averages =
                db.first("select hex(block) from \"" + table + "_data\" where id=1");
            averages && averages->size() == 1) {
            if (const auto totals = tableTotals((*averages)[0].asText(), columns))
                count = totals->first;
        }
        if (!count) count = number(db, "select count(*) from " + sizes);
        const auto highest = number(db, "select max(id) from " + sizes);
        const auto lowest = number(db, "select min(id) from " + sizes);
        if (!count || *count == 0 || !highest || !lowest || *lowest < 0 ||
            *highest > *count * maxSpread + spreadMargin) {
            return nullptr;
        }
        auto lengths = std::make_shared<RowLengths>();
        lengths->tokensById_.assign(static_cast<std::size_t>(*highest) + 1, unknown);
        // The records read where SQLite keeps them: no text, no copy per row.
        db.eachInPlace(
            "select id, sz from " + sizes, {},
            [&](const SQLiteDB::RowView& row) {
                const auto id = row.size() == 2 ? row.value(0).asInt() : std::nullopt;
                if (!id || *id < 0 || *id > *highest) return;
                ++lengths->rows_;
                const auto tokens = recordTokens(row.bytes(1), columns);
                if (!tokens) return;
                lengths->tokensById_[static_cast<std::size_t>(*id)] = *tokens;
                lengths->tokens_ += *tokens;
            },
            stop);
        return lengths;
    } catch (const SQLiteDB::Failure&) {
        return nullptr;  // no size records: FTS5 counts each row itself
    }
}

}  // namespace kovari
