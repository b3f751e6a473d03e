// A JSON document (RFC 8259) read whole, each value with the line it begins
// on, so that a register map with errors can be refused with its line.
#ifndef REGTOOL_JSON_VALUE_H
#define REGTOOL_JSON_VALUE_H

#include <string>
#include <vector>

namespace kesp_json {

struct Member;

struct Value {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    int line = 1;
    bool boolean = false;
    double number = 0;
    bool integer = false;         // a number written without fraction or exponent
    std::string text;             // Kind::string
    std::vector<Value> items;     // Kind::array
    std::vector<Member> members;  // Kind::object, in document order

    // Out of line, where Member is complete (a vector of an incomplete type
    // may not be destroyed or copied).
    Value();
    ~Value();
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;

    // The member of that key, or nullptr (also for a value that is no object).
    const Value* find(const std::string& key) const;
};

struct Member {
    std::string first;  // the key
    Value second;
};

// Reads text as one JSON document into out; false with the line and what is
// wrong ("bad JSON: ...") when it is none. Nesting deeper than 64 levels is
// refused (the maps have 6).
bool parse(const std::string& text, Value& out, int& error_line, std::string& error);

}  // namespace kesp_json

#endif
