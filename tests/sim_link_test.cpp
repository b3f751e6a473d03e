// The modelled link of the simulated board, on the pty and through the D2XX
// stand-in: when and in which pieces the reply bytes reach the host. The
// times checked are the model's own (its delivery log), not the wall clock.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/d2xx_standin.h"
#include "sim/pty_server.h"
#include "support/pty_client.h"

namespace standin = kespsim::standin;
using kespsim::BoardSettings;
using kespsim::Delivery;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

namespace {

const std::string kNativeReadWord("\xA0\x05\x01\x02\x4E\xA0", 6);
const std::string kPortableReadWord("\xA0\x00\xA1\x4E\xA1\xA0\xA0\x01\xA1\x4F\xA2\x01\xA2\x00\xA3\x00", 16);
// Write-then-read of 8 bytes from the generic device: a 9-byte reply.
const std::string kLongRead("\xA0\x05\x01\x08\x90\x20", 6);
const std::string kClockThenReadWord = std::string("\xA6\x24", 2) + kNativeReadWord;
const std::string kTwoSpiBytes("\xAF\x55\xAF\xAA", 4);
const microseconds kByteAt115200(86);  // 10 bits at 115200 bit/s: 86.8 us

// One simulated board behind one kind of link, at 115200 bit/s.
class SimLink {
public:
    virtual ~SimLink() = default;
    virtual void start(const BoardSettings& settings) = 0;
    // Writes the bytes; returns the time just before the write.
    virtual Clock::time_point send(const std::string& bytes) = 0;
    // Waits up to 2 s for `count` bytes.
    virtual std::string receive(size_t count) = 0;
    virtual std::vector<Delivery> deliveries() = 0;
};

class PtyLink : public SimLink {
public:
    void start(const BoardSettings& settings) override {
        server_ = std::make_unique<kespsim::PtyServer>(settings);
        ASSERT_TRUE(server_->start());
        client_ = std::make_unique<PtyClient>(server_->slave_path(), B115200);
    }
    Clock::time_point send(const std::string& bytes) override {
        Clock::time_point t = Clock::now();
        client_->send(bytes);
        return t;
    }
    std::string receive(size_t count) override { return client_->receive(count); }
    std::vector<Delivery> deliveries() override { return server_->take_deliveries(); }

private:
    std::unique_ptr<kespsim::PtyServer> server_;
    std::unique_ptr<PtyClient> client_;
};

class UsbLink : public SimLink {
public:
    void start(const BoardSettings& settings) override {
        standin::reset_to_defaults();
        standin::board(0).settings() = settings;
        ASSERT_EQ(FT_Open(0, &handle_), standin::kFtOk);
        FT_SetBaudRate(handle_, 115200);
        FT_SetTimeouts(handle_, 2000, 300);
    }
    ~UsbLink() override {
        if (handle_) FT_Close(handle_);
    }
    Clock::time_point send(const std::string& bytes) override {
        Clock::time_point t = Clock::now();
        uint32_t written = 0;
        EXPECT_EQ(FT_Write(handle_, const_cast<char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &written),
                  standin::kFtOk);
        return t;
    }
    std::string receive(size_t count) override {
        std::string bytes(count, '\0');
        uint32_t got = 0;
        EXPECT_EQ(FT_Read(handle_, bytes.data(), static_cast<uint32_t>(count), &got), standin::kFtOk);
        bytes.resize(got);
        return bytes;
    }
    std::vector<Delivery> deliveries() override { return standin::take_deliveries(0); }

protected:
    void* handle_ = nullptr;
};

std::vector<size_t> sizes(const std::vector<Delivery>& list) {
    std::vector<size_t> v;
    for (const Delivery& d : list) v.push_back(d.bytes);
    return v;
}

struct PieceCase {
    const char* name;
    std::function<void(BoardSettings&)> setup;
    const std::string& command;
    std::vector<size_t> pieces;  // bytes of each delivery, in order
    microseconds first_after;    // the first piece comes at least this long after the write
    microseconds gap_at_least;   // between consecutive pieces
};

void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }

