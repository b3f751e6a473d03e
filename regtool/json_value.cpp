/*
 * Parses JSON text by recursive descent into a tree of Value nodes. parse() clears the result and
 * runs a Reader over the text; value() looks at the next character and hands over to object(),
 * array(), string() or number(), and the first two call value() again for what they contain. These
 * steps share one position and one line count, which only move forward. An error at any depth is
 * thrown as a Failure, which parse() turns into false with a line and a message.
 */
#include "regtool/json_value.h"

#include <cstdlib>
#include <cstring>

namespace kesp_json {

Value::Value() = default;
Value::~Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;

// A linear search that keeps document order intact. object() refuses a repeated key, so in a
// parsed document the first match is the only one. The pointer leads into members and is lost when
// that vector changes.
const Value* Value::find(const std::string& key) const {
    if (kind != Kind::object) return nullptr;
    for (const auto& member : members)
        if (member.first == key) return &member.second;
    return nullptr;
}

namespace {

// The root is depth 0, so 65 nested arrays still pass when the innermost (depth 64) is empty; an
// element inside it would be at depth 65 and is refused. This bounds the recursion, and so the
// stack, on hostile or broken input.
constexpr int kMaxDepth = 64;

struct Failure {
    int line;
    std::string what;
};

class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    void document(Value& out) {
        value(out, 0);
        skip_space();
        if (pos_ != text_.size()) fail("text after the end of the document");
    }

private:
    [[noreturn]] void fail(const std::string& what) { throw Failure{line_, "bad JSON: " + what}; }

    void skip_space() {
        while (pos_ < text_.size() && std::strchr(" \t\r\n", text_[pos_]) != nullptr) {
            if (text_[pos_] == '\n') ++line_;
            ++pos_;
        }
    }

    // Skips white space even when it then returns false, so the character it looked for may be
    // preceded by blanks and line ends.
    bool take(char c) {
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool take_word(const char* word) {
        const size_t n = std::strlen(word);
        // compare() clips the range at the end of the text, so a cut-off "tru" is simply unequal.
        // What follows the word is not looked at: in "truex" the x is refused by the caller, which
        // expects a comma, a bracket or the end.
        if (text_.compare(pos_, n, word) != 0) return false;
        pos_ += n;
        return true;
    }

    void value(Value& out, int depth) {
        if (depth > kMaxDepth) fail("nested too deeply");
        skip_space();
        // Taken after skip_space(), so it is the line of the value's first character and not of
        // the blanks before it.
        out.line = line_;
        if (pos_ >= text_.size()) fail("the document ends where a value should be");
        const char c = text_[pos_];
        if (c == '{') return object(out, depth);
        if (c == '[') return array(out, depth);
        if (c == '"') {
            out.kind = Value::Kind::string;
            out.text = string();
            return;
        }
        for (const bool literal : {true, false})
            if (take_word(literal ? "true" : "false")) {
                out.kind = Value::Kind::boolean;
                out.boolean = literal;
                return;
            }
        // Nothing to set: each Value handed in here is newly made, and its kind starts as null.
        if (take_word("null")) return;
        // Whatever is left must be a number; number() also reports a stray character as
        // unexpected.
        number(out);
    }

    // Checks the form first and converts afterwards, so strtod() sees just the characters accepted
    // here. The integer flag follows the spelling and not the size: 1000 sets it, 1e3 and 1000.0
    // do not.
    void number(Value& out) {
        const size_t start = pos_;
        auto digits = [&] {
            const size_t from = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
            return pos_ > from;
        };
        if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
        if (!digits()) fail(std::string("unexpected '") + text_[start] + "'");
        out.integer = true;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (!digits()) fail("a digit expected after '.'");
            out.integer = false;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (!digits()) fail("a digit expected in the exponent");
            out.integer = false;
        }
        out.kind = Value::Kind::number;
        out.number = std::strtod(text_.substr(start, pos_ - start).c_str(), nullptr);
    }

    // Four hexadecimal digits give at most 0xFFFF, so three bytes are enough. For example 0xE9
    // becomes C3 A9, and 0x20AC becomes E2 82 AC.
    static void append_utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::string string() {
        ++pos_;  // the opening quote
        std::string out;
        while (true) {
            if (pos_ >= text_.size()) fail("a string is not closed");
            const char c = text_[pos_++];
            if (c == '"') return out;
            // Refusing raw line ends here also keeps line_ right, since skip_space() is the one
            // place that counts them.
            if (c == '\n' || static_cast<unsigned char>(c) < 0x20) fail("a control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) fail("a string is not closed");
            const char e = text_[pos_++];
            const char* simple = std::strchr("\"\\/bfnrt", e);
            // strchr() also finds the terminating zero, so a zero byte after the backslash has to
            // be ruled out separately.
            if (e != 0 && simple != nullptr) {
                out += "\"\\/\b\f\n\r\t"[simple - "\"\\/bfnrt"];
            } else if (e == 'u' && pos_ + 4 <= text_.size()) {
                char* end = nullptr;
                const std::string hex = text_.substr(pos_, 4);
                const unsigned long code = std::strtoul(hex.c_str(), &end, 16);
                if (end != hex.c_str() + 4) fail("\\u needs four hexadecimal digits");
                append_utf8(out, static_cast<unsigned>(code));
                pos_ += 4;
            } else {
                fail(std::string("unknown escape \\") + e);
            }
        }
    }

    void object(Value& out, int depth) {
        out.kind = Value::Kind::object;
        ++pos_;
        if (take('}')) return;
        do {
            skip_space();
            if (pos_ >= text_.size() || text_[pos_] != '"') fail("a key (a string in double quotes) expected");
            const int key_line = line_;
            std::string key = string();
            if (out.find(key) != nullptr) throw Failure{key_line, "key '" + key + "' given twice"};
            if (!take(':')) fail("':' expected after the key '" + key + "'");
            out.members.push_back(Member{std::move(key), Value()});
            value(out.members.back().second, depth + 1);
            // Replaces the line value() has just set: a member is reported at its key, even when
            // its value starts on a later line.
            out.members.back().second.line = key_line;
        } while (take(','));
        if (!take('}')) fail("',' or '}' expected");
    }

    void array(Value& out, int depth) {
        out.kind = Value::Kind::array;
        ++pos_;
        // Handles the empty array here, because after a comma the loop demands a value; "[1,]"
        // therefore fails at the closing bracket.
        if (take(']')) return;
        do {
            out.items.emplace_back();
            value(out.items.back(), depth + 1);
        } while (take(','));
        if (!take(']')) fail("',' or ']' expected");
    }

    const std::string& text_;
    size_t pos_ = 0;
    int line_ = 1;
};

}  // namespace

bool parse(const std::string& text, Value& out, int& error_line, std::string& error) {
    // Drops what an earlier call left in out. After a failure out may hold the part read so far,
    // so callers should go by the result.
    out = Value();
    try {
        Reader(text).document(out);
        return true;
    } catch (const Failure& failure) {
        error_line = failure.line;
        error = failure.what;
        return false;
    }
}

}  // namespace kesp_json
