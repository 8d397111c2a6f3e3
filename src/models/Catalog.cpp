// Strict catalog reader: a small JSON parser that keeps positions and sees duplicate keys, and the
// record decoders on top of it.
#include "models/Catalog.hpp"

#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "models/TextUtil.hpp"

namespace kovari::shell {

namespace {

struct Position {
    std::size_t line = 1;
    std::size_t column = 1;
};

struct Member;

// One parsed JSON value with where it started; members keep text order and duplicates.
struct Value {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    Position at;
    Position end;
    bool boolean = false;
    std::string text;  // string contents, or the number as written
    std::vector<Value> elements;
    std::vector<Member>
        members;  // a pair of a Value's own type is not allowed before it is complete
    std::vector<Position> keyAt;
};

struct Member {
    std::string first;  // the key
    Value second;
};

[[noreturn]] void fail(const std::string& message, Position at) {
    throw CatalogError(message + " at line " + std::to_string(at.line) + " column " +
                       std::to_string(at.column));
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Value parseDocument() {
        skipSpace();
        Value value = parseValue(0);
        skipSpace();
        if (pos_ != text_.size()) fail("trailing characters", here());
        return value;
    }

private:
    static constexpr int kMaxDepth = 64;

    Position here() const { return position_; }

    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    void advance() {
        unsigned char c = static_cast<unsigned char>(text_[pos_++]);
        if (c == '\n') {
            ++position_.line;
            position_.column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++position_.column;
        }
    }

    void skipSpace() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            advance();
        }
    }

    void expect(char c) {
        if (atEnd()) fail("EOF while parsing a value", here());
        if (peek() != c) fail(std::string("expected `") + c + "`", here());
        advance();
    }

    Value parseValue(int depth) {
        if (depth > kMaxDepth) fail("recursion limit exceeded", here());
        if (atEnd()) fail("EOF while parsing a value", here());
        Value value;
        value.at = here();
        char c = peek();
        if (c == '{') {
            parseObject(value, depth);
        } else if (c == '[') {
            parseArray(value, depth);
        } else if (c == '"') {
            value.type = Value::Type::String;
            value.text = parseString();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            value.type = Value::Type::Number;
            value.text = parseNumber();
        } else if (matchWord("true")) {
            value.type = Value::Type::Bool;
            value.boolean = true;
        } else if (matchWord("false")) {
            value.type = Value::Type::Bool;
        } else if (matchWord("null")) {
            value.type = Value::Type::Null;
        } else {
            fail("expected value", here());
        }
        value.end = here();
        return value;
    }

    bool matchWord(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        for (std::size_t i = 0; i < word.size(); ++i) advance();
        return true;
    }

    void parseObject(Value& value, int depth) {
        value.type = Value::Type::Object;
        advance();
        skipSpace();
        if (!atEnd() && peek() == '}') {
            advance();
            return;
        }
        while (true) {
            skipSpace();
            if (atEnd()) fail("EOF while parsing an object", here());
            if (peek() != '"') fail("key must be a string", here());
            Position keyAt = here();
            std::string key = parseString();
            skipSpace();
            expect(':');
            skipSpace();
            Value member = parseValue(depth + 1);
            value.members.push_back({std::move(key), std::move(member)});
            value.keyAt.push_back(keyAt);
            skipSpace();
            if (atEnd()) fail("EOF while parsing an object", here());
            if (peek() == ',') {
                advance();
                continue;
            }
            expect('}');
            return;
        }
    }

    void parseArray(Value& value, int depth) {
        value.type = Value::Type::Array;
        advance();
        skipSpace();
        if (!atEnd() && peek() == ']') {
            advance();
            return;
        }
        while (true) {
            skipSpace();
            value.elements.push_back(parseValue(depth + 1));
            skipSpace();
            if (atEnd()) fail("EOF while parsing a list", here());
            if (peek() == ',') {
                advance();
                continue;
            }
            expect(']');
            return;
        }
    }

