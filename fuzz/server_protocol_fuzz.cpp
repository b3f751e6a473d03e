// The board server's frames as they come off its socket: the header check and
// every payload decoder on whatever bytes a client sends.
#include <cstddef>
#include <cstdint>

#include "kespcomm/link/server_protocol.h"

using namespace server_protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    while (size > 0) {
        Header header;
        if (read_header(data, size, header) != HeaderCheck::whole) return 0;
        if (size < kHeaderSize + header.length) return 0;
        const uint8_t* payload = data + kHeaderSize;
        decode_text(payload, header.length);
        decode_hello_reply(payload, header.length);
        decode_exchange(payload, header.length);
        decode_exchange_reply(payload, header.length);
        data += kHeaderSize + header.length;
        size -= kHeaderSize + header.length;
    }
    return 0;
}
