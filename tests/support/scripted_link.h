// A link that answers from a script, for replies the simulated board never
// gives: each Write with a reply expected, and each Read, takes the next reply
// (nothing when the script has run out). While alive it is the active link.
#ifndef TESTS_SUPPORT_SCRIPTED_LINK_H
#define TESTS_SUPPORT_SCRIPTED_LINK_H

#include <cstdint>
#include <deque>
#include <vector>

#include "support/bytes.h"
#include "support/script_link.h"

class ScriptedLink : public ScriptLink {
public:
    explicit ScriptedLink(std::vector<Bytes> replies);
    ~ScriptedLink() override;
    bool Try_Open_Port(int) override { return false; }
    void Close() override {}
    bool Hold_Reset() override { return false; }
    bool Release_Reset() override { return false; }
    bool IsConnected() override { return true; }

    std::vector<Bytes> sent;  // every command written
    // Writes after this many fail, as on a port that has gone away.
    size_t writes_accepted = SIZE_MAX;

protected:
    bool take_write(const char* str, unsigned count) override;
    bool next_reply(const uint8_t*& reply, size_t& size) override;

private:
    std::deque<Bytes> replies_;
    Bytes current_;  // the reply last handed out
    Connection* previous_;
};

#endif
