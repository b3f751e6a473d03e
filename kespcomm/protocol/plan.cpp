#include "protocol/plan.h"

#include "protocol/commands.h"
#include "protocol/reply_shape.h"

namespace protocol {

namespace {

Plan fixed(std::vector<uint8_t> command, unsigned reply_len, std::function<int(const uint8_t*)> judge) {
    Plan p;
    p.command = std::move(command);
    p.reply_len = reply_len;
    p.judge = std::move(judge);
    return p;
}

// A command answered with one datum and its status byte.
Plan datum_and_status(uint8_t code, uint8_t operand, uint8_t* datum) {
    const uint8_t ok = uint8_t(code + 0x10);
    return fixed({code, operand}, 2, [datum, ok](const uint8_t* reply) {
        if (reply[1] != ok) return int(KESP_FAULT_BAD_STATUS);
        if (datum) *datum = reply[0];
        return int(KESP_FAULT_NONE);
    });
}

}  // namespace

Plan pin_write(int pin, int level, uint16_t* level_out) {
    return fixed({uint8_t(kPinWriteCode | (pin & 0x0F)), uint8_t(level)}, 1, [level_out](const uint8_t* reply) {
        if (level_out) *level_out = reply[0];
        return int(KESP_FAULT_NONE);
    });
}

Plan pin_read(int pin, int* level) {
    Plan p = fixed({uint8_t(kPinReadCode | (pin & 0x0F)), 0x00}, 1, [level](const uint8_t* reply) {
        *level = reply[0] != 0 ? 1 : 0;
        return int(KESP_FAULT_NONE);
    });
    p.needs_frame = true;
    p.repeatable = true;
    return p;
}

Plan p8_configure(uint8_t config) { return fixed({kP8BusConfigureCode, config}, 1, nullptr); }

Plan p8_write(uint8_t addr, uint8_t data) {
    return fixed({kP8BusWriteCode, addr, data}, 1, [](const uint8_t* reply) {
        return reply[0] == kP8BusWriteOk ? int(KESP_FAULT_NONE) : int(KESP_FAULT_BAD_STATUS);
    });
}

// Not repeatable: the read strobe reaches the device on the bus, which may
// change with it (a FIFO).
Plan p8_read(uint8_t addr, uint8_t* data) {
    Plan p = fixed({kP8BusReadCode, addr}, 1, [data](const uint8_t* reply) {
        *data = reply[0];
        return int(KESP_FAULT_NONE);
    });
    p.needs_frame = true;
    return p;
}

Plan spi_byte(uint8_t mosi, uint8_t* miso) { return datum_and_status(kSpiByteCode, mosi, miso); }
Plan spi_config(uint8_t operand, uint8_t* config) { return datum_and_status(kSpiConfigCode, operand, config); }
Plan clock(uint8_t code, uint8_t operand, uint8_t* descriptor) { return datum_and_status(code, operand, descriptor); }

Plan scl_query(uint8_t* descriptor) {
    return fixed({kI2CSclClockCode, kQueryOnly}, 2, [descriptor](const uint8_t* reply) {
        // Descriptors have bit 7 clear (it is the query's operand).
        if (reply[1] != kI2CSclClockOk || (reply[0] & kQueryOnly) != 0) return int(KESP_FAULT_BAD_STATUS);
        if (descriptor) *descriptor = reply[0];
        return int(KESP_FAULT_NONE);
    });
}

Plan capability_query(uint16_t* mask) {
    return fixed({kNativeCode, kQuerySub}, kQueryReplyBytes, [mask](const uint8_t* reply) {
        if (reply[2] != kNativeOk) return int(KESP_FAULT_BAD_STATUS);
        if (mask) *mask = uint16_t((reply[1] << 8) | reply[0]);
        return int(KESP_FAULT_NONE);
    });
}

Plan i2c_steps(std::vector<Step> steps) {
    Plan p;
    p.command.resize(2 * steps.size());
    encode(steps.data(), unsigned(steps.size()), p.command.data());
    p.reply_len = reply_length(steps.data(), unsigned(steps.size()));
    const unsigned reply_len = p.reply_len;
    p.judge = [steps = std::move(steps), reply_len](const uint8_t* reply) {
        return parse(steps.data(), unsigned(steps.size()), reply, reply_len);
    };
    return p;
}

Plan i2c_native(const NativePlan& np, const Message* m, unsigned n) {
    Plan p;
    p.command.assign(np.command, np.command + np.command_len);
    p.reply_len = np.reply_len;
    p.judge = [np, m, n](const uint8_t* reply) { return parse_native(np, m, n, reply, np.reply_len); };
    return p;
}

namespace {

template <typename Deliver>
Plan smbus_row_delivering(const smbus::Transaction& t, const smbus::Request& r, const smbus::Encoded& e,
                          Deliver deliver) {
    Plan p;
    p.command = e.command;
    p.reply_len = e.reply_len;
    p.judge = [&t, r, e, deliver](const uint8_t* reply) {
        int f = KESP_FAULT_NONE;
        const std::optional<smbus::Received> received = smbus::check_reply(t, r, e, reply, e.reply_len, &f);
        if (received) deliver(*received);
        return f;
    };
    return p;
}

}  // namespace

Plan smbus_row(const smbus::Transaction& t, const smbus::Request& r, const smbus::Encoded& e, smbus::Received* got) {
    return smbus_row_delivering(t, r, e, [got](const smbus::Received& received) {
        if (got) *got = received;
    });
}

Plan smbus_row(const smbus::Transaction& t, const smbus::Request& r, const smbus::Encoded& e, uint16_t* value) {
    return smbus_row_delivering(t, r, e, [value](const smbus::Received& received) { *value = received.value(); });
}

std::vector<uint8_t> native_block_read_command(uint8_t sub, uint8_t addr8, uint8_t cmd) {
    return {kNativeCode, sub, uint8_t(addr8 & 0xFE), cmd};
}

int native_block_head_fault(const uint8_t* reply, unsigned count) {
    if (count == 0) return KESP_FAULT_TIMEOUT;
    if (count == 2 && reply[1] == kBoardFailure) return KESP_FAULT_ADDRESS_NACK;
    return KESP_FAULT_NONE;
}

bool spi_reply_statuses_ok(const uint8_t* reply, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        if (reply[2 * i + 1] != kSpiByteOk) return false;
    return true;
}

namespace {
bool every_reply_has_status(const uint8_t* command, unsigned length) {
    for (unsigned pos = 0; pos < length;) {
        const CommandReply c = command_reply(command + pos, length - pos);
        if (c.command_length == 0 || c.command_length > length - pos || !c.has_status || c.open_ended) return false;
        pos += c.command_length;
    }
    return true;
}
}  // namespace

Plan raw(const uint8_t* command, unsigned length, unsigned reply_len, std::vector<uint8_t>* reply) {
    Plan p =
        fixed(std::vector<uint8_t>(command, command + length), reply_len, [reply, reply_len](const uint8_t* bytes) {
            if (reply) reply->assign(bytes, bytes + reply_len);
            return int(KESP_FAULT_NONE);
        });
    p.needs_frame = reply_len > 0 && !every_reply_has_status(command, length);
    return p;
}

}  // namespace protocol
