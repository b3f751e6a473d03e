// The SMBus and I2C menu: device hunt, SCL speed, the native/portable switch
// and one item per transaction.
#include <cctype>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <memory>
#include <vector>

#include "console/clock_speed_dialog.h"
#include "console/board_state.h"
#include "console/input.h"
#include "console/menus.h"
#include "device/I2Cdevice.h"
#include "kespcomm/kespcomm.h"
#include "kespcomm/host.h"

// Time allowed for a whole hunt, counted from before the batch runs. hunt_for_devices looks at it
// between addresses only, so a transfer already under way is not cut short.
unsigned device_hunt_limit_ms = 5000;

namespace {

constexpr ClockSpeedPreset kSclPresets[] = {
    {'1', "  1) 100KHz", KESP_DESCRIPTOR_100KHZ},
    {'4', "  4) 400KHz", KESP_DESCRIPTOR_400KHZ},
};
constexpr ClockSpeedDialog kSclDialog = {KESP_CLOCK_I2C_SCL, "Current I2C SCL speed setting = ", kSclPresets,
                                         std::size(kSclPresets)};

// Size of all three buffers and the largest count ask_bounded_count lets through, which keeps
// ask_bytes and the echoed ranges inside the arrays. read_block also takes it as the length of a
// block whose count byte is 0, so it has to stay 256.
constexpr int kBufferSize = 256;
// Shared by write_block and read_block: a block read overwrites the bytes typed for the last block
// write, and the other way round.
uint8_t block_buf[kBufferSize];
uint8_t I2C_WriteBuf[kBufferSize];
uint8_t received_data[kBufferSize];

// ---- output helpers

struct Hex2 {
    unsigned value;
};
// The width holds for one output only, but base and fill stick to the stream, so both are put back
// for the decimal numbers that follow. Two digits are a minimum: 5 prints as 05, 0x1ff as 1ff.
std::ostream& operator<<(std::ostream& out, Hex2 h) {
    return out << std::hex << std::setw(2) << std::setfill('0') << h.value << std::setfill(' ') << std::dec;
}

struct Hex {
    unsigned value;
};
// No padding here: 5 prints as 5. The base goes back to decimal for the same reason as above.
std::ostream& operator<<(std::ostream& out, Hex h) { return out << std::hex << h.value << std::dec; }

// The key appears as typed, not upper-cased. Every value is in hexadecimal, counts too, so a block
// write of 16 bytes echoes its count as 10.
void echo_command(char key, const std::vector<unsigned>& values) {
    std::cout << std::endl << "command: M " << key;
    for (unsigned v : values) std::cout << " " << Hex{v};
    std::cout << std::endl;
}

// Shows the byte in hexadecimal, signed and unsigned: 0xf0 gives -16 and 240. The int conversions
// are needed because the stream would print an 8-bit value as a character.
void print_received_byte(uint8_t byte) {
    std::cout << "\n  buffer = 0x" << Hex2{byte} << " = " << int{static_cast<int8_t>(byte)} << " = " << int{byte};
}

// Same three forms for a word: 0xfffe gives -2 and 65534. Leading zeros are dropped, so 0x0005
// shows as 0x5.
void print_received_word(uint16_t word) {
    std::cout << "\n  buffer = 0x" << Hex{word} << " = " << int{static_cast<int16_t>(word)} << " = " << word;
}

// ---- inputs

struct Field {
    const char* prompt;
    const char* label;  // name in the result line
};
constexpr Field kAddress = {" address(hex,8-bit,left-justified):", "DeviceAddr8"};
constexpr Field kCmd = {" cmd(hex,8-bit):", "cmd"};
constexpr Field kData8 = {" data(hex,8-bit):", "data"};
constexpr Field kData16 = {" data(hex,16-bit):", "data"};
constexpr Field kHostCmd = {" cmd(hex,8-bit):", "DeviceCmd8"};

// False means no number was read; the callers then return to the menu before anything is sent.
bool ask_hex(const char* prompt, unsigned& value) {
    std::cout << prompt;
    return read_hex(value);
}

// A count the library leaves open: bounded by the menu's buffers, saying so
// when the typed count is cut.
bool ask_bounded_count(const char* prompt, int& count) {
    std::cout << prompt;
    int typed = 0;
    if (!read_int(typed, "a decimal count")) return false;
    count = typed;
    // 0 and 256 pass as typed, while 300 and -1 both become 256. No negative count gets past this
    // point, which the later casts to unsigned rely on.
    if (typed > kBufferSize || typed < 0) {
        count = kBufferSize;
        std::cout << std::endl << "count limited to " << kBufferSize << std::endl;
    }
    return true;
}

// The caller must have bounded count to the size of buf. With a null prompt_tail the index is left
// out of the prompt; otherwise the third byte asks for I2C_WriteBuf[2].
bool ask_bytes(int count, uint8_t* buf, const char* prompt_head, const char* prompt_tail) {
    for (int i = 0; i < count; ++i) {
        std::cout << prompt_head;
        if (prompt_tail) std::cout << i << prompt_tail;
        unsigned value = 0;
        if (!read_hex(value)) return false;
        // Only the low eight bits are kept: typing 1ff stores 0xff. If a later entry fails, the
        // bytes stored so far stay in buf.
        buf[i] = static_cast<uint8_t>(value);
    }
    return true;
}

// ---- the byte and word transactions, one table row each

struct Received {
    uint8_t byte = 0;
    uint16_t word = 0;
};
// Tells run_transaction which member of Received the row's call fills, and so which one to print
// after a success.
enum class Reads { nothing, byte, word };

// One row drives prompting, echo, call and result line. The order of fields is the order of v in
// call, so call may use v[0] up to the number of fields less one and no further. The key must be
// upper case, because the lookup gets an upper-cased key.
struct Transaction {
    char key;
    const char* name;
    std::vector<Field> fields;
    Reads reads;
    bool (*call)(const unsigned* v, Received& r);
};

// Converts without masking or range check, so a value wider than its prompt suggests reaches the
// library as typed.
int as_int(unsigned v) { return static_cast<int>(v); }

// This table is searched before the switch in menu_KespSMBus, so a key used here hides the same
// key there. A new row also needs its line in print_menu, which is written by hand.
const Transaction kTransactions[] = {
    {'Q',
     "KespSMBusQuick",
     {kAddress},
     Reads::nothing,
     [](const unsigned* v, Received&) { return KespSMBusQuick(as_int(v[0])); }},
    {'S',
     "KespSMBusSendByte",
     {kAddress, kCmd},
     Reads::nothing,
     [](const unsigned* v, Received&) { return KespSMBusSendByte(as_int(v[0]), as_int(v[1])); }},
    {'R',
     "KespSMBusReceiveByte",
     {kAddress},
     Reads::byte,
     [](const unsigned* v, Received& r) { return KespSMBusReceiveByte(as_int(v[0]), &r.byte); }},
    {'1',
     "KespSMBusWriteByte",
     {kAddress, kCmd, kData8},
     Reads::nothing,
     [](const unsigned* v, Received&) { return KespSMBusWriteByte(as_int(v[0]), as_int(v[1]), as_int(v[2])); }},
    {'4',
     "KespSMBusReadByte",
     {kAddress, kCmd},
     Reads::byte,
     [](const unsigned* v, Received& r) { return KespSMBusReadByte(as_int(v[0]), as_int(v[1]), &r.byte); }},
    {'2',
     "KespSMBusWriteWord",
     {kAddress, kCmd, kData16},
     Reads::nothing,
     [](const unsigned* v, Received&) { return KespSMBusWriteWord(as_int(v[0]), as_int(v[1]), as_int(v[2])); }},
    {'5',
     "KespSMBusReadWord",
     {kAddress, kCmd},
     Reads::word,
     [](const unsigned* v, Received& r) { return KespSMBusReadWord(as_int(v[0]), as_int(v[1]), &r.word); }},
    {'H',
     "KespSMBusWriteToHost",
     {kHostCmd, kData16},
     Reads::nothing,
     [](const unsigned* v, Received&) { return KespSMBusWriteToHost(as_int(v[0]), as_int(v[1])); }},
    {'P',
     "KespSMBusProcessCall",
     {kAddress, kCmd, kData16},
     Reads::word,
     [](const unsigned* v, Received& r) {
         // v[2] is the word sent; the reply comes back in r.word, hence Reads::word in this row.
         return KespSMBusProcessCall(as_int(v[0]), as_int(v[1]), as_int(v[2]), &r.word);
     }},
};

// Returns a pointer into the constant table, or null when no row has the key, which sends the menu
// on to its switch.
const Transaction* find_transaction(int upper_key) {
    for (const Transaction& t : kTransactions)
        if (t.key == upper_key) return &t;
    return nullptr;
}

// Asks for every field before the call, so an abandoned entry causes no bus traffic. Key 5 with a0
// and 1 echoes "command: M 5 a0 1" and then prints "KespSMBusReadWord(DeviceAddr8=0xa0, cmd=0x01)
// result = 1" when it succeeds.
void run_transaction(const Transaction& t, char key) {
    std::vector<unsigned> values(t.fields.size());
    for (size_t n = 0; n < t.fields.size(); ++n)
        if (!ask_hex(t.fields[n].prompt, values[n])) return;
    echo_command(key, values);

    Received received;
    const bool result = t.call(values.data(), received);
    std::cout << t.name << "(";
    for (size_t n = 0; n < t.fields.size(); ++n)
        std::cout << (n ? ", " : "") << t.fields[n].label << "=0x" << Hex2{values[n]};
    std::cout << ") result = " << result;
    // A failed call prints no data, since received may still hold its initial zeros.
    if (result && t.reads == Reads::byte) print_received_byte(received.byte);
    if (result && t.reads == Reads::word) print_received_word(received.word);
    std::cout << std::endl;
    if (!result) report_board_not_answering();
}

// ---- the other items

void hunt_for_devices() {
    std::cout << "\nSearching... ";
    // Taken before the batch is built and run, so the time spent in the batch counts against the
    // limit.
    const uint32_t start = tick_count_ms();
    bool found = false;
    // Every address at once; an address the batch could not get an answer
    // for (the link failed) is asked again on its own, as the hunt always did.
    std::unique_ptr<KespBatch, void (*)(KespBatch*)> batch(KespBatchCreate(), KespBatchDestroy);
    // The order of queuing fixes each result's index: 0x02 is 0, 0xa0 is 79 and 0xFE is 126. The
    // loop below must walk the addresses in the same order.
    for (unsigned addr = 0x02; addr <= 0xFE; addr += 2) KespBatchSMBusQuick(batch.get(), static_cast<int>(addr));
    KespBatchRun(batch.get());
    unsigned index = 0;
    // addr has eight bits, so adding 2 to 0xFE wraps it to 0, and that ends the loop after the
    // last address.
    for (uint8_t addr = 0x02; addr != 0; addr += 2, ++index) {
        // With the limit at 5000 the hunt goes on at 5000 ms and stops at 5001. Devices already
        // found stay reported, and the closing lines are printed all the same.
        if (tick_count_ms() - start > device_hunt_limit_ms) {
            std::cout << "timeout!" << std::endl;
            break;
        }
        if (answered_in_batch(batch.get(), index, [addr] { return KespSMBusQuick(addr); })) {
            found = true;
            std::cout << "Found a device at 0x" << Hex2{addr} << "... " << std::endl;
        }
    }
    if (!found) std::cout << "Check SCL/SDA connection; no devices found." << std::endl;
    std::cout << "\nAddress search complete." << std::endl;
    // No device at all can also mean that the board itself is gone, so an empty hunt is handled
    // like a failed transaction.
    if (!found) report_board_not_answering();
}

void use_native_commands(bool native) {
    bKespUseNativeSMBusCommands = native;
    if (native)
        std::cout << "bKespUseNativeSMBusCommands = true; fast native commands" << std::endl;
    else
        std::cout << "bKespUseNativeSMBusCommands = false; slower portable commands" << std::endl;
}

void write_block(char key) {
    unsigned addr = 0, cmd = 0;
    int count = 0;
    if (!ask_hex(kAddress.prompt, addr) || !ask_hex(kCmd.prompt, cmd)) return;
    if (!ask_bounded_count(" number of data bytes to write(decimal, 0-256?):", count)) return;
    if (!ask_bytes(count, block_buf, kData8.prompt, nullptr)) return;

    std::vector<unsigned> values = {addr, cmd, static_cast<unsigned>(count)};
    // Appends just the bytes entered for this command; older content of block_buf beyond count is
    // not echoed.
    values.insert(values.end(), block_buf, block_buf + count);
    echo_command(key, values);

    const bool result = KespSMBusWriteBlock(as_int(addr), as_int(cmd), static_cast<unsigned>(count), block_buf);
    std::cout << "KespSMBusWriteBlock(DeviceAddr8=0x" << Hex2{addr} << ", cmd=0x" << Hex2{cmd} << ", count=" << count
              << ") result = " << result << std::endl;
    if (!result) report_board_not_answering();
}

void read_block(char key) {
    unsigned addr = 0, cmd = 0;
    if (!ask_hex(kAddress.prompt, addr) || !ask_hex(kCmd.prompt, cmd)) return;
    echo_command(key, {addr, cmd});

    uint8_t count_byte = 0;
    const bool result = KespSMBusReadBlock(as_int(addr), as_int(cmd), &count_byte, block_buf, kBufferSize);
    std::cout << "KespSMBusReadBlock(DeviceAddr8=0x" << Hex2{addr} << ", cmd=0x" << Hex2{cmd}
              << ") result = " << result;
    if (result) {
        // The raw count byte is printed, so a full block of 256 shows "count = 0" followed by 256
        // values.
        std::cout << ", count = " << int{count_byte};
        const int stored = count_byte == 0 ? kBufferSize : count_byte;  // a count byte of 0 means 256
        for (int n = 0; n < stored; ++n) std::cout << "  0x" << Hex{block_buf[n]};
    }
    std::cout << std::endl;
    if (!result) report_board_not_answering();
}

void i2c_write_and_read(char key) {
    unsigned addr = 0;
    int n_write = 0, n_read = 0;
    if (!ask_hex(kAddress.prompt, addr)) return;
    if (!ask_bounded_count("\nNumber of command bytes to write:", n_write)) return;
    if (!ask_bounded_count("\nNumber of command bytes to read:", n_read)) return;
    // One count may be zero, giving a pure read or a pure write. With both zero the item ends
    // before the echo and the bus call.
    if (n_write == 0 && n_read == 0) {
        std::cout << "\nNothing to do." << std::endl;
        return;
    }
    if (!ask_bytes(n_write, I2C_WriteBuf, "\n\tI2C_WriteBuf[", "] (hex):")) return;

    std::vector<unsigned> values = {addr, static_cast<unsigned>(n_write), static_cast<unsigned>(n_read)};
    values.insert(values.end(), I2C_WriteBuf, I2C_WriteBuf + n_write);
    echo_command(key, values);

    unsigned received_count = 0;
    const bool result =
        KespI2CWriteAndReadBytes(as_int(addr), static_cast<unsigned>(n_write), static_cast<unsigned>(n_read),
                                 I2C_WriteBuf, received_data, &received_count);
    std::cout << "KespI2CWriteAndReadBytes(I2C_nWrite=" << n_write << "...) returns " << result;
    if (result) {
        // The library reports how many bytes arrived; the second condition keeps the index inside
        // received_data whatever that number is.
        for (unsigned n = 0; n < received_count && n < kBufferSize; ++n)
            std::cout << "\n\treceived_data[" << n << "]: 0x" << Hex{received_data[n]} << " = "
                      << int{received_data[n]};
    } else {
        std::cout << "\nKespI2CWriteAndReadBytes failed.";
    }
    std::cout << std::endl;
    if (!result) report_board_not_answering();
}

void alert_response(char key) {
    echo_command(key, {});
    uint8_t responder = 0;
    const bool result = KespSMBusAlertResponse(&responder);
    std::cout << "KespSMBusAlertResponse() result = " << result;
    if (result) std::cout << ", DeviceAddrBuf8 = 0x" << Hex2{responder};
    std::cout << std::endl;
    if (!result) report_board_not_answering();
}

void print_menu() {
    std::cout << std::endl;
    std::cout << "   ?) Hunt for active devices" << std::endl;
    std::cout << "   @) SCL Speed" << std::endl;
    // Shows only the line that would change the present setting, and neither line when the library
    // has no native commands.
    if (bKespSupportsNativeSMBusCommands) {
        if (bKespUseNativeSMBusCommands)
            std::cout << "   -) set bKespUseNativeSMBusCommands = false, use slower portable commands" << std::endl;
        else
            std::cout << "   +) set bKespUseNativeSMBusCommands = true, use fast native commands" << std::endl;
    }
    std::cout << "   Q) KespSMBusQuick(addr) -> device present?" << std::endl;
    std::cout << "   S) KespSMBusSendByte(addr,cmd)" << std::endl;
    std::cout << "   R) KespSMBusReceiveByte(addr) -> byte" << std::endl;
    std::cout << "   1) KespSMBusWriteByte(addr,cmd,data8)" << std::endl;
    std::cout << "   4) KespSMBusReadByte(addr,cmd) -> data8" << std::endl;
    std::cout << "   2) KespSMBusWriteWord(addr,cmd,data16)" << std::endl;
    std::cout << "   5) KespSMBusReadWord(addr,cmd) -> data16" << std::endl;
    std::cout << "   H) KespSMBusWriteToHost(addr,data16)" << std::endl;
    std::cout << "   P) KespSMBusProcessCall(addr,cmd,data16) -> data16" << std::endl;
    std::cout << "   3) KespSMBusWriteBlock(addr,cmd,count,data...)" << std::endl;
    std::cout << "   6) KespSMBusReadBlock(addr,cmd) -> data..." << std::endl;
    std::cout << "   B) KespI2CWriteAndReadBytes(addr,data...) -> data..." << std::endl;
    std::cout << "   .) Exit this menu" << std::endl;
}

}  // namespace

// Handles one command per call and returns; showing the menu again is up to the caller. Lookups
// use the upper-cased key, while the items get the key as typed for their echo.
void menu_KespSMBus() {
    print_menu();
    const char key = read_key();
    // toupper is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast.
    const int upper = std::toupper(static_cast<unsigned char>(key));
    if (const Transaction* t = find_transaction(upper)) {
        run_transaction(*t, key);
        return;
    }
    switch (upper) {
    case '?': hunt_for_devices(); break;
    case '@': run_clock_speed_dialog(kSclDialog); break;
    case '-': use_native_commands(false); break;
    case '+': use_native_commands(true); break;
    case '3': write_block(key); break;
    case '6': read_block(key); break;
    case 'B': i2c_write_and_read(key); break;
    case 'A': alert_response(key); break;
    // The exit key and unknown keys both end here and return without a message.
    default: break;
    }
}