const PieceCase kPieceCases[] = {
    {"InstantInOnePiece", [](BoardSettings&) {}, kNativeReadWord, {3}, microseconds(0), microseconds(0)},
    {"OneBytePieces",
     [](BoardSettings& s) { s.reply_piece_bytes = 1, s.reply_piece_gap_us = 3000; },
     kNativeReadWord,
     {1, 1, 1},
     microseconds(0),
     microseconds(3000)},
    {"FourBytePieces",
     [](BoardSettings& s) { s.reply_piece_bytes = 4, s.reply_piece_gap_us = 2000; },
     kLongRead,
     {4, 4, 1},
     microseconds(0),
     microseconds(2000)},
    {"TwoHalves",
     [](BoardSettings& s) { s.reply_piece_bytes = BoardSettings::kHalfReply, s.reply_piece_gap_us = 2000; },
     kNativeReadWord,
     {2, 1},
     microseconds(0),
     microseconds(2000)},
    {"LastByteLate",
     [](BoardSettings& s) { s.last_byte_delay_us = 5000; },
     kNativeReadWord,
     {2, 1},
     microseconds(0),
     microseconds(5000)},
    {"DelayedThenLastByteLate",
     [](BoardSettings& s) { s.reply_delay_us = 4000, s.last_byte_delay_us = 5000; },
     kNativeReadWord,
     {2, 1},
     microseconds(4000),
     microseconds(5000)},
    // 6 bytes to the board, then one byte time for each reply byte.
    {"WireTimeAt115200",
     [](BoardSettings& s) { s.wire_time = true; },
     kNativeReadWord,
     {1, 1, 1},
     7 * kByteAt115200,
     kByteAt115200},
    // Portable: each primitive is answered as soon as its two bytes are in.
    {"WireTimePortable", [](BoardSettings& s) { s.wire_time = true; }, kPortableReadWord, std::vector<size_t>(10, 1),
     3 * kByteAt115200, kByteAt115200},
    // Bus time: start, 2 address bytes, command, repeated start, 2 data bytes,
    // stop = 48 SCL clocks, 480 us at the default 100 kHz.
    {"BusTimeNativeReadWord",
     [](BoardSettings& s) { s.bus_time = true; },
     kNativeReadWord,
     {3},
     microseconds(480),
     microseconds(0)},
    // At 400 kHz (descriptor 0x24, 2.5 us): the clock command answers at once,
    // the read word 120 us later.
    {"BusTimeAtTheClockInForce",
     [](BoardSettings& s) { s.bus_time = true; },
     kClockThenReadWord,
     {2, 3},
     microseconds(0),
     microseconds(120)},
    // The board works through its commands one after another: the second
    // SPI byte takes its 8 us after the first (1 MHz).
    {"BusTimeSpiBytesInTurn",
     [](BoardSettings& s) { s.bus_time = true; },
     kTwoSpiBytes,
     {2, 2},
     microseconds(8),
     microseconds(8)},
};

class PtyPieces : public ::testing::TestWithParam<PieceCase> {};
class UsbPieces : public ::testing::TestWithParam<PieceCase> {};

void expect_pieces(SimLink& link, const PieceCase& c) {
    BoardSettings settings;
    kespsim::apply_realistic_link(settings, false);
    c.setup(settings);
    link.start(settings);
    if (::testing::Test::HasFatalFailure()) return;
    link.deliveries();
    kespsim::Board offline(settings);
    const std::string reply = offline.exchange(c.command);
    Clock::time_point sent = link.send(c.command);
    EXPECT_EQ(link.receive(reply.size()), reply);
    std::vector<Delivery> got = link.deliveries();
    ASSERT_EQ(sizes(got), c.pieces);
    EXPECT_GE(got[0].at - sent, c.first_after);
    for (size_t i = 1; i < got.size(); ++i) EXPECT_GE(got[i].at - got[i - 1].at, c.gap_at_least) << "piece " << i;
}

