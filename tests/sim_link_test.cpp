// The modelled link of the simulated board, on the pty and through the D2XX
// stand-in: when and in which pieces the reply bytes reach the host. The
// times checked are the model's own (its delivery log), not the wall clock.
#include <gtest/gtest.h>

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
    {"InstantInOnePiece", [](BoardSettings&) {}, kNativeReadWord, {3}, microseconds(0),
     microseconds(0)},
    {"OneBytePieces", [](BoardSettings& s) { s.reply_piece_bytes = 1, s.reply_piece_gap_us = 3000; },
     kNativeReadWord, {1, 1, 1}, microseconds(0), microseconds(3000)},
    {"FourBytePieces", [](BoardSettings& s) { s.reply_piece_bytes = 4, s.reply_piece_gap_us = 2000; },
     kLongRead, {4, 4, 1}, microseconds(0), microseconds(2000)},
    {"TwoHalves", [](BoardSettings& s) { s.reply_piece_bytes = BoardSettings::kHalfReply, s.reply_piece_gap_us = 2000; },
     kNativeReadWord, {2, 1}, microseconds(0), microseconds(2000)},
    {"LastByteLate", [](BoardSettings& s) { s.last_byte_delay_us = 5000; }, kNativeReadWord, {2, 1},
     microseconds(0), microseconds(5000)},
    {"DelayedThenLastByteLate", [](BoardSettings& s) { s.reply_delay_us = 4000, s.last_byte_delay_us = 5000; },
     kNativeReadWord, {2, 1}, microseconds(4000), microseconds(5000)},
    // 6 bytes to the board, then one byte time for each reply byte.
    {"WireTimeAt115200", [](BoardSettings& s) { s.wire_time = true; }, kNativeReadWord, {1, 1, 1},
     7 * kByteAt115200, kByteAt115200},
    // Portable: each primitive is answered as soon as its two bytes are in.
    {"WireTimePortable", [](BoardSettings& s) { s.wire_time = true; }, kPortableReadWord,
     std::vector<size_t>(10, 1), 3 * kByteAt115200, kByteAt115200},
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

}  // namespace