    std::string parseNumber() {
        std::size_t start = pos_;
        if (peek() == '-') advance();
        if (atEnd() || !(peek() >= '0' && peek() <= '9')) fail("invalid number", here());
        if (peek() == '0') {
            advance();
        } else {
            while (!atEnd() && peek() >= '0' && peek() <= '9') advance();
        }
        if (!atEnd() && peek() == '.') {
            advance();
            if (atEnd() || !(peek() >= '0' && peek() <= '9')) fail("invalid number", here());
            while (!atEnd() && peek() >= '0' && peek() <= '9') advance();
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            advance();
            if (!atEnd() && (peek() == '+' || peek() == '-')) advance();
            if (atEnd() || !(peek() >= '0' && peek() <= '9')) fail("invalid number", here());
            while (!atEnd() && peek() >= '0' && peek() <= '9') advance();
        }
        return std::string(text_.substr(start, pos_ - start));
    }

    unsigned hex4() {
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            if (atEnd()) fail("EOF while parsing a string", here());
            char c = peek();
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                fail("invalid escape", here());
            }
            advance();
        }
        return v;
    }

    std::string parseString() {
        advance();  // opening quote
        std::string out;
        while (true) {
            if (atEnd()) fail("EOF while parsing a string", here());
            unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                advance();
                break;
            }
            if (c < 0x20) fail("control character found while parsing a string", here());
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                advance();
                continue;
            }
            advance();
            if (atEnd()) fail("EOF while parsing a string", here());
            char e = peek();
            advance();
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    unsigned cp = hex4();
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (!matchWord("\\u")) fail("lone leading surrogate in hex escape", here());
                        unsigned low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF)
                            fail("invalid unicode code point", here());
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        fail("lone trailing surrogate in hex escape", here());
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    fail("invalid escape", here());
            }
        }
        if (!is_valid_utf8(out)) fail("invalid unicode in string", here());
        return out;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    Position position_;
};

std::string describe(const Value& v) {
    switch (v.type) {
        case Value::Type::Null:
            return "null";
        case Value::Type::Bool:
            return std::string("boolean `") + (v.boolean ? "true" : "false") + "`";
        case Value::Type::Number:
            if (v.text.find_first_of(".eE") != std::string::npos) {
                return "floating point `" + v.text + "`";
            }
            return "integer `" + v.text + "`";
        case Value::Type::String:
            return "string \"" + v.text + "\"";
        case Value::Type::Array:
            return "sequence";
        case Value::Type::Object:
            return "map";
    }
    return "value";
}

[[noreturn]] void wrongType(const Value& v, std::string_view expected) {
    fail("invalid type: " + describe(v) + ", expected " + std::string(expected), v.at);
}

std::string readText(const Value& v) {
    if (v.type != Value::Type::String) wrongType(v, "a string");
    return v.text;
}

std::uint64_t readU64(const Value& v) {
    if (v.type != Value::Type::Number) wrongType(v, "u64");
    const std::string& t = v.text;
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) wrongType(v, "u64");
    std::uint64_t n = 0;
    for (char c : t) {
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) fail("number out of range for u64", v.at);
        n = n * 10 + digit;
    }
    return n;
}

// Visits the members of an object record: declared keys go to `take`, others are skipped, any key
// seen twice in the record fails. Returns the set of keys seen.
template <typename Take>
std::map<std::string, bool> readRecord(const Value& v, std::string_view recordName,
                                       const std::vector<std::string_view>& declared, Take take) {
    if (v.type != Value::Type::Object) wrongType(v, "struct " + std::string(recordName));
    std::map<std::string, bool> seen;
    for (std::size_t i = 0; i < v.members.size(); ++i) {
        const auto& [key, member] = v.members[i];
        if (seen.count(key)) fail("duplicate field `" + key + "`", v.keyAt[i]);
        seen[key] = true;
        bool known = false;
        for (auto d : declared) known = known || d == key;
        if (known) take(key, member);
    }
    return seen;
}

void requireAll(const std::map<std::string, bool>& seen, const Value& v,
                const std::vector<std::string_view>& required) {
    for (auto key : required) {
        if (!seen.count(std::string(key))) {
            Position end = v.end;
            if (end.column > 1) --end.column;  // at the closing brace
            fail("missing field `" + std::string(key) + "`", end);
        }
    }
}

Needs readNeeds(const Value& v) {
    Needs needs;
    readRecord(v, "Needs", {"gpuBytes", "ramBytes", "unifiedBytes"},
               [&](const std::string& key, const Value& m) {
                   std::uint64_t n = readU64(m);
                   if (key == "gpuBytes") needs.gpuBytes = n;
                   if (key == "ramBytes") needs.ramBytes = n;
                   if (key == "unifiedBytes") needs.unifiedBytes = n;
               });
    return needs;
}

