#include "sim/d2xx_standin.h"
#include "sim/host_event.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/board_line.h"

namespace kespsim::standin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kPacketBytes = 62;  // data bytes of one USB packet from the chip
constexpr uint8_t kDefaultLatencyMs = 16;

void seed_identity(Board& board, unsigned slot) {
    const std::string serial = serial_number(slot);
    const unsigned digits = 1000 + slot;
    board.generic_device().set_stored(kSerialWordCommand,
                                      {static_cast<uint8_t>(digits), static_cast<uint8_t>(digits >> 8)});
    std::vector<uint8_t> block{static_cast<uint8_t>(serial.size())};
    block.insert(block.end(), serial.begin(), serial.end());
    board.generic_device().set_stored(kSerialBlockCommand, block);
}

struct Device {
    std::unique_ptr<Board> board;
    bool has_board = true;
    bool plugged = true;
    bool open = false;
    bool stale = false;  // unplugged while open
    bool dtr_high = false;
    uint32_t read_timeout_ms = 0;
    long write_room = -1;  // set_write_room
    BoardLine line;        // the board's bytes on their way to the chip, and waiting in it
    std::string rx;        // handed to the host: what FT_GetStatus counts and FT_Read takes
    std::deque<Delivery> log;
    // The chip's receive path (setting usb_packets).
    uint8_t latency_ms = kDefaultLatencyMs;
    bool event_char_on = false;
    uint8_t event_char = 0;
    // Event notification: the host's condition, signalled when bytes are handed over.
    void* event = nullptr;  // signalled with signal_host_event
    uint64_t handed_total = 0, signalled_total = 0;
    uint64_t reported_total = 0;  // handed_total when FT_GetStatus last reported the event
    bool lose_wakeup = false;     // lose_next_wakeup

    Device(const BoardSettings& settings, unsigned slot) : board(std::make_unique<Board>(settings)) {
        seed_identity(*board, slot);
    }
    bool reset_held() const { return board->settings().reset_on_dtr_low ? !dtr_high : dtr_high; }
};

struct State {
    std::mutex mutex;
    bool initialised = false;
    std::vector<Device> devices;
    // The thread that signals event notifications, started on first use.
    bool notifier_running = false;
    std::condition_variable notifier_wake;
    // While the notifier signals hosts' conditions without the lock, a host's
    // handle must not be let go: FT_Close and FT_SetEventNotification wait.
    bool signalling = false;
    std::condition_variable signalling_done;
    // KESPSIM_USB_UNPLUGGED_FILE: device 0 is unplugged while this file exists.
    std::string unplugged_file;
    bool unplugged_by_file = false;
};

// Never destroyed: a host may still close its device from its own static
// destructors at exit, after this library's would have run.
State& state() {
    static State& s = *new State;
    return s;
}

void make_default(State& s, const BoardSettings& settings) {
    s.devices.clear();
    s.devices.emplace_back(settings, 0);
    s.initialised = true;
}

void resize(State& s, unsigned count) {
    BoardSettings settings = s.devices.empty() ? BoardSettings{} : s.devices[0].board->settings();
    while (s.devices.size() > count) s.devices.pop_back();
    while (s.devices.size() < count) s.devices.emplace_back(settings, static_cast<unsigned>(s.devices.size()));
}

