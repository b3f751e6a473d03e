// A link that answers from a script, for replies the simulated board never
// gives: each Write with a reply expected, and each Read, takes the next reply
// (nothing when the script has run out). While alive it is the active link.
#ifndef TESTS_SUPPORT_SCRIPTED_LINK_H
#define TESTS_SUPPORT_SCRIPTED_LINK_H

#include <cstdint>
#include <deque>
#include <vector>

#include "kespcomm/connection.h"
#include "support/bytes.h"

class ScriptedLink : public Connection {
public:
    explicit ScriptedLink(std::vector<Bytes> replies);
    ~ScriptedLink() override;
    bool Try_Open_Port(int) override { return false; }
    void Close() override {}
    bool Hold_Reset() override { return false; }
    bool Release_Reset() override { return false; }
    bool Write(const char* str, unsigned bytecount_tx, unsigned bytecount_rx) override;
    bool Read(unsigned requested_count) override;
    bool IsConnected() override { return true; }

    std::vector<Bytes> sent;  // every command written
    // Writes after this many fail, as on a port that has gone away.
    size_t writes_accepted = SIZE_MAX;

private:
    std::deque<Bytes> replies_;
    Connection* previous_;
};

#endif
