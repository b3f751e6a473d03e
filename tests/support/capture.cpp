/*
 * Passes text from the library's callbacks to the capture object now alive. The callbacks are
 * plain functions without a context argument, so a file-level pointer for each kind leads them to
 * it; keep at most one capture of a kind alive, as a second takes over the pointer.
 */
#include "support/capture.h"

#include "kespcomm/library.h"

namespace {
ListingCapture* active_listing = nullptr;
DebugCapture* active_debug = nullptr;

void on_listing(std::string text) {
    if (active_listing) active_listing->lines.push_back(std::move(text));
}
void on_debug(std::string text) {
    if (active_debug) active_debug->text += text;
}
}  // namespace

ListingCapture::ListingCapture() {
    active_listing = this;
    KespLogCallback(on_listing);
}

ListingCapture::~ListingCapture() {
    KespLogCallback(nullptr);
    active_listing = nullptr;
}

std::string ListingCapture::all() const {
    std::string joined;
    for (const auto& l : lines) joined += l;
    return joined;
}

DebugCapture::DebugCapture() {
    active_debug = this;
    DebugLogFile.setCallback(on_debug);
    opt_KespComm_LogConsole = false;
    opt_KespComm_Log = true;
}

DebugCapture::~DebugCapture() {
    DebugLogFile.setCallback(nullptr);
    opt_KespComm_Log = false;
    active_debug = nullptr;
}