void apply_environment_locked(State& s) {
    BoardSettings settings;
    apply_board_environment(settings);
    make_default(s, settings);
    if (const char* count = std::getenv("KESPSIM_USB_DEVICES")) resize(s, static_cast<unsigned>(std::atoi(count)));
    if (const char* file = std::getenv("KESPSIM_USB_UNPLUGGED_FILE")) s.unplugged_file = file;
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

void unplug_locked(Device& d) {
    d.plugged = false;
    if (d.open) d.stale = true;
    d.line.clear();
    d.rx.clear();
}

void replug_locked(Device& d) {
    d.plugged = true;
    d.latency_ms = kDefaultLatencyMs;  // the chip starts afresh
    d.event_char_on = false;
}

// Device 0 follows the unplugged file, if one is named (another process can
// so unplug a device of this one).
void follow_unplugged_file(State& s) {
    if (s.unplugged_file.empty() || s.devices.empty()) return;
    std::error_code error;
    const bool unplugged = std::filesystem::exists(s.unplugged_file, error);
    if (unplugged == s.unplugged_by_file) return;
    s.unplugged_by_file = unplugged;
    if (unplugged)
        unplug_locked(s.devices[0]);
    else
        replug_locked(s.devices[0]);
}

// Locks the state, reading the environment on first use.
std::unique_lock<std::mutex> lock_state() {
    State& s = state();
    if (process_ending()) return {};  // the lock's holder may be gone; nobody else runs
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.initialised) apply_environment_locked(s);
    follow_unplugged_file(s);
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

using std::chrono::milliseconds;

// The first 1 ms USB frame after t.
Clock::time_point frame_after(Clock::time_point t) {
    auto ms = std::chrono::duration_cast<milliseconds>(t.time_since_epoch());
    return Clock::time_point(ms + milliseconds(1));
}

// The frame at which the chip next hands bytes to the host: the frame after
// its latency timer runs out since the first byte waiting, after the event
// character, or after a packet's worth has gathered. max() when nothing waits.
Clock::time_point next_packet_frame(const Device& d) {
    const auto& arrivals = d.line.arrivals();
    if (arrivals.empty()) return Clock::time_point::max();
    Clock::time_point frame = frame_after(arrivals.front().at + milliseconds(d.latency_ms));
    size_t count = 0;
    for (const BoardLine::Arrival& a : arrivals) {
        if (a.at >= frame) break;
        count += a.bytes.size();
        bool event = d.event_char_on && a.bytes.find(static_cast<char>(d.event_char)) != std::string::npos;
        if (event || count >= kPacketBytes) return frame_after(a.at);
    }
    return frame;
}

// Hands what the chip sends at `frame` to the host, in packets.
void hand_packets(Device& d, Clock::time_point frame) {
    const auto& arrivals = d.line.arrivals();
    size_t waiting = 0;
    bool event = false;
    for (const BoardLine::Arrival& a : arrivals) {
        if (a.at >= frame) break;
        waiting += a.bytes.size();
        event = event || (d.event_char_on && a.bytes.find(static_cast<char>(d.event_char)) != std::string::npos);
    }
    bool timer_out = !arrivals.empty() && frame_after(arrivals.front().at + milliseconds(d.latency_ms)) <= frame;
    size_t count = event || timer_out ? waiting : waiting - waiting % kPacketBytes;
    while (count > 0) {
        size_t n = std::min(count, kPacketBytes);
        d.line.take_first(n, d.rx);
        BoardLine::record(d.log, frame, n);
        d.handed_total += n;
        count -= n;
    }
}

// Brings the host's receive queue up to `now`.
void advance(Device& d, Clock::time_point now) {
    if (!d.board->settings().usb_packets) {
        size_t before = d.rx.size();
        d.line.take_arrived(now, d.rx, &d.log);
        d.handed_total += d.rx.size() - before;
        return;
    }
    for (Clock::time_point frame; (frame = next_packet_frame(d)) <= now;) hand_packets(d, frame);
}

// When bytes next reach the host's receive queue; max() when none are coming.
Clock::time_point next_handover(const Device& d) {
    return d.board->settings().usb_packets ? next_packet_frame(d) : d.line.next_arrival();
}

constexpr auto kNotifierSpin = std::chrono::microseconds(100);

// Signals the host's condition for every device that has handed over bytes
// since the last signal; sleeps until the next handover. Never ends.
void notifier(State& s) {
    precise_wakeups_for_this_thread();
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        const Clock::time_point now = Clock::now();
        Clock::time_point wake = Clock::time_point::max();
        std::vector<void*> due;
        for (Device& d : s.devices) {
            if (!d.event || !d.open || d.stale) continue;
            advance(d, now);
            if (d.handed_total != d.signalled_total) {
                d.signalled_total = d.handed_total;
                due.push_back(d.event);
            }
            wake = std::min(wake, next_handover(d));
        }
        if (!due.empty()) {
            // Not under the state lock: the host may hold its mutex while it calls in.
            s.signalling = true;
            lock.unlock();
            for (void* e : due) signal_host_event(e);
            lock.lock();
            s.signalling = false;
            s.signalling_done.notify_all();
            continue;
        }
        if (wake == Clock::time_point::max()) {
            s.notifier_wake.wait(lock);
        } else if (wake - Clock::now() > kNotifierSpin) {
            s.notifier_wake.wait_until(lock, wake - kNotifierSpin);
        } else {
            // The last stretch spins, so that the host hears of the bytes when
            // they arrive and not a thread wake-up later.
            lock.unlock();
            while (Clock::now() < wake) std::this_thread::yield();
            lock.lock();
        }
    }
}

// Returns once the notifier holds no host's handle.
void wait_for_signalling(State& s, std::unique_lock<std::mutex>& lock) {
    if (process_ending()) return;
    s.signalling_done.wait(lock, [&s] { return !s.signalling; });
}

