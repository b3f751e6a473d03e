/*
 * Works out from the environment which device paths are served and by which board. The settings
 * are parsed once into one table that every lookup here reads, so path matches, bus numbers and
 * device numbers agree. A path is compared with each board's two entries in turn, and the
 * resulting kind and board index are what the device number is computed from.
 */
#include "served_paths.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kesprun {
namespace {

struct Paths {
    char i2c[kMaxBoards][32], spi[kMaxBoards][40];
    unsigned boards, i2c_bus, spi_bus, spi_cs;
};

// Read once; the environment may change later without moving the devices.
const Paths& paths() {
    static const Paths p = [] {
        Paths q{};
        const char* bus = std::getenv("KESPRUN_I2C_BUS");
        const char* spi = std::getenv("KESPRUN_SPI");
        const char* boards = std::getenv("KESPRUN_BOARDS");
        unsigned n = 0, b = 0, c = 0, count = 1;
        if (bus) std::sscanf(bus, "%u", &n);
        // A setting of "2" alone sets the bus to 2 and leaves chip select 0.
        if (spi) std::sscanf(spi, "%u.%u", &b, &c);
        if (boards) std::sscanf(boards, "%u", &count);
        // Keeps every index inside the arrays: 0 becomes 1, 40 becomes 16.
        q.boards = count < 1 ? 1 : count > kMaxBoards ? kMaxBoards : count;
        q.i2c_bus = n;
        q.spi_bus = b;
        q.spi_cs = c;
        for (unsigned i = 0; i < q.boards; ++i) {
            std::snprintf(q.i2c[i], sizeof q.i2c[i], "/dev/i2c-%u", n + i);
            std::snprintf(q.spi[i], sizeof q.spi[i], "/dev/spidev%u.%u", b + i, c);
        }
        return q;
    }();
    return p;
}

bool is(const char* path, const char* served) {
    if (std::strcmp(path, served) == 0) return true;
    if (path[0] == '/') return false;
    char cwd[PATH_MAX];
    size_t len = std::strlen("/dev");
    // The character after the prefix must end the name or be a slash, so /device is rejected while
    // /dev/shm passes and then fails the full comparison.
    if (!getcwd(cwd, sizeof cwd) || std::strncmp(cwd, "/dev", len) != 0 || (cwd[len] && cwd[len] != '/')) return false;
    char full[PATH_MAX + 2];
    std::snprintf(full, sizeof full, "%s/%s", cwd, path);
    return std::strcmp(full, served) == 0;
}

}  // namespace

Served served_kind(const char* path) {
    if (!path || !*path) return Served::none;
    const Paths& p = paths();
    for (unsigned board = 0; board < p.boards; ++board) {
        if (is(path, p.i2c[board])) return Served{ServedKind::i2c, board};
        if (is(path, p.spi[board])) return Served{ServedKind::spi, board};
    }
    return Served::none;
}

unsigned served_boards() { return paths().boards; }

unsigned served_i2c_bus(unsigned board) { return paths().i2c_bus + board; }

unsigned long served_device_number(Served kind) {
    const Paths& p = paths();
    if (kind == Served::i2c) return makedev(89, p.i2c_bus + kind.board);
    // Reached for every kind but i2c. Board 2 with setting 0.1 gives minor (0 + 2) * 16 + 1 = 33.
    return makedev(153, (p.spi_bus + kind.board) * 16 + p.spi_cs);
}

}  // namespace kesprun
