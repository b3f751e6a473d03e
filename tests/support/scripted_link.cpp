#include "support/scripted_link.h"

#include <algorithm>
#include <cstring>

#include "kespcomm/library.h"

ScriptedLink::ScriptedLink(std::vector<Bytes> replies)
    : Connection(ct_None), replies_(replies.begin(), replies.end()), previous_(nullptr)
{
    kespcomm_lazy_init();
    previous_ = Active_Connection;
    Active_Connection = this;
    connected = true;
}

ScriptedLink::~ScriptedLink() { Active_Connection = previous_; }

bool ScriptedLink::Write(const char* str, unsigned bytecount_tx, unsigned bytecount_rx)
{
    if (sent.size() >= writes_accepted)
        return false;
    sent.emplace_back(str, str + bytecount_tx);
    if (bytecount_rx == 0) {
        clear_read_buffer();
        return true;
    }
    return Read(bytecount_rx);
}

bool ScriptedLink::Read(unsigned)
{
    clear_read_buffer();
    if (replies_.empty())
        return true;
    const Bytes reply = replies_.front();
    replies_.pop_front();
    dwReadCount = std::min<uint32_t>(reply.size(), kMaxReadCount);
    if (dwReadCount != 0)
        std::memcpy(sbReadBuffer, reply.data(), dwReadCount);
    return true;
}
