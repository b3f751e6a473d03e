// Reads the board exchanges back out of the listing lines that a
// ListingCapture collected: the bytes of every command and its reply, and the
// comment lines in between.
#ifndef TESTS_SUPPORT_BUS_SIM_H
#define TESTS_SUPPORT_BUS_SIM_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "kespcomm/connection.h"
#include "sim/board.h"

using Bytes = std::vector<uint8_t>;

struct Exchange {
    Bytes sent;               // empty for a further read (KespCommStringRead)
    Bytes reply;
    bool further_read = false;
};

struct BusTrace {
    std::vector<Exchange> exchanges;
    std::vector<std::string> comments;  // comment column of the comment lines, in order
    // The bytes of every command, one entry per command string.
    std::vector<Bytes> sent() const;
};

BusTrace parse_listing(const std::vector<std::string>& lines);

// "0xA0 0x05 ..." for failure messages.
std::string hex(const Bytes& bytes);
// hex() of each entry.
std::vector<std::string> hex_all(const std::vector<Bytes>& list);
// n bytes counting up from `first` (wrapping after 0xFF).
Bytes counting(size_t n, uint8_t first = 0);
// An SMBus block: the count byte (256 as 0), then the data.
Bytes with_count(const Bytes& data);
// hex() of the first command sent, or "(nothing sent)".
std::string first_sent(const BusTrace& trace);

// Connects the library to the simulated board of the D2XX stand-in (device 0,
// default settings, fresh state), with short reset and read timings.
// True when the board answered.
bool connect_sim_board();
// Disconnects and puts the library's settings back to their initial values.
void disconnect_sim_board();
// The board behind the stand-in's device 0.
kespsim::Board& sim_board();

// A link that answers from a script: each Write with a reply expected, and
// each Read, takes the next reply (nothing when the script has run out).
// For replies the simulated board never gives. While alive it is the active link.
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

// Tests against the simulated board, connected afresh for each test.
class SimBus : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(connect_sim_board()); }
    void TearDown() override { disconnect_sim_board(); }
};

// Runs `call` with the listing captured and reads the exchanges back.
BusTrace trace(const std::function<void()>& call);

#endif