TEST_P(PtyPieces, RepliesArriveInTheirPieces) {
    PtyLink link;
    expect_pieces(link, GetParam());
}

TEST_P(UsbPieces, RepliesArriveInTheirPieces) {
    UsbLink link;
    expect_pieces(link, GetParam());
}

auto case_name = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Table, PtyPieces, ::testing::ValuesIn(kPieceCases), case_name);
INSTANTIATE_TEST_SUITE_P(Table, UsbPieces, ::testing::ValuesIn(kPieceCases), case_name);

// The USB chip's receive path: packets, frames, latency timer, event character.
struct PacketCase {
    const char* name;
    std::function<void(BoardSettings&)> setup;
    std::function<void(void* handle)> chip;  // what the host sets on the chip
    const std::string& command;
    std::vector<size_t> packets;       // empty: more than one, as many as the frames' phase gives
    microseconds last_after_at_least;  // the last packet comes at least this long after the write
    microseconds last_after_at_most;   // and at most this long (model time: the frame grid, not the clock)
};

void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

const auto kNoChipSetting = [](void*) {};
const auto kTimer2 = [](void* h) { FT_SetLatencyTimer(h, 2); };
const auto kEventB0 = [](void* h) { FT_SetLatencyTimer(h, 2), FT_SetChars(h, 0xB0, 1, 0, 0); };
const auto kPackets = [](BoardSettings& s) { s.usb_packets = true; };
const auto kPacketsOnTheWire = [](BoardSettings& s) { s.usb_packets = s.wire_time = true; };
// 200 bytes read from the generic device: a 201-byte reply.
const std::string kVeryLongRead("\xA0\x05\x01\xC8\x90\x20", 6);
const microseconds kMs(1000);

const PacketCase kPacketCases[] = {
    {"NativeWaitsForTheChipsTimer", kPackets, kNoChipSetting, kNativeReadWord, {3}, 16 * kMs, 17 * kMs},
    {"NativeWithTimer2", kPackets, kTimer2, kNativeReadWord, {3}, 2 * kMs, 3 * kMs},
    {"NativeWithEventCharacterOnNextFrame", kPackets, kEventB0, kNativeReadWord, {3}, microseconds(0), kMs},
    {"NativeOnTheWireWithEventCharacter",
     kPacketsOnTheWire,
     kEventB0,
     kNativeReadWord,
     {3},
     9 * kByteAt115200,
     kMs + 9 * kByteAt115200},
    // The early 0xB0s of the start primitives send packets; the rest may have to wait for the timer.
    {"PortableEventCharacterHandsOverEarly",
     kPacketsOnTheWire,
     kEventB0,
     kPortableReadWord,
     {},
     17 * kByteAt115200,
     5 * kMs},
    {"PortableOnTheWireWithTimer2", kPacketsOnTheWire, kTimer2, kPortableReadWord, {10}, 2 * kMs, 4 * kMs},
    // Full packets go on the next frame; the rest waits for the timer.
    {"LongReplyInFullPackets", kPackets, kNoChipSetting, kVeryLongRead, {62, 62, 62, 15}, 16 * kMs, 17 * kMs},
    // The last 15 bytes start coming 16.75 ms after the write; then the timer runs.
    {"LongReplyOnTheWire", kPacketsOnTheWire, kNoChipSetting, kVeryLongRead, {62, 62, 62, 15}, 32 * kMs, 34 * kMs},
};

class UsbPackets : public ::testing::TestWithParam<PacketCase> {};

