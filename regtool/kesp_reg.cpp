// kesp-reg: a chip's registers by name, from its register map, through a
// Kesp board: dump, read, write (whole or by fields), watch the ADC channels.
// Uses only the library's public API; the map says what the values mean.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/platform/program.h"
#include "kespcomm/kespcomm.h"
#include "regtool/register_map.h"
#include "regtool/reg_output.h"

// Declared outside the unnamed namespace on purpose: inside it the name would have internal
// linkage and would not match a definition in another source file.
extern const char* const kesp_reg_default_map;  // the QV6204's map, built in

namespace {

using namespace kesp_regmap;

// Goes to standard output for --help, and to standard error after the message of a usage error.
const char* const kUsage =
    "Usage: kesp-reg [options] COMMAND [ARGS...]\n"
    "A chip's registers by name through a Kesp board, from the chip's register map\n"
    "(default: the QV6204's).\n"
    "\n"
    "Commands:\n"
    "  dump                   every readable register: code, raw value, fields, value\n"
    "                         in units, whether it equals its power-on value (one batch)\n"
    "  read NAME|CODE         one register\n"
    "  write NAME|CODE VALUE  write a value; or FIELD=VALUE ... (the other fields kept:\n"
    "                         write HCFG CkSel1=1)\n"
    "  watch                  convert the ADC channels and print each reading, until\n"
    "                         Ctrl-C\n"
    "\n"
    "Options:\n"
    "  --simulate        use the simulated board (the D2XX stand-in next to kesp-reg)\n"
    "  --board NAME      the board to use: usb:SERIAL, usb:#N, usb:, rfc2217://HOST:PORT\n"
    "                    or a serial device path (default: KESPCOMM_BOARD, else USB\n"
    "                    devices first, then the serial ports)\n"
    "  --map FILE        the chip's register map (default: the QV6204's)\n"
    "  --json            output as JSON (watch: one object per line)\n"
    "  --csv             output as CSV\n"
    "  --interval MS     watch: the time between readings (default 500)\n"
    "  --count N         watch: stop after N readings (default: until Ctrl-C)\n"
    "  --version         print kesp-reg's and the library's version and exit\n"
    "  --help            this text\n"
    "\n"
    "Environment:\n"
    "  KESPCOMM_BOARD         the board to use, as --board\n"
    "  KESPCOMM_SERIAL_PORTS  serial ports searched after the USB devices\n"
    "  KESPCOMM_D2XX_LIBRARY  the D2XX library (--simulate sets it)\n"
    "\n"
    "Examples:\n"
    "  kesp-reg --simulate dump\n"
    "  kesp-reg read TH1\n"
    "  kesp-reg write HCFG CkSel1=1\n"
    "  kesp-reg --csv --interval 100 watch > readings.csv\n";

// The defaults double as "not given": an empty board or map_file selects the fallback, and a count
// of 0 means no limit. command holds the command's name first, then its arguments.
struct Options {
    bool simulate = false;
    std::string board, map_file;
    Format format = Format::table;
    unsigned interval_ms = 500;
    unsigned long count = 0;
    std::vector<std::string> command;
};

// Returns the exit status 2, so callers can print the message and leave in one return statement.
// Failures of the board or chip mostly end with 1 instead.
int usage_error(const std::string& message) {
    std::cerr << "kesp-reg: " << message << "\n\n" << kUsage;
    return 2;
}

bool parse_number(const std::string& text, unsigned long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal, so "010" is 8. A
    // number too big for the type comes back as the largest value, which the callers' range checks
    // then refuse where they have one.
    value = std::strtoul(text.c_str(), &end, 0);
    // The end test refuses trailing characters as in "12x"; the sign test refuses "-1", which
    // strtoul() would wrap round to a huge positive number.
    return *end == '\0' && text[0] != '-';
}

// -1: go on; else the exit status.
int parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read it as an option. A missing or empty value gives false and leaves i alone.
        auto value_of = [&](std::string& value) {
            if (i + 1 >= argc || !*argv[i + 1]) return false;
            value = argv[++i];
            return true;
        };
        std::string value;
        unsigned long number = 0;
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--version") {
            std::cout << "kesp-reg " KESPREG_VERSION ", kespcomm library " << KespLibraryVersion() << std::endl;
            return 0;
        } else if (arg == "--simulate") {
            options.simulate = true;
        } else if (arg == "--json") {
            options.format = Format::json;
        } else if (arg == "--csv") {
            options.format = Format::csv;
        } else if (arg == "--board") {
            if (!value_of(options.board)) return usage_error("--board needs a board name");
        } else if (arg == "--map") {
            if (!value_of(options.map_file)) return usage_error("--map needs a file name");
        } else if (arg == "--interval") {
            // The limit is one hour in milliseconds. 0 is allowed and means no pause between
            // readings.
            if (!value_of(value) || !parse_number(value, number) || number > 3600000)
                return usage_error("--interval needs a time in ms");
            options.interval_ms = static_cast<unsigned>(number);
        } else if (arg == "--count") {
            // 0 is refused because Options uses it for "no limit".
            if (!value_of(value) || !parse_number(value, number) || number == 0)
                return usage_error("--count needs a number, 1 or more");
            options.count = number;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option " + arg);
        } else {
            // The first argument that is no option ends the option list, and all after it belongs
            // to the command. Options must therefore come first: in "dump --json" the --json is an
            // argument of dump, which main() refuses.
            options.command.assign(argv + i, argv + argc);
            break;
        }
    }
    if (options.command.empty()) return usage_error("a command is needed: dump, read, write or watch");
    return -1;
}

