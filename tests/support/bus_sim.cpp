#include "support/bus_sim.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "kespcomm/library.h"
#include "sim/d2xx_standin.h"
#include "support/capture.h"
#include "support/sim_setup.h"

namespace {

constexpr size_t kStampWidth = 24;
constexpr size_t kDataWidth = 14;

Bytes field_bytes(const std::string& field)
{
    Bytes bytes;
    for (size_t at = field.find("0x"); at != std::string::npos && at + 4 <= field.size();
         at = field.find("0x", at + 2)) {
        if (std::isxdigit(static_cast<unsigned char>(field[at + 2])) &&
            std::isxdigit(static_cast<unsigned char>(field[at + 3])))
            bytes.push_back(static_cast<uint8_t>(std::stoi(field.substr(at + 2, 2), nullptr, 16)));
    }
    return bytes;
}

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

std::vector<Bytes> BusTrace::sent() const
{
    std::vector<Bytes> all;
    for (const Exchange& e : exchanges)
        if (!e.further_read)
            all.push_back(e.sent);
    return all;
}

BusTrace parse_listing(const std::vector<std::string>& lines)
{
    BusTrace trace;
    for (std::string line : lines) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const std::string field = line.substr(tab + 1, kDataWidth);
        const std::string comment = line.size() > tab + 1 + kDataWidth ? line.substr(tab + 1 + kDataWidth) : "";
        const bool continuation = tab == kStampWidth && line.compare(0, kStampWidth, std::string(kStampWidth, ' ')) == 0 &&
                                  comment == ";";
        const bool command = field.rfind(">", 0) == 0 && field.rfind(">>", 0) != 0;
        const bool reply = field.rfind("< ", 0) == 0;
        if (command) {
            if (!continuation || trace.exchanges.empty())
                trace.exchanges.push_back({});
            append(trace.exchanges.back().sent, field_bytes(field));
        } else if (reply) {
            if (!continuation && comment == "; success")
                trace.exchanges.push_back({{}, {}, true});
            if (trace.exchanges.empty())
                trace.exchanges.push_back({});
            append(trace.exchanges.back().reply, field_bytes(field));
        } else {
            trace.comments.push_back(comment);
        }
    }
    return trace;
}

std::string hex(const Bytes& bytes)
{
    std::string text;
    char one[8];
    for (uint8_t b : bytes) {
        std::snprintf(one, sizeof one, "%s0x%2.2X", text.empty() ? "" : " ", b);
        text += one;
    }
    return text;
}

std::vector<std::string> hex_all(const std::vector<Bytes>& list)
{
    std::vector<std::string> out;
    for (const Bytes& b : list)
        out.push_back(hex(b));
    return out;
}

Bytes counting(size_t n, uint8_t first)
{
    Bytes b(n);
    std::iota(b.begin(), b.end(), first);
    return b;
}

Bytes with_count(const Bytes& data)
{
    Bytes b{uint8_t(data.size())};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

std::string first_sent(const BusTrace& trace)
{
    const std::vector<Bytes> all = trace.sent();
    return all.empty() ? "(nothing sent)" : hex(all.front());
}

bool connect_sim_board()
{
    use_simulated_board();
    return KespBoardConnect() == 1;
}

void disconnect_sim_board()
{
    KespBoardDisconnect();
    restore_initial_state();
}

kespsim::Board& sim_board() { return kespsim::standin::board(0); }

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

BusTrace trace(const std::function<void()>& call)
{
    ListingCapture listing;
    call();
    return parse_listing(listing.lines);
}