TEST_P(UsbPackets, HandedOverAsTheChipDoes) {
    const PacketCase& c = GetParam();
    BoardSettings settings;
    kespsim::apply_realistic_link(settings, false);
    c.setup(settings);
    struct : UsbLink {
        void* handle() { return handle_; }
    } link;
    link.start(settings);
    c.chip(link.handle());
    kespsim::Board offline(settings);
    const std::string reply = offline.exchange(c.command);
    Clock::time_point sent = link.send(c.command);
    EXPECT_EQ(link.receive(reply.size()), reply);
    std::vector<Delivery> got = link.deliveries();
    if (c.packets.empty())
        ASSERT_GT(got.size(), 1u);
    else
        ASSERT_EQ(sizes(got), c.packets);
    for (const Delivery& d : got) EXPECT_EQ(d.at.time_since_epoch() % kMs, Clock::duration::zero()) << "on a frame";
    EXPECT_GE(got.back().at - sent, c.last_after_at_least);
    EXPECT_LE(got.back().at - sent, c.last_after_at_most + kMs) << "one frame of slack for the write's own time";
}

INSTANTIATE_TEST_SUITE_P(Table, UsbPackets, ::testing::ValuesIn(kPacketCases), case_name);

class UsbChip : public UsbLink, public ::testing::Test {
protected:
    void SetUp() override {
        BoardSettings settings;
        kespsim::apply_realistic_link(settings, false);
        settings.usb_packets = true;
        start(settings);
    }
    uint8_t timer() {
        uint8_t ms = 0;
        EXPECT_EQ(FT_GetLatencyTimer(handle_, &ms), standin::kFtOk);
        return ms;
    }
};

TEST_F(UsbChip, LatencyTimerRangeAndLife) {
    EXPECT_EQ(timer(), 16);
    for (uint8_t bad : {0, 1}) EXPECT_EQ(FT_SetLatencyTimer(handle_, bad), standin::kFtInvalidParameter) << +bad;
    EXPECT_EQ(timer(), 16);
    EXPECT_EQ(FT_SetLatencyTimer(handle_, 2), standin::kFtOk);
    EXPECT_EQ(timer(), 2);
    EXPECT_EQ(FT_SetLatencyTimer(handle_, 255), standin::kFtOk);
    EXPECT_EQ(timer(), 255);
    EXPECT_EQ(FT_GetLatencyTimer(handle_, nullptr), standin::kFtInvalidParameter);
    FT_Close(handle_);
    ASSERT_EQ(FT_Open(0, &handle_), standin::kFtOk);
    EXPECT_EQ(timer(), 255) << "the chip keeps it over a close";
    standin::unplug(0);
    standin::replug(0);
    FT_Close(handle_);
    ASSERT_EQ(FT_Open(0, &handle_), standin::kFtOk);
    EXPECT_EQ(timer(), 16) << "plugged in afresh";
    EXPECT_EQ(FT_SetChars(handle_, 0xB0, 1, 0, 0), standin::kFtOk);
}

TEST_F(UsbChip, ReceivePurgeTakesWhatWaitsInTheChip) {
    send(kNativeReadWord);
    uint32_t rx = 9, tx, ev;
    EXPECT_EQ(FT_GetStatus(handle_, &rx, &tx, &ev), standin::kFtOk);
    EXPECT_EQ(rx, 0u) << "waiting in the chip for its timer";
    FT_Purge(handle_, 1);
    FT_SetTimeouts(handle_, 40, 300);
    EXPECT_EQ(receive(3), "");
}

// The host's side of event notification, as on Linux.
struct EventWaiter {
    EventHandle handle;
    EventWaiter() {
        pthread_cond_init(&handle.eCondVar, nullptr);
        pthread_mutex_init(&handle.eMutex, nullptr);
        handle.iVar = 0;
    }
    ~EventWaiter() {
        pthread_cond_destroy(&handle.eCondVar);
        pthread_mutex_destroy(&handle.eMutex);
    }
    uint32_t events = 0;  // event words FT_GetStatus gave while waiting
    // Waits up to 2 s for bytes in the receive queue; true when a signal woke it with bytes there.
    bool wait_for_bytes(void* ft) {
        events = 0;
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 2;
        pthread_mutex_lock(&handle.eMutex);
        bool signalled = false;
        for (;;) {
            uint32_t rx = 0, tx, ev = 0;
            FT_GetStatus(ft, &rx, &tx, &ev);
            events |= ev;
            if (rx > 0) break;
            int r = pthread_cond_timedwait(&handle.eCondVar, &handle.eMutex, &until);
            if (r != 0) break;
            signalled = true;
        }
        pthread_mutex_unlock(&handle.eMutex);
        return signalled;
    }
};

