// Tests against the simulated board behind the D2XX stand-in, through the
// library's real USB link; with the listing parser, byte helpers and the
// scripted link that such tests use beside it.
#ifndef TESTS_SUPPORT_BUS_SIM_H
#define TESTS_SUPPORT_BUS_SIM_H

#include <gtest/gtest.h>

#include "sim/board.h"
#include "support/bytes.h"
#include "support/listing_parser.h"
#include "support/scripted_link.h"

// Connects the library to the simulated board of the D2XX stand-in (device 0,
// default settings, fresh state), with short reset and read timings.
// True when the board answered.
bool connect_sim_board();
// Disconnects and puts the library's settings back to their initial values.
void disconnect_sim_board();
// The board behind the stand-in's device 0.
kespsim::Board& sim_board();

// Tests against the simulated board, connected afresh for each test.
class SimBus : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(connect_sim_board()); }
    void TearDown() override { disconnect_sim_board(); }
};

#endif
