#include "support/scripted_link.h"

#include "kespcomm/library.h"

ScriptedLink::ScriptedLink(std::vector<Bytes> replies)
    : ScriptLink(ct_None), replies_(replies.begin(), replies.end()), previous_(nullptr) {
    // Initialisation comes before Active_Connection is saved and replaced. Links alive together
    // must be destroyed in reverse order, as each restores the one it found.
    kespcomm_lazy_init();
    previous_ = Active_Connection;
    Active_Connection = this;
    connected = true;
}

ScriptedLink::~ScriptedLink() { Active_Connection = previous_; }

bool ScriptedLink::take_write(const char* str, unsigned count) {
    // With writes_accepted at 2, the third write is refused and not recorded.
    if (sent.size() >= writes_accepted) return false;
    sent.emplace_back(str, str + count);
    return true;
}

bool ScriptedLink::next_reply(const uint8_t*& reply, size_t& size) {
    current_.clear();
    if (!replies_.empty()) {
        // Held in a member so that the pointer handed out stays valid until the next call.
        current_ = std::move(replies_.front());
        replies_.pop_front();
    }
    reply = current_.data();
    size = current_.size();
    return true;
}
