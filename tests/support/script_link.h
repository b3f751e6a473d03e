// The part that the scripted links of the tests and of the fuzz targets share:
// a link whose reads take the next reply of a script instead of waiting on a
// port. A derived link says what a write does and where the replies come
// from; it needs nothing but the library (the fuzz targets build without the
// test support).
#ifndef TESTS_SUPPORT_SCRIPT_LINK_H
#define TESTS_SUPPORT_SCRIPT_LINK_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kespcomm/link/connection.h"

class ScriptLink : public Connection {
public:
    using Connection::Connection;

    // Sends the command (take_write); when a reply is expected, reads it.
    // False only when the write was refused; the reply is seen in dwReadCount.
    bool Write(const char* str, unsigned bytecount_tx, unsigned bytecount_rx) override {
        if (!take_write(str, bytecount_tx)) {
            clear_read_buffer();
            return false;
        }
        if (bytecount_rx != 0)
            Read(bytecount_rx);
        else
            clear_read_buffer();
        return true;
    }

    // The next reply of the script, at most kMaxReadCount bytes of it; false
    // when the script makes the port fail the read.
    bool Read(unsigned) override {
        clear_read_buffer();
        const uint8_t* reply = nullptr;
        size_t size = 0;
        if (!next_reply(reply, size)) return false;
        dwReadCount = static_cast<uint32_t>(std::min<size_t>(size, kMaxReadCount));
        if (dwReadCount != 0) std::memcpy(sbReadBuffer, reply, dwReadCount);
        return true;
    }

protected:
    // The `count` bytes of a command; false: the port refuses them.
    virtual bool take_write(const char* str, unsigned count) = 0;
    // The next reply (size 0: the board is silent); the bytes stay valid until
    // the next call. False: the port fails the read.
    virtual bool next_reply(const uint8_t*& reply, size_t& size) = 0;
};

#endif