struct NotifyCase {
    const char* name;
    std::function<void(BoardSettings&)> setup;
};

void PrintTo(const NotifyCase& c, std::ostream* os) { *os << c.name; }

const NotifyCase kNotifyCases[] = {
    {"DelayedReply", [](BoardSettings& s) { s.reply_delay_us = 20000; }},
    {"ChipTimer", [](BoardSettings& s) { s.usb_packets = true; }},
    {"Realistic", [](BoardSettings& s) { kespsim::apply_realistic_link(s, true); }},
};

class UsbNotify : public ::testing::TestWithParam<NotifyCase> {};

TEST_P(UsbNotify, SignalsWhenBytesReachTheHost) {
    BoardSettings settings;
    kespsim::apply_realistic_link(settings, false);
    GetParam().setup(settings);
    struct : UsbLink {
        void* handle() { return handle_; }
    } link;
    link.start(settings);
    EventWaiter waiter;
    EXPECT_EQ(FT_SetEventNotification(link.handle(), standin::kFtEventRxChar, nullptr), standin::kFtInvalidParameter);
    ASSERT_EQ(FT_SetEventNotification(link.handle(), standin::kFtEventRxChar, &waiter.handle), standin::kFtOk);
    for (int round = 0; round < 2; ++round) {
        link.send(kNativeReadWord);
        EXPECT_TRUE(waiter.wait_for_bytes(link.handle())) << "round " << round;
        EXPECT_EQ(waiter.events, standin::kFtEventRxChar);
        uint32_t rx, tx, ev = 9;
        FT_GetStatus(link.handle(), &rx, &tx, &ev);
        EXPECT_EQ(ev, 0u) << "reported once";
        EXPECT_EQ(link.receive(3), "\xF7\xFF\xB0");
    }
    EXPECT_EQ(FT_SetEventNotification(link.handle(), 0, nullptr), standin::kFtOk);
}

INSTANTIATE_TEST_SUITE_P(Table, UsbNotify, ::testing::ValuesIn(kNotifyCases), case_name);

// A host that writes and never reads: the server stops taking its bytes
// instead of holding ever more reply, and loses nothing.
TEST(PtyUnread, BoundedAndNothingLost) {
    BoardSettings settings;
    kespsim::apply_realistic_link(settings, false);
    kespsim::PtyServer server(settings);
    ASSERT_TRUE(server.start());
    PtyClient client(server.slave_path());
    size_t accepted = 0;
    for (;;) {
        pollfd p{client.fd(), POLLOUT, 0};
        if (poll(&p, 1, 300) <= 0) break;  // the port has taken nothing for 0.3 s
        ssize_t n = ::write(client.fd(), kVeryLongRead.data(), kVeryLongRead.size());
        if (n > 0) accepted += static_cast<size_t>(n);
        ASSERT_LT(accepted, 100u * 1024 * 1024) << "the port takes bytes without end";
    }
    EXPECT_LE(server.unread_bytes(), kespsim::PtyServer::kMaxUnread + 40 * 1024);
    kespsim::Board offline(settings);
    const std::string reply = offline.exchange(kVeryLongRead);
    const size_t expected = accepted / kVeryLongRead.size() * reply.size();
    std::string got = client.receive(expected, 10000);
    ASSERT_EQ(got.size(), expected);
    for (size_t at = 0; at < got.size(); at += reply.size())
        ASSERT_EQ(got.compare(at, reply.size(), reply), 0) << "reply at byte " << at;
    client.send(kVeryLongRead.substr(accepted % kVeryLongRead.size()));
    EXPECT_EQ(client.receive(reply.size()), reply) << "the last command, completed, is answered";
}

}  // namespace
