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
    char i2c[32], spi[40];
    unsigned i2c_bus, spi_bus, spi_cs;
};

// Read once; the environment may change later without moving the devices.
const Paths& paths() {
    static const Paths p = [] {
        Paths q{};
        const char* bus = std::getenv("KESPRUN_I2C_BUS");
        const char* spi = std::getenv("KESPRUN_SPI");
        unsigned n = 0, b = 0, c = 0;
        if (bus) std::sscanf(bus, "%u", &n);
        if (spi) std::sscanf(spi, "%u.%u", &b, &c);
        q.i2c_bus = n;
        q.spi_bus = b;
        q.spi_cs = c;
        std::snprintf(q.i2c, sizeof q.i2c, "/dev/i2c-%u", n);
        std::snprintf(q.spi, sizeof q.spi, "/dev/spidev%u.%u", b, c);
        return q;
    }();
    return p;
}

bool is(const char* path, const char* served) {
    if (std::strcmp(path, served) == 0) return true;
    if (path[0] == '/') return false;
    char cwd[PATH_MAX];
    size_t len = std::strlen("/dev");
    if (!getcwd(cwd, sizeof cwd) || std::strncmp(cwd, "/dev", len) != 0 || (cwd[len] && cwd[len] != '/')) return false;
    char full[PATH_MAX + 2];
    std::snprintf(full, sizeof full, "%s/%s", cwd, path);
    return std::strcmp(full, served) == 0;
}

}  // namespace

Served served_kind(const char* path) {
    if (!path || !*path) return Served::none;
    const Paths& p = paths();
    if (is(path, p.i2c)) return Served::i2c;
    if (is(path, p.spi)) return Served::spi;
    return Served::none;
}

unsigned long served_device_number(Served kind) {
    const Paths& p = paths();
    if (kind == Served::i2c) return makedev(89, p.i2c_bus);
    return makedev(153, p.spi_bus * 16 + p.spi_cs);
}

}  // namespace kesprun
