#include "protocol/reply_shape.h"

#include "protocol/commands.h"

// The board answers each command of a string in turn: data bytes, then (for
// most) a status byte that is the command's success code or one failure
// code it can answer with. Walking the string gives the reply's length and
// what each status byte may be (the capture walks its strings so too).

CommandReply command_reply(const uint8_t* p, unsigned left) {
    const uint8_t code = p[0];
    if (code >= kPinReadCode) return {2, 1, false, 0, 0, false};  // pins: the level
    if (code == 0x00) return {1, 0, false, 0, 0, false};          // filler after a native command: no command
    auto status_only = [&](unsigned length, uint8_t failure = 0) {
        return CommandReply{length, 0, true, uint8_t(code + 0x10), failure, false};
    };
    auto datum_and_status = [&](uint8_t failure = 0) {
        return CommandReply{2, 1, true, uint8_t(code + 0x10), failure, false};
    };
    switch (code) {
    case kNativeCode: {
        if (left < 2) return {};
        switch (p[1]) {
        case 0x00:
        case 0x01: return status_only(2);
        case kQuerySub: return {2, 2, true, kNativeOk, 0, false};
        case kQuickSub: return {3, 0, true, kNativeOk, kBoardFailure, false};
        case kWriteThenReadSub:
            if (left < 4) return {};
            return {5u + p[2], p[3], true, kNativeOk, kBoardFailure, false};
        case kBlockWriteSub: return {261, 0, true, kNativeOk, kBoardFailure, false};
        case kBlockReadSub:
        case kBlockReadPECSub: return {4, 1, false, 0, 0, true};
        default: return {};
        }
    }
    case kI2CTxCode: return status_only(2, kI2CTxCode);
    case kI2CRxCode: return datum_and_status(kI2CRxCode);
    case kI2CStopCode:
    case kP8BusConfigureCode: return status_only(2);
    case kP8BusWriteCode: return status_only(3);
    case kP8BusReadCode: return {2, 1, false, 0, 0, false};
    case kI2CSclClockCode:
    case kSpiClockCode:
    case kSpiConfigCode:
    case kSpiByteCode: return datum_and_status();
    case kScriptExecCode: return {4, 2, true, kScriptExecOk, 0, false};
    default: return {};
    }
}
