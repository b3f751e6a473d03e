// The shape of the board's reply to each command it knows: found by walking
// a command string, so that the channel can check a reply and the capture
// decode one without knowing which call made it.
#ifndef KESPCOMM_PROTOCOL_REPLY_SHAPE_H
#define KESPCOMM_PROTOCOL_REPLY_SHAPE_H

#include <cstdint>

// What the board answers a command with: data bytes, then (for most) a status
// byte that is its success code or one failure code it can answer with.
struct CommandReply {
    unsigned command_length;  // 0: not a command the library knows
    unsigned data_bytes;      // before the status byte
    bool has_status;
    uint8_t ok;
    uint8_t failure;  // 0: none besides the success code
    bool open_ended;  // the native block reads: the count byte first, the rest read apart
};

// The command at p (left bytes from p to the end of its string) and its reply.
CommandReply command_reply(const uint8_t* p, unsigned left);

#endif