// Something changed that the notifier must see (bytes on their way, a handle).
void wake_notifier(State& s) {
    if (s.notifier_running) s.notifier_wake.notify_one();
}

void set_dtr(Device& d, bool high) {
    bool was_held = d.reset_held();
    d.dtr_high = high;
    bool held = d.reset_held();
    if (!d.has_board || was_held == held) return;
    if (held) {
        d.board->hold_reset();
        d.line.drop_unarrived(Clock::now());  // a board in reset sends nothing more
    } else if (std::string banner = d.board->release_reset(); !banner.empty()) {
        d.line.send(*d.board, banner, Clock::now());
        wake_notifier(state());
    }
}

void copy_text(char* dest, const std::string& text) {
    if (!dest) return;
    size_t n = std::min<size_t>(text.size(), 64);
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

// Opens device slot `slot` (plugged) for FT_Open and FT_OpenEx; the state is locked.
uint32_t open_slot(unsigned slot, void** pHandle) {
    Device& d = state().devices[slot];
    if (d.open) return kFtDeviceNotOpened;
    d.open = true;
    d.stale = false;
    d.line.clear();
    d.rx.clear();
    d.log.clear();
    d.read_timeout_ms = 0;
    set_dtr(d, false);
    *pHandle = handle_of(slot);
    return kFtOk;
}

}  // namespace

std::string serial_number(unsigned slot) { return "KSIM" + std::to_string(1000 + slot); }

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

void lose_next_wakeup(unsigned index) {
    auto lock = lock_state();
    state().devices.at(index).lose_wakeup = true;
}

void set_write_room(unsigned index, long bytes) {
    auto lock = lock_state();
    state().devices.at(index).write_room = bytes;
}

void unplug(unsigned index) {
    auto lock = lock_state();
    unplug_locked(state().devices.at(index));
}

void replug(unsigned index) {
    auto lock = lock_state();
    replug_locked(state().devices.at(index));
}

ChipState chip_state(unsigned index) {
    auto lock = lock_state();
    const Device& d = state().devices.at(index);
    return {d.latency_ms, d.event_char_on, d.event_char, d.event != nullptr};
}

std::vector<Delivery> take_deliveries(unsigned index) {
    auto lock = lock_state();
    Device& d = state().devices.at(index);
    advance(d, Clock::now());
    std::vector<Delivery> v(d.log.begin(), d.log.end());
    d.log.clear();
    return v;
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
    for (unsigned slot = 0; slot < devices.size(); ++slot)
        if (devices[slot].plugged && plugged_index++ == deviceNumber) return open_slot(slot, pHandle);
    return kFtDeviceNotFound;
}

uint32_t FT_OpenEx(void* pArg1, uint32_t Flags, void** pHandle) {
    auto lock = lock_state();
    if (!pHandle || !pArg1) return kFtInvalidParameter;
    if (Flags != kFtOpenBySerialNumber) return kFtNotSupported;
    const std::string wanted = static_cast<const char*>(pArg1);
    auto& devices = state().devices;
    for (unsigned slot = 0; slot < devices.size(); ++slot)
        if (devices[slot].plugged && serial_number(slot) == wanted) return open_slot(slot, pHandle);
    return kFtDeviceNotFound;
}

uint32_t FT_GetDeviceInfo(void* h, uint32_t* lpftDevice, uint32_t* lpdwID, char* SerialNumber, char* Description,
                          void*) {
    auto lock = lock_state();
    Device* d;
    if (uint32_t status = usable(h, d)) return status;
    unsigned slot = static_cast<unsigned>(reinterpret_cast<uintptr_t>(h) - 1);
    if (lpftDevice) *lpftDevice = 0;    // FT-BM
    if (lpdwID) *lpdwID = 0x04036001u;  // vendor 0x0403, product 0x6001
    copy_text(SerialNumber, serial_number(slot));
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
        // What has reached the chip or the host goes; bytes still on the wire arrive later.
        Clock::time_point now = Clock::now();
        advance(*d, now);
        d->rx.clear();
        d->line.drop_arrived(now);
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
    if (d->write_room >= 0) {
        dwBytesToWrite = static_cast<uint32_t>(std::min<long>(d->write_room, dwBytesToWrite));
        d->write_room -= dwBytesToWrite;
    }
    if (d->has_board && dwBytesToWrite > 0) {
        d->line.from_host(*d->board, lpBuffer, dwBytesToWrite, Clock::now());
        wake_notifier(state());
    }
    *lpdwBytesWritten = dwBytesToWrite;
    return kFtOk;
}