// Set by the signal handler and polled by the watch loops. It is atomic because the handler can
// run between any two instructions of those loops.
std::atomic<bool> interrupted{false};
extern "C" void on_interrupt(int) { interrupted = true; }

// ---- the chip on the bus -----------------------------------------------------

uint16_t swapped(uint16_t word) { return static_cast<uint16_t>((word & 0xFF) << 8 | word >> 8); }

// Talks to one chip at one 8-bit bus address and hides register width and byte order from the
// commands. It keeps a reference to the map, and the readings it returns point to the map's
// registers, so the map must outlive both.
class Chip {
public:
    Chip(const Map& map, uint8_t address8) : map_(map), address8_(address8) {}

    // Meant for readable registers; the callers check that first. raw is set only on success.
    bool read(const Register& reg, uint32_t& raw) const {
        if (reg.width == 8) {
            uint8_t byte = 0;
            if (!KespSMBusReadByte(address8_, reg.read, &byte)) return false;
            raw = byte;
            return true;
        }
        uint16_t word = 0;
        if (!KespSMBusReadWord(address8_, reg.read, &word)) return false;
        // SMBus sends the low byte of a word first. A register that sends its high byte first thus
        // arrives reversed: 0x1234 is received as 0x3412 and turned back here.
        raw = reg.big_endian ? swapped(word) : word;
        return true;
    }

    // The code is passed separately because a register can list several write codes, so the
    // register alone does not say which one to use.
    bool write(const Register& reg, uint8_t code, uint32_t value) const {
        if (reg.width == 8) return KespSMBusWriteByte(address8_, code, static_cast<int>(value));
        const uint16_t word = static_cast<uint16_t>(value);
        return KespSMBusWriteWord(address8_, code, reg.big_endian ? swapped(word) : word);
    }

    // Every readable register, read in one batch; ok false for those not read.
    std::vector<Reading> read_all() const {
        // The batch is released by KespBatchDestroy on every way out of the function.
        std::unique_ptr<KespBatch, void (*)(KespBatch*)> batch(KespBatchCreate(), KespBatchDestroy);
        std::vector<Reading> readings;
        // Runs parallel to readings: index[i] is the batch's number for the operation that fills
        // readings[i]. Both grow together, so skipped write-only registers leave no gap.
        std::vector<int> index;
        for (const Register& reg : map_.registers) {
            if (!reg.readable()) continue;
            readings.push_back({&reg, 0, false});
            index.push_back(reg.width == 8 ? KespBatchSMBusReadByte(batch.get(), address8_, reg.read)
                                           : KespBatchSMBusReadWord(batch.get(), address8_, reg.read));
        }
        // The operations queued above are carried out here; success is judged for each one below,
        // so one failed register does not spoil the others.
        KespBatchRun(batch.get());
        for (size_t i = 0; i < readings.size(); ++i) {
            uint16_t value = 0;
            // A negative index marks an operation that was not queued. Such a reading keeps ok
            // false, as does one without a result.
            if (index[i] < 0 || !KespBatchResult(batch.get(), static_cast<unsigned>(index[i]), &value)) continue;
            const Register& reg = *readings[i].reg;
            readings[i].raw = reg.width == 16 && reg.big_endian ? swapped(value) : value;
            readings[i].ok = true;
        }
        return readings;
    }

private:
    const Map& map_;
    uint8_t address8_;
};

