// Every exported function that takes a pointer or a count, called with a
// null pointer for a count that is not 0, or a command byte out of range:
// refused with KESP_FAULT_INVALID, no crash, nothing sent to the connected
// board. Board names with control characters are refused too.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kespcomm/fault.h"
#include "kespcomm/library.h"
#include "sim/d2xx_standin.h"
#include "support/bus_sim.h"

namespace {

// The generic device's address in 8-bit form, with bit 0 left for the direction: a portable read
// word sends 0x90 to write the command byte and 0x91 to read the data. The KespSMBusTransfer rows
// pass 0x48 instead, which is 0x90 shifted right by one.
constexpr int kGeneric = 0x90;

// One row of the table. The test clears the fault, runs the call and then looks at the result, the
// fault and what the board was sent, so a row has to leave the fault as the refused function set
// it.
struct BadCall {
    // Label for the row, shown by SCOPED_TRACE when a check fails. The rows give string literals,
    // so the pointer stays valid for as long as the table is used.
    const char* what;
    // The call; its result, where the function has one that says failure (true: succeeded).
    std::function<bool()> call;
};

// Passes on a result that is already a plain success flag. Functions that return an index are
// compared with >= 0 in their rows instead, because index 0 is a success and would read as false
// here.
bool ok(bool result) { return result; }
// Runs a call whose row has no result to judge and reports "not succeeded", so the EXPECT_FALSE in
// the loop passes by itself. For these rows the refusal shows in the fault and in the board having
// been sent nothing.
bool quiet(std::function<void()> call) {
    call();
    return false;
}

// Valid memory for the arguments that are not under test, so that a row has one thing wrong with
// it. The furthest use is byte_buffer + 1 with a size of 32, which ends at byte 33 of the 64. At
// namespace scope, the lambdas can use it without a capture.
uint8_t byte_buffer[64];
// Valid target for the rows in which the command byte or the batch is what is wrong. The end of
// the test reads the board's word back into it.
uint16_t word = 0;
char text[64];
KespSMBusData smbus_data;

// Builds the table without calling the library: each lambda runs when the test invokes its row. A
// new row needs a call that fails on one bad argument, with the others valid, or the fault could
// come from a different check.
std::vector<BadCall> bad_calls() {
    // Captured by value in the [=] lambdas. They run after this function has returned, so a
    // capture by reference would refer to a local that is gone.
    uint8_t* const no_bytes = nullptr;
    return {
        // The command channel.
        {"CommStringWrite(NULL, 5)", [] { return ok(KespCommStringWrite(nullptr, 5, 0)); }},
        // SPI and I2C.
        {"SpiTransfer(100, NULL, NULL)", [] { return ok(KespSpiTransfer(100, nullptr, nullptr)); }},
        {"SpiTransfer(4, mosi, NULL)", [] { return ok(KespSpiTransfer(4, byte_buffer, nullptr)); }},
        {"I2CWriteAndReadBytes(write NULL)",
         [=] { return ok(KespI2CWriteAndReadBytes(kGeneric, 2, 0, no_bytes, byte_buffer, nullptr)); }},
        {"I2CWriteAndReadBytes(read NULL)",
         [=] { return ok(KespI2CWriteAndReadBytes(kGeneric, 1, 2, byte_buffer, no_bytes, nullptr)); }},
        {"I2CWriteAndReadBytes_portable(read NULL)",
         [=] { return ok(KespI2CWriteAndReadBytes_portable(kGeneric, 1, 2, byte_buffer, no_bytes, nullptr)); }},
        {"I2CWriteAndReadBytes_native(write NULL)",
         [=] { return ok(KespI2CWriteAndReadBytes_native(kGeneric, 2, 0, no_bytes, byte_buffer, nullptr)); }},
        {"I2CTransfer(NULL)", [] { return ok(KespI2CTransfer(nullptr, 1)); }},
        // SMBus: command bytes out of range and null results, each form.
        {"SMBusSendByte(cmd 300)", [] { return ok(KespSMBusSendByte(kGeneric, 300)); }},
        {"SMBusSendByte_portable(cmd -1)", [] { return ok(KespSMBusSendByte_portable(kGeneric, -1)); }},
        {"SMBusSendByte_native(cmd 256)", [] { return ok(KespSMBusSendByte_native(kGeneric, 256)); }},
        {"SMBusWriteByte(cmd 300)", [] { return ok(KespSMBusWriteByte(kGeneric, 300, 1)); }},
        {"SMBusWriteByte_portable(cmd 300)", [] { return ok(KespSMBusWriteByte_portable(kGeneric, 300, 1)); }},
        {"SMBusWriteByte_native(cmd 300)", [] { return ok(KespSMBusWriteByte_native(kGeneric, 300, 1)); }},
        {"SMBusWriteWord(cmd 300)", [] { return ok(KespSMBusWriteWord(kGeneric, 300, 1)); }},
        {"SMBusWriteWord_portable(cmd 300)", [] { return ok(KespSMBusWriteWord_portable(kGeneric, 300, 1)); }},
        {"SMBusWriteWord_native(cmd 300)", [] { return ok(KespSMBusWriteWord_native(kGeneric, 300, 1)); }},
        {"SMBusWriteToHost(device 300)", [] { return ok(KespSMBusWriteToHost(300, 1)); }},
        {"SMBusReceiveByte(NULL)", [] { return ok(KespSMBusReceiveByte(kGeneric, nullptr)); }},
        {"SMBusReceiveByte_portable(NULL)", [] { return ok(KespSMBusReceiveByte_portable(kGeneric, nullptr)); }},
        {"SMBusReceiveByte_native(NULL)", [] { return ok(KespSMBusReceiveByte_native(kGeneric, nullptr)); }},
        {"SMBusAlertResponse(NULL)", [] { return ok(KespSMBusAlertResponse(nullptr)); }},
        {"SMBusReadByte(cmd 300)", [] { return ok(KespSMBusReadByte(kGeneric, 300, byte_buffer)); }},
        {"SMBusReadByte(NULL)", [] { return ok(KespSMBusReadByte(kGeneric, 0x21, nullptr)); }},
        {"SMBusReadByte_portable(NULL)", [] { return ok(KespSMBusReadByte_portable(kGeneric, 0x21, nullptr)); }},
        {"SMBusReadByte_native(NULL)", [] { return ok(KespSMBusReadByte_native(kGeneric, 0x21, nullptr)); }},
        {"SMBusReadWord(cmd 300)", [] { return ok(KespSMBusReadWord(kGeneric, 300, &word)); }},
        {"SMBusReadWord(NULL)", [] { return ok(KespSMBusReadWord(kGeneric, 0x21, nullptr)); }},
        {"SMBusReadWord_portable(NULL)", [] { return ok(KespSMBusReadWord_portable(kGeneric, 0x21, nullptr)); }},
        {"SMBusReadWord_native(cmd 300)", [] { return ok(KespSMBusReadWord_native(kGeneric, 300, &word)); }},
        {"SMBusProcessCall(NULL)", [] { return ok(KespSMBusProcessCall(kGeneric, 0x21, 5, nullptr)); }},
        {"SMBusProcessCall_portable(cmd 300)",
         [] { return ok(KespSMBusProcessCall_portable(kGeneric, 300, 5, &word)); }},
        {"SMBusProcessCall_native(NULL)", [] { return ok(KespSMBusProcessCall_native(kGeneric, 0x21, 5, nullptr)); }},
        {"SMBusWriteBlock(NULL)", [] { return ok(KespSMBusWriteBlock(kGeneric, 0x62, 4, nullptr)); }},
        {"SMBusWriteBlock_portable(cmd 300)",
         [] { return ok(KespSMBusWriteBlock_portable(kGeneric, 300, 4, byte_buffer)); }},
        {"SMBusWriteBlock_native(NULL)", [] { return ok(KespSMBusWriteBlock_native(kGeneric, 0x62, 4, nullptr)); }},
        {"SMBusReadBlock(count NULL)", [] { return ok(KespSMBusReadBlock(kGeneric, 0x62, nullptr, byte_buffer, 32)); }},
        {"SMBusReadBlock_portable(data NULL)",
         [] { return ok(KespSMBusReadBlock_portable(kGeneric, 0x62, byte_buffer, nullptr, 32)); }},
        {"SMBusReadBlock_native(cmd 300)",
         [] { return ok(KespSMBusReadBlock_native(kGeneric, 300, byte_buffer, byte_buffer + 1, 32)); }},
        {"SMBusReadBlockPEC(count NULL)",
         [] { return ok(KespSMBusReadBlockPEC(kGeneric, 0x62, nullptr, byte_buffer, 32)); }},
        {"SMBusReadBlockPEC_native(data NULL)",
         [] { return ok(KespSMBusReadBlockPEC_native(kGeneric, 0x62, byte_buffer, nullptr, 32)); }},
        {"SMBusTransfer(data NULL)",
         [] { return ok(KespSMBusTransfer(0x48, KESP_SMBUS_READ, 0x21, KESP_SMBUS_WORD_DATA, nullptr, false)); }},
        {"SMBusTransfer(command 300)",
         [] { return ok(KespSMBusTransfer(0x48, KESP_SMBUS_READ, 300, KESP_SMBUS_WORD_DATA, &smbus_data, false)); }},
        {"PEC_crc8(NULL, 4)", [] { return quiet([] { PEC_crc8(nullptr, 4, 0); }); }},
        // Clocks.
        {"I2CGetClockHz(NULL)", [] { return ok(KespI2CGetClockHz(nullptr)); }},
        {"SpiGetClockHz(NULL)", [] { return ok(KespSpiGetClockHz(nullptr)); }},
        // Batches.
        {"BatchCount(NULL)", [] { return KespBatchCount(nullptr) != 0; }},
        {"BatchClear(NULL)", [] { return quiet([] { KespBatchClear(nullptr); }); }},
        {"BatchSMBusReadWord(NULL)", [] { return KespBatchSMBusReadWord(nullptr, kGeneric, 0x21) >= 0; }},
        {"BatchSMBusReadWord(cmd 300)",
         [] {
             // The batch is a real one, so the command 300, beyond the 255 that fits in a byte, is
             // what must be refused. The test reads the fault after the lambda returns, so it has
             // to survive KespBatchDestroy.
             KespBatch* batch = KespBatchCreate();
             const int index = KespBatchSMBusReadWord(batch, kGeneric, 300);
             KespBatchDestroy(batch);
             // A batch numbers its entries from 0, so a first entry that was accepted by mistake
             // would give 0. The comparison turns that into true, which fails the row.
             return index >= 0;
         }},
        {"BatchSMBusWriteByte(cmd 300)",
         [] {
             // Same pattern as the read above, for a call that also carries data: the data byte 1
             // is valid, which leaves the command as the reason for refusal.
             KespBatch* batch = KespBatchCreate();
             const int index = KespBatchSMBusWriteByte(batch, kGeneric, 300, 1);
             KespBatchDestroy(batch);
             return index >= 0;
         }},
        {"BatchPinWrite(NULL)", [] { return KespBatchPinWrite(nullptr, 3, 1) >= 0; }},
        {"BatchP8BusWrite(NULL)", [] { return KespBatchP8BusWrite(nullptr, 3, 1) >= 0; }},
        {"BatchCommandString(str NULL)",
         [] {
             // The count of 4 is what makes the null string wrong: there are bytes to copy and
             // nowhere to take them from.
             KespBatch* batch = KespBatchCreate();
             const int index = KespBatchCommandString(batch, nullptr, 4, 1);
             KespBatchDestroy(batch);
             return index >= 0;
         }},
        {"BatchI2CTransfer(NULL)",
         [] {
             // One transfer is announced and none given. The batch is destroyed on the way out
             // whether or not the entry was accepted.
             KespBatch* batch = KespBatchCreate();
             const int index = KespBatchI2CTransfer(batch, nullptr, 1);
             KespBatchDestroy(batch);
             return index >= 0;
         }},
        {"BatchRun(NULL)", [] { return ok(KespBatchRun(nullptr)); }},
        {"BatchReply(buffer NULL)",
         [] {
             // A reply can be asked for once a batch has run, so this row first queues and runs
             // the two-byte capability query. Entry 0 then exists, and the null buffer is what is
             // left to refuse.
             KespBatch* batch = KespBatchCreate();
             const uint8_t query[2] = {0xA0, 0x02};
             KespBatchCommandString(batch, query, 2, 3);
             KespBatchRun(batch);
             kespsim::standin::take_deliveries(0);  // the run's; the refused call sends nothing
             // Asks for 3 bytes, the same number the query was queued with, so the length gives no
             // reason to refuse. The result is kept because the batch is destroyed before the row
             // returns.
             const bool copied = KespBatchReply(batch, 0, nullptr, 3, nullptr);
             KespBatchDestroy(batch);
             return copied;
         }},
        {"BatchResult(NULL batch)", [] { return ok(KespBatchResult(nullptr, 0, &word)); }},
        {"BatchStopAtFailure(NULL)", [] { return quiet([] { KespBatchStopAtFailure(nullptr, true); }); }},
        // Names, texts and files.
        {"BoardGetName(NULL, 64)", [] { return ok(KespBoardGetName(nullptr, 64)); }},
        {"BoardGetPortName(NULL, 64)", [] { return ok(KespBoardGetPortName(nullptr, 64)); }},
        {"BoardGetBanner(NULL, 64)", [] { return ok(KespBoardGetBanner(nullptr, 64)); }},
        {"BoardBannerRequiresPrefix(NULL)", [] { return quiet([] { KespBoardBannerRequiresPrefix(nullptr); }); }},
        {"BoardBanner_GetRequiredPrefix(NULL, 64)",
         [] { return quiet([] { KespBoardBanner_GetRequiredPrefix(nullptr, 64); }); }},
        {"BoardConnectByName(NULL)", [] { return KespBoardConnectByName(nullptr) == 1; }},
        {"BoardOpen(NULL)",
         [] {
             // The refused open is expected to give null, so the close gets a null board as well.
             // Neither the close nor the select may replace the fault left by the open, since the
             // loop checks it after both.
             KespBoard* board = KespBoardOpen(nullptr);
             KespBoardClose(board);
             // Puts the thread on the default board, which the rows after this one and the final
             // write and read use.
             KespBoardSelect(nullptr);
             return board != nullptr;
         }},
        {"PeriodToText(NULL, 64)", [] { return ok(KespPeriodToText(0x30, nullptr, 64)); }},
        {"FrequencyToText(NULL, 64)", [] { return ok(KespFrequencyToText(0x30, nullptr, 64)); }},
        {"debug_printf_n_hexbuf(NULL bytes)", [] { return quiet([] { debug_printf_n_hexbuf("x", 4, nullptr); }); }},
        {"CommDebugLogFile_Open(NULL)", [] { return quiet([] { CommDebugLogFile_Open(nullptr); }); }},
        {"CommLogListingFile_Open(NULL)", [] { return quiet([] { CommLogListingFile_Open(nullptr); }); }},
        {"LogListing(NULL bytes)", [] { return quiet([] { KespLogListing(nullptr, nullptr, 4, nullptr, nullptr); }); }},
        {"LogComment(NULL)", [] { return quiet([] { KespLogComment(KespLogSuccess, nullptr); }); }},
        {"LogData(NULL bytes)", [] { return quiet([] { KespLogData(KespLogSuccess, 4, nullptr, nullptr); }); }},
        {"LogFileOpen(NULL)", [] { return ok(KespLogFileOpen(nullptr)); }},
        {"CaptureOpen(NULL)", [] { return ok(KespCaptureOpen(nullptr)); }},
    };
}

// Adds nothing to SimBus; the separate class gives the suite its own name. The test body makes no
// connection itself and relies on the fixture for the connected board.
class BadArguments : public SimBus {};

// Three things are checked for each row: the call did not succeed, the fault is
// KESP_FAULT_INVALID, and no command reached the board. A write and a read at the end then show
// that the refused calls left the exchange with the board intact.
TEST_F(BadArguments, EveryEntryPointRefusesThemAndSendsNothing) {
    (void)text;
    // Settles the question of native commands before the first row. Whatever this sends is
    // discarded when the loop first empties the deliveries, so it is not counted against a row.
    KespSupportsNativeSMBusCommands();
    for (const BadCall& row : bad_calls()) {
        SCOPED_TRACE(row.what);
        // Taking the deliveries also removes them. Without this, bytes sent by the setup or an
        // earlier row would fail the emptiness check of this one.
        kespsim::standin::take_deliveries(0);
        // Nearly the same fault is expected row after row, so one left over from the row before
        // would hide a function that refuses without setting it. Starting from KESP_FAULT_NONE
        // makes each row set its own.
        fault::set(KESP_FAULT_NONE);
        EXPECT_FALSE(row.call());
        EXPECT_EQ(KespLastFault(), KESP_FAULT_INVALID) << KespFaultText(KespLastFault());
        EXPECT_TRUE(kespsim::standin::take_deliveries(0).empty()) << "the board was sent a command";
    }
    // The board is still there and in step.
    ASSERT_TRUE(KespSMBusWriteWord(kGeneric, 0x21, 0x1234));
    // Had a refused call left part of a command or an unread reply behind, this read would be
    // likely to fail or return something other than the 0x1234 just written.
    ASSERT_TRUE(KespSMBusReadWord(kGeneric, 0x21, &word));
    EXPECT_EQ(word, 0x1234);
}

// The four names hold the bytes 0x01, tab, 0x1B and 0x7F, in USB, device path and network forms,
// so the refusal does not depend on the scheme. 0x7F lies above the printable range, where a check
// for values below 0x20 alone would miss it.
TEST(BoardNames, ControlCharactersAreRefused) {
    // The first literal is split after \x01 because a hex escape takes in as many hex digits as
    // follow: written in one piece, the digits 1000 would become part of the escape. The compiler
    // joins the two halves into one name.
    for (const char* name : {"usb:KSIM\x01"
                             "1000",
                             "usb:\tKSIM1000", "/dev/tty\x1bS0", "rfc2217://host\x7F:4000"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(KespBoardConnectByName(name), 0);
        EXPECT_EQ(KespLastFault(), KESP_FAULT_INVALID);
        // A call without a buffer gives the report's length, and one more character makes room for
        // the terminating null. For a length of 40 the string has 41 characters, and the resize
        // after the second call cuts it back to 40.
        std::string report(KespBoardSearchReport(nullptr, 0) + 1, '\0');
        report.resize(KespBoardSearchReport(report.data(), static_cast<unsigned>(report.size())));
        EXPECT_NE(report.find("is no board name: a board name has no control characters"), std::string::npos) << report;
    }
}

}  // namespace
