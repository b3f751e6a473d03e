// A JSON document (RFC 8259) read whole, each value with the line it begins
// on, so that a register map with errors can be refused with its line.
#ifndef REGTOOL_JSON_VALUE_H
#define REGTOOL_JSON_VALUE_H

#include <string>
#include <utility>
#include <vector>

namespace kesp_json {

struct Value {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    int line = 1;
    bool boolean = false;
    double number = 0;
    bool integer = false;                                // a number written without fraction or exponent
    std::string text;                                    // Kind::string
    std::vector<Value> items;                            // Kind::array
    std::vector<std::pair<std::string, Value>> members;  // Kind::object, in document order

    // The member of that key, or nullptr (also for a value that is no object).
    const Value* find(const std::string& key) const;
};

// Reads text as one JSON document into out; false with the line and what is
// wrong ("bad JSON: ...") when it is none. Nesting deeper than 64 levels is
// refused (the maps have 6).
bool parse(const std::string& text, Value& out, int& error_line, std::string& error);

}  // namespace kesp_json

#endif