uint32_t FT_GetStatus(void* h, uint32_t* dwRxBytes, uint32_t* dwTxBytes, uint32_t* dwEventDWord) {
    auto lock = lock_state();
    Device* d;
    if (uint32_t status = usable(h, d)) return status;
    advance(*d, Clock::now());
    if (dwRxBytes) *dwRxBytes = static_cast<uint32_t>(d->rx.size());
    if (dwTxBytes) *dwTxBytes = 0;
    if (d->lose_wakeup && d->rx.empty() && d->event && d->line.pending_bytes() > 0) {
        d->lose_wakeup = false;
        advance(*d, Clock::now() + std::chrono::seconds(10));
        d->signalled_total = d->handed_total;
        signal_host_event(d->event);  // the host is still in this call: nobody waits yet
    }
    if (dwEventDWord) {
        // Bytes received since the last report, when notification asks for them.
        *dwEventDWord = d->event && d->handed_total != d->reported_total ? kFtEventRxChar : 0;
        d->reported_total = d->handed_total;
    }
    return kFtOk;
}

uint32_t FT_Read(void* h, void* lpBuffer, uint32_t dwBytesToRead, uint32_t* lpdwBytesReturned) {
    auto lock = lock_state();
    Device* d;
    if (uint32_t status = usable(h, d)) return status;
    if (!lpdwBytesReturned || (!lpBuffer && dwBytesToRead)) return kFtInvalidParameter;
    auto* out = static_cast<char*>(lpBuffer);
    uint32_t got = 0;
    const Clock::time_point deadline = Clock::now() + milliseconds(d->read_timeout_ms);
    for (;;) {
        Clock::time_point now = Clock::now();
        advance(*d, now);
        size_t n = std::min<size_t>(d->rx.size(), dwBytesToRead - got);
        if (n) std::memcpy(out + got, d->rx.data(), n);
        d->rx.erase(0, n);
        got += static_cast<uint32_t>(n);
        if (got == dwBytesToRead || d->line.empty() || now >= deadline) break;
        // Only bytes still on their way can come: wait for them, within the time-out.
        Clock::time_point wake = std::min(next_handover(*d), deadline);
        if (!lock.owns_lock()) break;  // the process is ending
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
    if (d->event) {
        wait_for_signalling(state(), lock);
        if (!(d = device_of(h))) return kFtInvalidHandle;
    }
    d->open = false;
    d->stale = false;
    d->line.clear();
    d->rx.clear();
    d->event = nullptr;
    return kFtOk;
}

uint32_t FT_SetLatencyTimer(void* h, uint8_t ucTimer) {
    auto lock = lock_state();
    Device* d;
    if (uint32_t status = usable(h, d)) return status;
    if (ucTimer < 2) return kFtInvalidParameter;
    advance(*d, Clock::now());  // bytes due under the old timer are handed over first
    d->latency_ms = ucTimer;
    wake_notifier(state());
    return kFtOk;
}

uint32_t FT_GetLatencyTimer(void* h, uint8_t* pucTimer) {
    auto lock = lock_state();
    Device* d;
    if (uint32_t status = usable(h, d)) return status;
    if (!pucTimer) return kFtInvalidParameter;
    *pucTimer = d->latency_ms;
    return kFtOk;
}

uint32_t FT_SetChars(void* h, uint8_t EventChar, uint8_t EventCharEnabled, uint8_t, uint8_t) {
    auto lock = lock_state();
    Device* d;
    if (uint32_t status = usable(h, d)) return status;
    advance(*d, Clock::now());
    d->event_char = EventChar;
    d->event_char_on = EventCharEnabled != 0;
    wake_notifier(state());
    return kFtOk;
}

uint32_t FT_SetEventNotification(void* h, uint32_t Mask, void* Param) {
    auto lock = lock_state();
    Device* d;
    if (uint32_t status = usable(h, d)) return status;
    if (Mask != 0 && !Param) return kFtInvalidParameter;
    State& s = state();
    advance(*d, Clock::now());
    if (d->event) wait_for_signalling(s, lock);
    if (usable(h, d) != kFtOk) return kFtIoError;
    d->event = (Mask & kFtEventRxChar) ? Param : nullptr;
    d->signalled_total = d->reported_total = d->handed_total;  // bytes already there are not news
    if (d->event && !s.notifier_running) {
        s.notifier_running = true;
        std::thread([&s] { notifier(s); }).detach();
    }
    wake_notifier(s);
    return kFtOk;
}

}  // extern "C"
