#include "sim/d2xx_standin.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kespsim::standin {
namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
    Clock::time_point due;
    std::string bytes;
};

struct Device {
    std::unique_ptr<Board> board;
    bool has_board = true;
    bool plugged = true;
    bool open = false;
    bool stale = false;  // unplugged while open
    bool dtr_high = false;
    uint32_t read_timeout_ms = 0;
    std::deque<Chunk> rx;
    Clock::time_point busy_until{};

    explicit Device(const BoardSettings& settings) : board(std::make_unique<Board>(settings)) {}
    bool reset_held() const { return board->settings().reset_on_dtr_low ? !dtr_high : dtr_high; }
};

struct State {
    std::mutex mutex;
    bool initialised = false;
    std::vector<Device> devices;
};

// Never destroyed: a host may still close its device from its own static
// destructors at exit, after this library's would have run.
State& state() {
    static State& s = *new State;
    return s;
}

void make_default(State& s, const BoardSettings& settings) {
    s.devices.clear();
    s.devices.emplace_back(settings);
    s.initialised = true;
}

void resize(State& s, unsigned count) {
    BoardSettings settings = s.devices.empty() ? BoardSettings{} : s.devices[0].board->settings();
    while (s.devices.size() > count) s.devices.pop_back();
    while (s.devices.size() < count) s.devices.emplace_back(settings);
}

void apply_environment_locked(State& s) {
    BoardSettings settings;
    apply_board_environment(settings);
    make_default(s, settings);
    if (const char* count = std::getenv("KESPSIM_USB_DEVICES")) resize(s, static_cast<unsigned>(std::atoi(count)));
    if (const char* list = std::getenv("KESPSIM_USB_NO_BOARD")) {
        for (const char* p = list; *p;) {
            char* end;
            unsigned long index = std::strtoul(p, &end, 10);
            if (end == p) break;
            if (index < s.devices.size()) s.devices[index].has_board = false;
            p = *end == ',' ? end + 1 : end;
        }
    }
}

// Locks the state, reading the environment on first use.
std::unique_lock<std::mutex> lock_state() {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.initialised) apply_environment_locked(s);
    return lock;
}

void* handle_of(unsigned slot) { return reinterpret_cast<void*>(static_cast<uintptr_t>(slot) + 1); }

// The open device behind a handle, or null.
Device* device_of(void* handle) {
    auto value = reinterpret_cast<uintptr_t>(handle);
    auto& devices = state().devices;
    if (value == 0 || value > devices.size()) return nullptr;
    Device& d = devices[value - 1];
    return d.open ? &d : nullptr;
}

// Status for an I/O call on a handle, with the device in *out.
uint32_t usable(void* handle, Device*& out) {
    out = device_of(handle);
    if (!out) return kFtInvalidHandle;
    if (out->stale || !out->plugged) return kFtIoError;
    return kFtOk;
}

void queue_reply(Device& d, std::string bytes, bool delayed) {
    Clock::time_point now = Clock::now();
    uint32_t delay_us = delayed ? d.board->settings().reply_delay_us : 0;
    Clock::time_point due = now;
    if (delay_us) {
        due = std::max(now, d.busy_until) + std::chrono::microseconds(delay_us);
        d.busy_until = due;
    }
    d.rx.push_back({due, std::move(bytes)});
}

size_t available(const Device& d, Clock::time_point now) {
    size_t n = 0;
    for (const Chunk& c : d.rx) {
        if (c.due > now) break;
        n += c.bytes.size();
    }
    return n;
}

void drop_undue(Device& d) {
    Clock::time_point now = Clock::now();
    while (!d.rx.empty() && d.rx.back().due > now) d.rx.pop_back();
}

void set_dtr(Device& d, bool high) {
    bool was_held = d.reset_held();
    d.dtr_high = high;
    bool held = d.reset_held();
    if (!d.has_board || was_held == held) return;
    if (held) {
        d.board->hold_reset();
        drop_undue(d);  // a board in reset sends nothing more
    } else if (std::string banner = d.board->release_reset(); !banner.empty()) {
        queue_reply(d, std::move(banner), false);
    }
}

void copy_text(char* dest, const std::string& text) {
    if (!dest) return;
    size_t n = std::min<size_t>(text.size(), 64);
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

}  // namespace