// The first of the map's addresses that answers a quick command.
bool find_chip(const Map& map, uint8_t& address8) {
    // The map's order decides when several addresses would answer. address8 is left alone when
    // none does.
    for (uint8_t a : map.addresses_8bit)
        if (KespSMBusQuick(a)) {
            address8 = a;
            return true;
        }
    return false;
}

// ---- commands ------------------------------------------------------------------

const Register* register_named(const Map& map, const std::string& name_or_code) {
    // A name goes before a number, so a register whose name looks like a number is still found by
    // name.
    if (const Register* reg = map.find(name_or_code)) return reg;
    unsigned long code = 0;
    // The range is checked before the cast, so 0x100 is refused and not cut down to code 0.
    if (parse_number(name_or_code, code) && code <= 0xFF) return map.by_code(static_cast<unsigned>(code));
    return nullptr;
}

// Prints all the readings first, failed ones included, and only then reports a failure through the
// exit status.
int command_dump(const Chip& chip, const Output& out) {
    const std::vector<Reading> readings = chip.read_all();
    out.registers(readings);
    for (const Reading& r : readings)
        if (!r.ok) return 1;
    return 0;
}

int command_read(const Map& map, const Chip& chip, const Output& out, const std::vector<std::string>& args) {
    if (args.size() != 1) return usage_error("read takes one register: NAME or CODE");
    const Register* reg = register_named(map, args[0]);
    if (reg == nullptr) return usage_error(map.device + " has no register " + args[0]);
    if (!reg->readable()) {
        std::cerr << "kesp-reg: " << reg->name << " cannot be read (write-only)" << std::endl;
        return 1;
    }
    uint32_t raw = 0;
    const bool ok = chip.read(*reg, raw);
    const Reading reading{reg, raw, ok};
    // A failed read is printed too, marked as failed, so JSON and CSV readers still get a record.
    out.registers({reading});
    return reading.ok ? 0 : 1;
}

// VALUE, or FIELD=VALUE ... over what the register holds now.
bool value_to_write(const Register& reg, const Chip& chip, const std::vector<std::string>& args, uint32_t& value,
                    std::string& error) {
    unsigned long number = 0;
    // One argument without '=' is the whole register value and needs no read beforehand. Anything
    // else is taken as a list of fields.
    if (args.size() == 1 && args[0].find('=') == std::string::npos) {
        // The shift leaves something over when the number is too wide: for 8 bits, 256 >> 8 is 1
        // and refused, while 255 >> 8 is 0 and accepted.
        if (!parse_number(args[0], number) || number >> reg.width) {
            error = "a value for " + reg.name + " is a number from 0 to " + std::to_string((1ul << reg.width) - 1);
            return false;
        }
        value = static_cast<uint32_t>(number);
        return true;
    }
    // A write-only register cannot be read back, so its fields start from 0 and those not named
    // are written as 0.
    value = 0;
    if (reg.readable()) {
        if (!chip.read(reg, value)) {
            error = "reading " + reg.name + " (to keep its other fields) failed";
            return false;
        }
        // Keeps just the bits in value_mask, so other bits that were read are not written back.
        value &= reg.value_mask;
    }
    for (const std::string& arg : args) {
        const size_t eq = arg.find('=');
        // An argument without '=' among several gets no field and ends in the error below, so
        // "write NAME 1 2" is refused.
        const Field* field = eq == std::string::npos ? nullptr : reg.field(arg.substr(0, eq));
        if (field == nullptr) {
            error = reg.name + " has no field " + arg.substr(0, eq) + " (write NAME VALUE or FIELD=VALUE ...)";
            return false;
        }
        // The largest value the field can hold: mask 0x30 with shift 4 gives 3.
        const uint32_t top = field->mask >> field->shift;
        if (!parse_number(arg.substr(eq + 1), number) || number > top) {
            error = reg.name + "." + field->name + " takes 0 to " + std::to_string(top);
            return false;
        }
        // Clears the field and puts the new number in its place. With value 0x35, mask 0x30, shift
        // 4 and number 1 this is 0x05 | 0x10 = 0x15. A field given twice keeps the later value.
        value = (value & ~field->mask) | static_cast<uint32_t>(number) << field->shift;
    }
    return true;
}

