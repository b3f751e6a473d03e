#include "spi_dev.h"

#include <linux/ioctl.h>
#include <linux/spi/spidev.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include "board_session.h"
#include "kespcomm/kespcomm.h"
#include "user_memory.h"

namespace kesprun {
namespace {

constexpr size_t kBufSize = 4096;  // spidev's default bufsiz
constexpr uint32_t kSupportedMode = SPI_CPHA | SPI_CPOL | SPI_LSB_FIRST | SPI_NO_CS;
constexpr uint32_t kMultiLine = SPI_TX_DUAL | SPI_TX_QUAD | SPI_TX_OCTAL | SPI_RX_DUAL | SPI_RX_QUAD | SPI_RX_OCTAL;
constexpr uint32_t kModeMask = (1u << 17) - 1;  // the bits user space may set

// The device's settings, shared by every file open on it.
uint32_t mode = 0;
uint32_t speed_hz = 1000000;    // the clock of the device, as the board reported it
uint32_t board_hz = 1000000;    // the clock the board runs at now
bool cs_left_asserted = false;  // by a message whose last transfer had cs_change

// The board runs at hz (or the fastest clock it has below it) from now on.
bool set_clock(uint32_t hz) {
    if (hz == board_hz) return true;
    uint32_t actual = 0;
    if (!KespSpiSetClockHz(hz, &actual)) return false;
    board_hz = actual;
    return true;
}

// Takes a new mode and sets it on the board at once, so that it holds for
// every later user of the device, as the kernel's spi_setup does.
long set_mode(uint32_t wanted) {
    if (wanted & ~kModeMask) return -EINVAL;
    wanted &= ~kMultiLine;  // single data lines only; the kernel drops these the same way
    if (wanted & ~kSupportedMode) return -EINVAL;
    if (!KespSpiConfigCpolCpha((wanted & SPI_CPOL) ? 1 : 0, (wanted & SPI_CPHA) ? 1 : 0) ||
        !KespSpiConfigMSBFirst((wanted & SPI_LSB_FIRST) ? 0 : 1))
        return library_error();
    mode = wanted;
    return 0;
}

void chip_select(bool assert) {
    if (mode & SPI_NO_CS) return;
    if (assert)
        KespSpiCsAssert();
    else
        KespSpiCsNegate();
}

void delay_us(unsigned us) {
    if (us == 0) return;
    timespec t{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// A transfer of one message, its buffers already taken in.
struct Transfer {
    spi_ioc_transfer user;
    std::vector<uint8_t> tx, rx;
};

// Shifts one transfer through the board (the library splits it into what
// the board takes), chip select held.
bool shift(Transfer& t) {
    if (!set_clock(t.user.speed_hz ? t.user.speed_hz : speed_hz)) return false;
    return KespSpiTransferLong(static_cast<unsigned>(t.rx.size()), t.tx.data(), t.rx.data());
}

// Runs the transfers as one message: chip select asserted for the whole of
// it, released and asserted again after a transfer with cs_change, left
// asserted after the last transfer when that one has cs_change.
long run_message(std::vector<Transfer>& transfers) {
    if (!cs_left_asserted) chip_select(true);
    cs_left_asserted = false;
    long total = 0;
    bool ok = true;
    for (size_t i = 0; i < transfers.size() && ok; ++i) {
        Transfer& t = transfers[i];
        ok = shift(t);
        total += t.user.len;
        delay_us(t.user.delay_usecs);
        bool last = i + 1 == transfers.size();
        if (ok && t.user.cs_change && !last) {
            chip_select(false);
            chip_select(true);
        }
        if (ok && t.user.cs_change && last) cs_left_asserted = true;
    }
    long err = ok ? 0 : library_error();
    if (!cs_left_asserted) chip_select(false);
    set_clock(speed_hz);
    return ok ? total : err;
}

long take_transfer(const spi_ioc_transfer& u, Transfer& t, size_t& tx_total, size_t& rx_total) {
    if (u.bits_per_word != 0 && u.bits_per_word != 8) return -EINVAL;
    if (u.tx_nbits > 1 || u.rx_nbits > 1) return -EINVAL;
    if (u.len > INT_MAX) return -EMSGSIZE;
    if (u.rx_buf && (rx_total += u.len) > kBufSize) return -EMSGSIZE;
    if (u.tx_buf && (tx_total += u.len) > kBufSize) return -EMSGSIZE;
    if (!u.rx_buf && !u.tx_buf && u.len > kBufSize) return -EMSGSIZE;
    t.user = u;
    t.tx.assign(u.len, 0);
    t.rx.assign(u.len, 0);
    if (u.tx_buf && !copy_from_user(t.tx.data(), user_ptr(u.tx_buf), u.len)) return -EFAULT;
    return 0;
}

template <typename T>
long put(unsigned long arg, T value) {
    return copy_to_user(reinterpret_cast<void*>(arg), &value, sizeof value) ? 0 : -EFAULT;
}

template <typename T>
bool get(unsigned long arg, T& value) {
    return copy_from_user(&value, reinterpret_cast<void*>(arg), sizeof value);
}

}  // namespace

void SpiFile::opened() {
    uint32_t hz = 0;
    if (KespSpiGetClockHz(&hz)) speed_hz = board_hz = hz;
    mode = (mode & SPI_NO_CS) | (gSPI_cpha ? SPI_CPHA : 0) | (gSPI_cpol ? SPI_CPOL : 0) |
           (gSPI_msb_first ? 0 : SPI_LSB_FIRST);
}

long SpiFile::ioctl(unsigned long request, unsigned long arg) {
    if (_IOC_TYPE(request) != SPI_IOC_MAGIC) return -ENOTTY;
    uint8_t u8 = 0;
    uint32_t u32 = 0;
    switch (request) {
    case SPI_IOC_RD_MODE: return put<uint8_t>(arg, static_cast<uint8_t>(mode));
    case SPI_IOC_RD_MODE32: return put<uint32_t>(arg, mode);
    case SPI_IOC_RD_LSB_FIRST: return put<uint8_t>(arg, (mode & SPI_LSB_FIRST) ? 1 : 0);
    case SPI_IOC_RD_BITS_PER_WORD: return put<uint8_t>(arg, 8);
    case SPI_IOC_RD_MAX_SPEED_HZ: return put<uint32_t>(arg, speed_hz);
    case SPI_IOC_WR_MODE:
        if (!get(arg, u8)) return -EFAULT;
        return set_mode((mode & ~0xFFu) | u8);
    case SPI_IOC_WR_MODE32:
        if (!get(arg, u32)) return -EFAULT;
        return set_mode(u32);
    case SPI_IOC_WR_LSB_FIRST:
        if (!get(arg, u8)) return -EFAULT;
        return set_mode(u8 ? (mode | SPI_LSB_FIRST) : (mode & ~SPI_LSB_FIRST));
    case SPI_IOC_WR_BITS_PER_WORD:
        if (!get(arg, u8)) return -EFAULT;
        return u8 == 0 || u8 == 8 ? 0 : -EINVAL;
    case SPI_IOC_WR_MAX_SPEED_HZ:
        if (!get(arg, u32)) return -EFAULT;
        if (u32 == 0) return -EINVAL;
        if (!KespSpiSetClockHz(u32, &board_hz)) return library_error();
        speed_hz = board_hz;
        return 0;
    default: return message(request, arg);
    }
}

long SpiFile::message(unsigned long request, unsigned long arg) {
    if (_IOC_NR(request) != _IOC_NR(SPI_IOC_MESSAGE(0)) || _IOC_DIR(request) != _IOC_WRITE) return -ENOTTY;
    size_t bytes = _IOC_SIZE(request);
    if (bytes % sizeof(spi_ioc_transfer) != 0) return -EINVAL;
    size_t n = bytes / sizeof(spi_ioc_transfer);
    if (n == 0) return 0;
    std::vector<spi_ioc_transfer> user(n);
    if (!copy_from_user(user.data(), reinterpret_cast<void*>(arg), bytes)) return -EFAULT;
    std::vector<Transfer> transfers(n);
    size_t tx_total = 0, rx_total = 0;
    for (size_t i = 0; i < n; ++i)
        if (long err = take_transfer(user[i], transfers[i], tx_total, rx_total)) return err;
    long total = run_message(transfers);
    if (total < 0) return total;
    for (const Transfer& t : transfers)
        if (t.user.rx_buf && !copy_to_user(user_ptr(t.user.rx_buf), t.rx.data(), t.rx.size())) return -EFAULT;
    return total;
}

namespace {
// The one transfer of a plain read or write (zeros sent by a read).
std::vector<Transfer> single(size_t count) {
    std::vector<Transfer> t(1);
    t[0].user = spi_ioc_transfer{};
    t[0].user.len = static_cast<uint32_t>(count);
    t[0].tx.assign(count, 0);
    t[0].rx.assign(count, 0);
    return t;
}
}  // namespace

ssize_t SpiFile::read(void* buf, size_t count) {
    if (count > kBufSize) return -EMSGSIZE;
    std::vector<Transfer> t = single(count);
    long done = run_message(t);
    if (done < 0) return done;
    return copy_to_user(buf, t[0].rx.data(), count) ? done : -EFAULT;
}

ssize_t SpiFile::write(const void* buf, size_t count) {
    if (count > kBufSize) return -EMSGSIZE;
    std::vector<Transfer> t = single(count);
    if (!copy_from_user(t[0].tx.data(), buf, count)) return -EFAULT;
    return run_message(t);
}

}  // namespace kesprun