void reset_to_defaults() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    make_default(s, BoardSettings{});
}

void apply_environment() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    apply_environment_locked(s);
}

void set_device_count(unsigned count) {
    auto lock = lock_state();
    resize(state(), count);
}

unsigned device_count() {
    auto lock = lock_state();
    return static_cast<unsigned>(state().devices.size());
}

Board& board(unsigned index) {
    auto lock = lock_state();
    return *state().devices.at(index).board;
}

void set_board_present(unsigned index, bool present) {
    auto lock = lock_state();
    state().devices.at(index).has_board = present;
}

void unplug(unsigned index) {
    auto lock = lock_state();
    Device& d = state().devices.at(index);
    d.plugged = false;
    if (d.open) d.stale = true;
    d.rx.clear();
}

void replug(unsigned index) {
    auto lock = lock_state();
    state().devices.at(index).plugged = true;
}

bool is_open(unsigned index) {
    auto lock = lock_state();
    return state().devices.at(index).open;
}

}  // namespace kespsim::standin

using namespace kespsim::standin;

extern "C" {

uint32_t FT_ListDevices(void* pArg1, void*, uint32_t Flags) {
    auto lock = lock_state();
    if (Flags != 0x80000000u) return kFtNotSupported;
    if (!pArg1) return kFtInvalidParameter;
    uint32_t count = 0;
    for (const auto& d : state().devices) count += d.plugged;
    *static_cast<uint32_t*>(pArg1) = count;
    return kFtOk;
}

uint32_t FT_Open(int deviceNumber, void** pHandle) {
    auto lock = lock_state();
    if (!pHandle) return kFtInvalidParameter;
    auto& devices = state().devices;
    int plugged_index = 0;
    for (unsigned slot = 0; slot < devices.size(); ++slot) {
        if (!devices[slot].plugged || plugged_index++ != deviceNumber) continue;
        Device& d = devices[slot];
        if (d.open) return kFtDeviceNotOpened;
        d.open = true;
        d.stale = false;
        d.rx.clear();
        d.read_timeout_ms = 0;
        set_dtr(d, false);
        *pHandle = handle_of(slot);
        return kFtOk;
    }
    return kFtDeviceNotFound;
}

uint32_t FT_GetDeviceInfo(void* h, uint32_t* lpftDevice, uint32_t* lpdwID, char* SerialNumber, char* Description,
                          void*) {
    auto lock = lock_state();
    Device* d;
    if (uint32_t status = usable(h, d)) return status;
    unsigned slot = static_cast<unsigned>(reinterpret_cast<uintptr_t>(h) - 1);
    if (lpftDevice) *lpftDevice = 0;          // FT-BM
    if (lpdwID) *lpdwID = 0x04036001u;        // vendor 0x0403, product 0x6001
    copy_text(SerialNumber, "KSIM" + std::to_string(1000 + slot));
    copy_text(Description, "Kesp simulated board");
    return kFtOk;
}

uint32_t FT_SetBaudRate(void* h, uint32_t BaudRate) {
    auto lock = lock_state();
    Device* d;
    if (uint32_t status = usable(h, d)) return status;
    if (BaudRate == 0 || BaudRate > 3000000) return kFtInvalidBaudRate;
    d->board->set_line_rate(BaudRate);
    return kFtOk;
}

uint32_t FT_SetDataCharacteristics(void* h, uint8_t WordLength, uint8_t StopBits, uint8_t Parity) {
    auto lock = lock_state();
    Device* d;
    if (uint32_t status = usable(h, d)) return status;
    bool valid = (WordLength == 7 || WordLength == 8) && (StopBits == 0 || StopBits == 2) && Parity <= 4;
    return valid ? kFtOk : kFtInvalidParameter;
}

uint32_t FT_SetFlowControl(void* h, uint16_t FlowControl, uint8_t, uint8_t) {
    auto lock = lock_state();
    Device* d;
    if (uint32_t status = usable(h, d)) return status;
    bool valid = FlowControl == 0 || FlowControl == 0x100 || FlowControl == 0x200 || FlowControl == 0x400;
    return valid ? kFtOk : kFtInvalidParameter;
}

uint32_t FT_SetTimeouts(void* h, uint32_t ReadTimeout, uint32_t) {
    auto lock = lock_state();
    Device* d;
    if (uint32_t status = usable(h, d)) return status;
    d->read_timeout_ms = ReadTimeout;
    return kFtOk;
}

uint32_t FT_Purge(void* h, uint32_t Mask) {
    auto lock = lock_state();
    Device* d;
    if (uint32_t status = usable(h, d)) return status;
    if (Mask & 1) {
        // Only what has arrived is purged; replies still on their way arrive later.
        Clock::time_point now = Clock::now();
        while (!d->rx.empty() && d->rx.front().due <= now) d->rx.pop_front();
    }
    return kFtOk;
}

uint32_t FT_SetDtr(void* h) {
    auto lock = lock_state();
    Device* d;
    if (uint32_t status = usable(h, d)) return status;
    set_dtr(*d, true);
    return kFtOk;
}

uint32_t FT_ClrDtr(void* h) {
    auto lock = lock_state();
    Device* d;
    if (uint32_t status = usable(h, d)) return status;
    set_dtr(*d, false);
    return kFtOk;
}

uint32_t FT_GetModemStatus(void* h, uint32_t* lpdwModemStatus) {
    auto lock = lock_state();
    Device* d;
    if (uint32_t status = usable(h, d)) return status;
    if (!lpdwModemStatus) return kFtInvalidParameter;
    *lpdwModemStatus = 0x30;  // CTS and DSR on
    return kFtOk;
}

uint32_t FT_Write(void* h, void* lpBuffer, uint32_t dwBytesToWrite, uint32_t* lpdwBytesWritten) {
    auto lock = lock_state();
    Device* d;
    if (uint32_t status = usable(h, d)) return status;
    if (!lpdwBytesWritten || (!lpBuffer && dwBytesToWrite)) return kFtInvalidParameter;
    if (d->has_board) {
        std::vector<std::string> replies;
        d->board->receive(lpBuffer, dwBytesToWrite, replies);
        for (std::string& r : replies) queue_reply(*d, std::move(r), true);
    }
    *lpdwBytesWritten = dwBytesToWrite;
    return kFtOk;
}

uint32_t FT_GetStatus(void* h, uint32_t* dwRxBytes, uint32_t* dwTxBytes, uint32_t* dwEventDWord) {
    auto lock = lock_state();
    Device* d;
    if (uint32_t status = usable(h, d)) return status;
    if (dwRxBytes) *dwRxBytes = static_cast<uint32_t>(available(*d, Clock::now()));
    if (dwTxBytes) *dwTxBytes = 0;
    if (dwEventDWord) *dwEventDWord = 0;
    return kFtOk;
}

uint32_t FT_Read(void* h, void* lpBuffer, uint32_t dwBytesToRead, uint32_t* lpdwBytesReturned) {
    auto lock = lock_state();
    Device* d;
    if (uint32_t status = usable(h, d)) return status;
    if (!lpdwBytesReturned || (!lpBuffer && dwBytesToRead)) return kFtInvalidParameter;
    auto* out = static_cast<char*>(lpBuffer);
    uint32_t got = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(d->read_timeout_ms);
    while (got < dwBytesToRead) {
        Clock::time_point now = Clock::now();
        if (!d->rx.empty() && d->rx.front().due <= now) {
            Chunk& c = d->rx.front();
            size_t n = std::min<size_t>(c.bytes.size(), dwBytesToRead - got);
            std::memcpy(out + got, c.bytes.data(), n);
            got += static_cast<uint32_t>(n);
            c.bytes.erase(0, n);
            if (c.bytes.empty()) d->rx.pop_front();
            continue;
        }
        if (d->rx.empty() || now >= deadline) break;
        // Only a delayed reply can still come: wait for it, within the time-out.
        Clock::time_point wake = std::min(d->rx.front().due, deadline);
        lock.unlock();
        std::this_thread::sleep_until(wake);
        lock.lock();
        if (usable(h, d) != kFtOk) break;
    }
    *lpdwBytesReturned = got;
    return kFtOk;
}

uint32_t FT_Close(void* h) {
    auto lock = lock_state();
    Device* d = device_of(h);
    if (!d) return kFtInvalidHandle;
    d->open = false;
    d->stale = false;
    d->rx.clear();
    return kFtOk;
}

}  // extern "C"
