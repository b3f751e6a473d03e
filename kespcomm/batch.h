// Batches: transactions queued, then packed into as few command strings as
// the board takes, each reply checked as the single call checks it.
// Internal to the library; the C API is in kespcomm.h.
#ifndef KESPCOMM_BATCH_H
#define KESPCOMM_BATCH_H

#include <cstdint>
#include <vector>

#include "smbus_transaction.h"

struct KespBatch {
    struct Item {
        smbus::Form form;
        int addr8, cmd, data;
        uint16_t value = 0;  // the byte or word received
        int fault = -1;      // -1: not run yet
    };
    std::vector<Item> items;
    bool stop_at_failure = false;
};

namespace batch {
// The longest reply a string may have: the link's reply buffer.
constexpr unsigned kMaxReplyBytes = 199;
}  // namespace batch

#endif