int command_write(const Map& map, const Chip& chip, const Output& out, const std::vector<std::string>& args) {
    if (args.size() < 2) return usage_error("write takes a register and a value (or FIELD=VALUE ...)");
    const Register* reg = nullptr;
    uint8_t code = 0;
    // The map's own lookup gives both the register and the code to write. When it finds nothing,
    // the argument is tried as a code below.
    if (!map.write_target(args[0], reg, code)) {
        const Register* by_code = register_named(map, args[0]);
        unsigned long number = 0;
        if (by_code == nullptr || !parse_number(args[0], number))
            return usage_error(map.device + " has no register or write " + args[0] + " that can be written");
        reg = by_code;
        code = static_cast<uint8_t>(number);
        bool writes = false;
        // A code may lead to a register through its read side alone, so it must also be among the
        // register's write codes before anything is sent.
        for (const Write& w : reg->writes) writes = writes || w.code == code;
        if (!writes) return usage_error("code " + args[0] + " reads " + reg->name + "; it writes nothing");
    }
    uint32_t value = 0;
    std::string error;
    if (!value_to_write(*reg, chip, {args.begin() + 1, args.end()}, value, error)) return usage_error(error);
    const bool ok = chip.write(*reg, code, value);
    // Reported even when the write failed, with ok false, so the output shows what was attempted.
    out.written(*reg, code, value, ok);
    return ok ? 0 : 1;
}

// One conversion of every channel that has a start field, its results read
// from the FIFO; false when the bus failed or they did not all come.
bool convert_channels(const Map& map, const Chip& chip, const Register& fifo_reg, std::vector<ChannelReading>& out) {
    // The register must have a FIFO; command_watch picks one that does.
    const Fifo& fifo = *fifo_reg.fifo;
    const Register* start = map.find(fifo.start_register);
    uint32_t bits = 0;
    out.clear();
    for (const Channel& c : fifo.channels)
        if (const Field* f = start ? start->field(c.start) : nullptr; f && !c.start.empty()) {
            // The start bits are gathered so that a single write starts all the channels. Channels
            // without a known start field are left out and not waited for.
            bits |= f->mask;
            out.push_back({&c, 0, false});
        }
    if (start == nullptr || !chip.write(*start, start->writes.front().code, bits)) return false;
    size_t got = 0;
    // One second for all the channels together, on the steady clock, so that setting the system
    // time cannot stretch or shorten it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (got < out.size() && std::chrono::steady_clock::now() < deadline && !interrupted) {
        uint32_t word = 0;
        if (!chip.read(fifo_reg, word)) return false;
        const Channel* channel = fifo.channel(word);
        for (ChannelReading& r : out)
            if (r.channel == channel && !r.ok) {
                r.data = word & fifo.data_mask;
                r.ok = true;
                ++got;
            }
    }
    // False also after the deadline or Ctrl-C; command_watch looks at interrupted to tell them
    // apart.
    return got == out.size();
}

