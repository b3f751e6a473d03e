#include "support/menu_runner.h"

#include <iostream>
#include <sstream>

#include "console/input.h"
#include "kespcomm/kespcomm.h"

namespace {
// The log callback is a plain function with no context argument, so the current run's listing is
// reached through this pointer; it is null between runs.
std::vector<std::string>* listing_sink = nullptr;
void collect_listing_line(std::string text) {
    if (listing_sink) listing_sink->push_back(std::move(text));
}
}  // namespace

std::string MenuRun::listing_text() const {
    std::string all;
    for (const std::string& line : listing) all += line;
    return all;
}

// Swaps the buffers of cin and cout for string streams, which is why they are restored before
// those streams go out of scope. All passes read on from the same keys, and InputEnded stops the
// remaining passes.
MenuRun run_menu_in_process(void (*menu)(), const std::string& keys, int passes) {
    MenuRun run;
    listing_sink = &run.listing;
    KespLogCallback(collect_listing_line);
    std::istringstream in(keys);
    std::ostringstream out;
    std::streambuf* old_in = std::cin.rdbuf(in.rdbuf());
    std::streambuf* old_out = std::cout.rdbuf(out.rdbuf());
    // Clears an end-of-input state left by earlier reading, which would make reads of the new keys
    // fail.
    std::cin.clear();
    try {
        for (int n = 0; n < passes; ++n) menu();
    } catch (const InputEnded&) {
        run.input_ended = true;
        out << "<input ended>";
    }
    std::cin.rdbuf(old_in);
    std::cout.rdbuf(old_out);
    std::cin.clear();
    KespLogCallback(nullptr);
    listing_sink = nullptr;
    run.output = out.str();
    return run;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Resumes after each match, so "aa" occurs twice in "aaaa". `part` must not be empty, since its
// length is what moves the search on.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::string repeated(int count, const std::string& entry) {
    std::string keys;
    for (int n = 0; n < count; ++n) keys += entry;
    return keys;
}
