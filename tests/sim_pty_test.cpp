// The board on a pseudo-terminal: in-process PtyServer and the kespsim program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "sim/pty_server.h"
#include "support/pty_client.h"
#include "kespsim_process.h"

using kespsim::PtyServer;

namespace {

// Runs the same checks against a PtyServer inside the test and against the kespsim program, each
// reached through the slave path it hands out. A client opens that path, calls purge to get the
// banner, then exchanges commands for replies of a known length. Settings are given at
// construction or changed later through with_board.
const std::string kBanner = "Tavro Kesp simulated board v1.0";
const std::string kPortableReadWord("\xA0\x00\xA1\x4E\xA1\xA0\xA0\x01\xA1\x4F\xA2\x01\xA2\x00\xA3\x00", 16);

using Client = PtyClient;

void expect_board_answers(Client& client) {
    client.purge();
    EXPECT_EQ(client.receive(kBanner.size()), kBanner);
    std::string caps = client.exchange(std::string("\xA0\x02", 2), 3);
    ASSERT_EQ(caps.size(), 3u);
    EXPECT_EQ(caps[2], '\xB0');
    // The eight two-byte primitives give ten reply bytes: one each, except the reads A2 01 and A2
    // 00, which give a data byte and B2.
    EXPECT_EQ(client.exchange(kPortableReadWord, 10), "\xB0\xB1\xB1\xB0\xB1\xF7\xB2\xFF\xB2\xB3");
    EXPECT_EQ(client.exchange("\xA0\x05\x01\x02\x4E\xA0", 3), "\xF7\xFF\xB0");
}

TEST(PtyServer, ServesBannerAndCommands) {
    PtyServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    {
        Client client(server.slave_path());
        expect_board_answers(client);
    }
    Client again(server.slave_path());  // a closed and re-opened port still works
    expect_board_answers(again);
}

TEST(PtyServer, AnswersOnlyAtItsRates) {
    kespsim::BoardSettings settings;
    settings.answer_rates = {19200};
    PtyServer server(settings);
    ASSERT_TRUE(server.start());
    Client client(server.slave_path(), B115200);
    client.purge();
    EXPECT_EQ(client.exchange(std::string("\xA0\x02", 2), 3, 300), "");
    client.set_speed(B19200);
    // The purge is repeated because the one made at 115200 brought no banner; the speed has to be
    // right first.
    client.purge();
    EXPECT_EQ(client.receive(kBanner.size()), kBanner);
}

TEST(PtyServer, SettingsChangeBetweenOperations) {
    PtyServer server;
    ASSERT_TRUE(server.start());
    Client client(server.slave_path());
    server.with_board([](kespsim::Board& b) {
        b.settings().qv6204_addr8 = 0;
        b.settings().reply_delay_us = 20000;
    });
    // With no device at the address, A1 comes back in place of B1, and each read gives FF and A2.
    EXPECT_EQ(client.exchange(kPortableReadWord, 10), "\xB0\xA1\xA1\xB0\xA1\xFF\xA2\xFF\xA2\xB3");
    server.with_board([](kespsim::Board& b) { b.settings().silent = true; });
    client.purge();
    EXPECT_EQ(client.receive(1, 200), "");
}

TEST(Kespsim, PrintsSlavePathAndServesUntilKilled) {
    KespsimProcess kespsim;
    // A limit of 0 cuts nothing: the full banner and replies are expected below.
    const std::string line = kespsim.start({"--reply-limit=0"});
    ASSERT_EQ(line.rfind("/dev/", 0), 0u) << line;
    {
        Client client(line);
        expect_board_answers(client);
    }
    EXPECT_TRUE(kespsim.stop());
}

}  // namespace