int command_watch(const Map& map, const Chip& chip, const Output& out, const Options& options) {
    const Register* fifo_reg = nullptr;
    // There is no break, so when several registers qualify the last one in the map is used.
    for (const Register& reg : map.registers)
        if (reg.fifo && reg.readable()) fifo_reg = &reg;
    if (fifo_reg == nullptr || map.find(fifo_reg->fifo->start_register) == nullptr) {
        std::cerr << "kesp-reg: the map of " << map.device << " has no FIFO with a start register to watch"
                  << std::endl;
        return 1;
    }
    // Installed for watch only; during the other commands Ctrl-C keeps its usual effect.
    std::signal(SIGINT, on_interrupt);
    const auto start = std::chrono::steady_clock::now();
    std::vector<ChannelReading> readings;
    bool header = true;
    for (unsigned long n = 0; !interrupted && (options.count == 0 || n < options.count); ++n) {
        if (n > 0) {
            // The pause counts from the end of the previous reading, so the time from row to row
            // is the interval plus the time of a conversion.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.interval_ms);
            // Sleeps in short steps, so that Ctrl-C takes effect soon even with a long interval.
            while (!interrupted && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (interrupted) break;
        }
        if (!convert_channels(map, chip, *fifo_reg, readings)) {
            // Ctrl-C during a conversion makes it fail too, but that is the normal end of watch
            // and gives status 0.
            if (interrupted) break;
            std::cerr << "kesp-reg: the conversion of the channels failed" << std::endl;
            return 1;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        out.channels(readings, seconds, header);
        header = false;
    }
    return 0;
}

bool connect(const Options& options) {
    std::string board = options.board;
    // --board wins over the environment. An empty variable counts as unset and leads to the search
    // over all boards.
    if (board.empty() && std::getenv("KESPCOMM_BOARD")) board = std::getenv("KESPCOMM_BOARD");
    const int connected = board.empty() ? KespBoardConnect() : KespBoardConnectByName(board.c_str());
    if (connected) return true;
    std::cerr << "kesp-reg: no board answered" << (board.empty() ? "" : " at " + board) << std::endl;
    // The first call asks for the size and the second fills the buffer. The extra byte leaves room
    // for the terminating zero, and the vector starts out zeroed.
    const unsigned size = KespBoardSearchReport(nullptr, 0);
    std::vector<char> report(size + 1);
    KespBoardSearchReport(report.data(), size + 1);
    std::cerr << report.data();
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int status = parse_options(argc, argv, options);
    if (status >= 0) return status;
    Map map;
    std::string error;
    // The map is loaded and the command's name checked before connecting, so mistakes in these are
    // reported without a board.
    const bool loaded = options.map_file.empty() ? load_text(kesp_reg_default_map, "qv6204.json", map, error)
                                                 : load_file(options.map_file, map, error);
    if (!loaded) {
        std::cerr << error << std::endl;
        return 2;
    }
    const std::string& command = options.command[0];
    const std::vector<std::string> args(options.command.begin() + 1, options.command.end());
    if (command != "dump" && command != "read" && command != "write" && command != "watch")
        return usage_error("unknown command " + command + " (dump, read, write, watch)");
    if ((command == "dump" || command == "watch") && !args.empty()) return usage_error(command + " takes no arguments");
    // Has to come before connect(), whose search for a board is what the variable is meant to
    // steer.
    if (options.simulate) set_environment("KESPCOMM_D2XX_LIBRARY", simulated_d2xx_path(argv[0]).c_str());
    if (!connect(options)) return 1;
    uint8_t address8 = 0;
    // From here on a board is connected, so each return below is preceded by
    // KespBoardDisconnect().
    if (!find_chip(map, address8)) {
        std::cerr << "kesp-reg: " << map.device << " does not answer at any of its addresses" << std::endl;
        KespBoardDisconnect();
        return 1;
    }
    const Chip chip(map, address8);
    const Output out(map, address8, options.format, std::cout);
    int result = 0;
    // The name was checked above, so exactly one of these runs. The commands return a status and
    // do not exit, which lets the disconnect below take place.
    if (command == "dump") result = command_dump(chip, out);
    if (command == "read") result = command_read(map, chip, out, args);
    if (command == "write") result = command_write(map, chip, out, args);
    if (command == "watch") result = command_watch(map, chip, out, options);
    KespBoardDisconnect();
    return result;
}
