// Which device paths the preloaded library serves, from the settings kesp-run
// passes in the environment: KESPRUN_I2C_BUS (default 0) gives /dev/i2c-N
// and KESPRUN_SPI "B.C" (default 0.0) gives /dev/spidevB.C for the first
// board; with KESPRUN_BOARDS boards (default 1), board i has /dev/i2c-(N+i)
// and /dev/spidev(B+i).C.
#ifndef KESPRUN_SERVED_PATHS_H
#define KESPRUN_SERVED_PATHS_H

namespace kesprun {

enum class ServedKind { none, i2c, spi };

// A served file's kind and the board that serves it. Compared, only the kinds count.
struct Served {
    ServedKind kind = ServedKind::none;
    unsigned board = 0;
    static const Served none, i2c, spi;
    bool operator==(const Served& other) const { return kind == other.kind; }
    bool operator!=(const Served& other) const { return kind != other.kind; }
};
inline constexpr Served Served::none{ServedKind::none, 0};
inline constexpr Served Served::i2c{ServedKind::i2c, 0};
inline constexpr Served Served::spi{ServedKind::spi, 0};

// What path (as given to open) names; relative paths are taken from the
// current directory. Paths are compared as written, without following links.
Served served_kind(const char* path);

// The number of boards served (KESPRUN_BOARDS, 1 to kMaxBoards).
unsigned served_boards();
constexpr unsigned kMaxBoards = 16;
// The I2C bus number of board `board`.
unsigned served_i2c_bus(unsigned board);

// The device number stat shows for a served file: the kernel's i2c-dev
// major 89 with the bus number, spidev major 153 with bus * 16 + chip select.
unsigned long served_device_number(Served kind);

}  // namespace kesprun

#endif
