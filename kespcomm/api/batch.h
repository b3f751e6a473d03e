// Batches: transactions queued, then packed into as few command strings as
// the board takes, each reply checked as the single call checks it.
// Internal to the library; the C API is in kespcomm.h.
#ifndef KESPCOMM_BATCH_H
#define KESPCOMM_BATCH_H

#include <cstdint>
#include <memory>
#include <vector>

#include "kespcomm.h"
#include "api/smbus_transaction.h"
#include "api/transfer.h"

struct KespBatch {
    enum class Kind : uint8_t { SMBus, Raw, Pin, P8Bus, I2C };
    // An I2C message list: the caller's messages (their buffers stay the
    // caller's), and at the run the layer's list and what goes out.
    struct I2CList {
        std::vector<KespI2CMessage> messages;
        transfer::Message list[transfer::kMaxMessages];
        std::vector<transfer::Step> steps;
        transfer::NativePlan plan;
    };
    struct Item {
        Kind kind = Kind::SMBus;
        smbus::Form form = smbus::Form::Quick;
        int addr8 = 0, cmd = 0, data = 0;  // SMBus; a pin write: addr8 the pin, data the level; P8Bus: addr8, data
        std::vector<uint8_t> command;      // a raw command string
        unsigned reply_len = 0;            // its reply's length
        std::vector<uint8_t> reply;        // its reply, after the run
        std::unique_ptr<I2CList> i2c;      // an I2C message list
        uint16_t value = 0;                // the byte or word received; a pin's new level
        int fault = -1;                    // -1: not run yet
    };
    std::vector<Item> items;
    bool stop_at_failure = false;
};

#endif