ModelFile readFile(const Value& v) {
    ModelFile file;
    static const std::vector<std::string_view> keys = {"name", "bytes", "sha256"};
    auto seen = readRecord(v, "ModelFile", keys, [&](const std::string& key, const Value& m) {
        if (key == "name") file.name = readText(m);
        if (key == "bytes") file.bytes = readU64(m);
        if (key == "sha256") file.sha256 = readText(m);
    });
    requireAll(seen, v, keys);
    return file;
}

template <typename T, typename Read>
std::vector<T> readList(const Value& v, Read read) {
    if (v.type != Value::Type::Array) wrongType(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.elements.size());
    for (const auto& e : v.elements) out.push_back(read(e));
    return out;
}

Item readItem(const Value& v) {
    Item item;
    static const std::vector<std::string_view> keys = {
        "id", "kind", "title", "detail", "folder", "revision", "source", "files", "needs"};
    auto seen = readRecord(v, "Item", keys, [&](const std::string& key, const Value& m) {
        if (key == "id") item.id = readText(m);
        if (key == "kind") item.kind = readText(m);
        if (key == "title") item.title = readText(m);
        if (key == "detail") item.detail = readText(m);
        if (key == "folder") item.folder = readText(m);
        if (key == "revision") item.revision = readText(m);
        if (key == "source") item.source = readText(m);
        if (key == "files") item.files = readList<ModelFile>(m, readFile);
        if (key == "needs") item.needs = readNeeds(m);
    });
    requireAll(seen, v, {"id", "kind", "title", "detail", "folder", "revision", "source", "files"});
    return item;
}

bool isPlainComponent(std::string_view s) {
    if (s.empty() || s == "." || s == "..") return false;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

}  // namespace

std::uint64_t Item::totalBytes() const {
    std::uint64_t sum = 0;
    for (const auto& f : files) sum += f.bytes;
    return sum;
}

Catalog parse_catalog(std::string_view text) {
    Value root = Parser(text).parseDocument();
    Catalog catalog;
    static const std::vector<std::string_view> keys = {"version", "base", "items"};
    auto seen = readRecord(root, "Catalog", keys, [&](const std::string& key, const Value& m) {
        if (key == "version") catalog.version = readText(m);
        if (key == "base") catalog.base = readText(m);
        if (key == "items") catalog.items = readList<Item>(m, readItem);
    });
    requireAll(seen, root, keys);
    return catalog;
}

void check_catalog_components(const Catalog& catalog) {
    for (const auto& item : catalog.items) {
        if (!isPlainComponent(item.folder)) {
            throw CatalogError("item `" + item.id + "`: folder is not one plain path component");
        }
        if (!isPlainComponent(item.revision)) {
            throw CatalogError("item `" + item.id + "`: revision is not one plain path component");
        }
        for (const auto& f : item.files) {
            if (!isPlainComponent(f.name)) {
                throw CatalogError("item `" + item.id +
                                   "`: file name is not one plain path component");
            }
        }
    }
}

Catalog load_embedded_catalog() {
    try {
        Catalog catalog = parse_catalog(embedded_catalog_text());
        check_catalog_components(catalog);
        return catalog;
    } catch (const CatalogError& e) {
        throw CatalogError(std::string("models.json: ") + e.what());
    }
}

const Item* find_item(const std::vector<Item>& items, std::string_view id) {
    for (const auto& item : items) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

std::filesystem::path model_file_path(const std::filesystem::path& modelsDir,
                                      std::string_view itemFolder, std::string_view fileName) {
    return modelsDir / std::filesystem::path(std::string(itemFolder)) /
           std::filesystem::path(std::string(fileName));
}

std::string download_base(const Catalog& catalog) {
    const char* env = std::getenv("KOVARI_MODEL_BASE");
    if (env != nullptr && *env != '\0' && is_valid_utf8(env)) return env;
    return catalog.base;
}

std::string download_address(std::string_view base, const Item& item, const ModelFile& file) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string address(base);
    address += '/';
    address += item.folder;
    address += '/';
    address += item.revision;
    address += '/';
    address += file.name;
    return address;
}

bool has_known_digest(const ModelFile& file) {
    if (file.bytes == 0 || file.sha256.size() != 64) return false;
    for (char c : file.sha256) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace kovari::shell
