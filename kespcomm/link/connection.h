// The abstract link to one board, and the link that never connects.
#ifndef KESPCOMM_CONNECTION_H
#define KESPCOMM_CONNECTION_H

#include <cstdint>
#include <string>
#include <vector>

enum Connection_Type_t { ct_None = 0, ct_KESP232 = 1, ct_KESPUSB = 2, ct_TVSMBUS = 3, Num_Connection_Types = 4 };

// Room for a whole device path (a serial port is named by its path here).
constexpr unsigned kPortNameSize = 256;
constexpr unsigned kBannerSize = 64;
constexpr unsigned kReadBufferSize = 200;
// One read fills at most this many bytes, so the buffer always stays terminated.
constexpr unsigned kMaxReadCount = kReadBufferSize - 1;

// What the last attempt to open a port found, for the search report the
// connection search writes.
struct Open_Outcome {
    std::string place;         // the port tried ("USB:0", a device path); empty: none was
    std::vector<int> rates;    // line rates tried, in order, each once
    std::string banner;        // the most readable banner refused
    int banner_rate = 0;       // the rate it came at
    std::string open_failure;  // why the port could not be opened, e.g. "no such device"
};

// The library's settings a link follows, as they are at the moment they are
// asked for (a link asks where it uses one, so a change takes effect at once).
// Times in milliseconds; the defaults are the library's own.
struct Link_Settings {
    unsigned hold_reset_ms = 100;          // the board is held in reset this long
    unsigned banner_wait_ms = 50;          // wait after the release before the banner is read
    unsigned read_idle_timeout_ms = 200;   // a read ends this long after its last byte
    unsigned read_gross_timeout_ms = 500;  // a read ends this long after it began
    bool auto_baud = true;                 // an opening tries every rate of the link's table
    int forced_baud_rate = 19200;          // the one rate tried otherwise
    std::string banner_prefix = "Tavro";   // a valid banner begins with this; empty: any banner
    unsigned usb_latency_timer_ms = 2;     // the USB chip's latency timer (0: the chip's own)
};

// What the library gives a link: its settings, its debug output (whether
// debug messages would reach anything — a message that costs a round trip to
// the device is made only then — and the messages), and the traffic
// listing's lines. The default records nothing and has the default settings.
class Link_Log {
public:
    virtual ~Link_Log() = default;
    virtual Link_Settings settings() const { return Link_Settings{}; }
    virtual bool debug_enabled() const { return false; }
    // A debug message, printf style, cut at 511 characters; formatted only
    // when debug_enabled().
    void debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A debug message followed by a dump of count bytes at bytes.
    void debug_hexbuf(const char* text, uint32_t count, const uint8_t* bytes) {
        if (debug_enabled()) debug_dump(text, count, bytes);
    }
    // A comment line; stamped: with the current time stamp.
    virtual void listing_comment(bool /*stamped*/, const std::string& /*text*/) {}
    // A command and its reply.
    virtual void listing_exchange(unsigned /*sent_count*/, const uint8_t* /*sent*/, unsigned /*reply_count*/,
                                  const uint8_t* /*reply*/) {}

protected:
    // Where debug() and debug_hexbuf() put their messages.
    virtual void debug_text(const char* /*text*/) {}
    virtual void debug_dump(const char* /*text*/, uint32_t /*count*/, const uint8_t* /*bytes*/) {}
};

// The log of a link that was given none (Connection::Use_Log): the one named
// by set_default_link_log (the library names its own while it exists), else
// the default Link_Log.
Link_Log& default_link_log();
void set_default_link_log(Link_Log* log);  // null: the default Link_Log again

class Connection {
public:
    explicit Connection(Connection_Type_t kind);

    // The records this link keeps go to `log` (it must outlive the link).
    void Use_Log(Link_Log& log) { log_ = &log; }
    // What the last Try_Open_Port (or another opening) found.
    const Open_Outcome& Last_Outcome() const { return outcome_; }

    // The virtual slots are declared in the order the link kinds fill them.

    // Opens port `index` (0-based); true when a board with a valid banner answers.
    virtual bool Try_Open_Port(int index) = 0;
    virtual void Close() = 0;
    virtual bool Hold_Reset() = 0;
    virtual bool Release_Reset() = 0;
    // Sends bytecount_tx bytes of str; then, when bytecount_rx is not 0,
    // Read(bytecount_rx), else the read count becomes 0. The result says
    // whether the bytes were sent; the read's outcome shows in getReadCount().
    virtual bool Write(const char* str, unsigned bytecount_tx, unsigned bytecount_rx) = 0;
    // Clears the reply buffer and collects bytes until requested_count have
    // arrived or a read time-out passes. False only when the port fails.
    virtual bool Read(unsigned requested_count) = 0;
    virtual ~Connection() = default;
    virtual bool IsConnected();
    // Whether the link is open, as it last found; asks nothing.
    bool is_open() const { return connected; }
    // Whether the port itself failed (not a time-out) in the last Write or Read.
    bool port_failed() const { return port_failure; }

    // The board's name as KespBoardConnectByName takes it: "usb:SERIAL" for
    // a USB board, the device path of a serial port.
    virtual std::string board_name() const { return szPortName; }

    int Get_Port_Index() const { return port_index; }
    Connection_Type_t getType() const { return type; }
    const char* getTypeName() const;
    const char* getPortName() const { return szPortName; }
    const char* getFirmwareBanner() const { return szFirmwareBanner; }
    const char* getReadBuffer() const { return sbReadBuffer; }
    // Reply byte `index`, or 0 when index is not below the read count.
    uint8_t getReadBuffer(unsigned index) const;
    uint32_t getReadCount() const { return dwReadCount; }

    // Holds the board in reset, releases it and reads its banner.
    // False only when the banner read fails on the port.
    bool Reset();
    // Repairs a leading NUL and checks the banner prefix setting; sets connected.
    bool Valid_Firmware_Banner();

protected:
    Connection_Type_t type;
    int port_index = 0;
    bool connected = false;
    char szPortName[kPortNameSize] = {};
    char szFirmwareBanner[kBannerSize] = {};
    char sbReadBuffer[kReadBufferSize] = {};
    uint32_t dwReadCount = 0;

    void clear_read_buffer();

    Link_Log* log_ = nullptr;  // null: default_link_log()
    Link_Log& log() const { return log_ != nullptr ? *log_ : default_link_log(); }
    Link_Settings settings() const { return log().settings(); }
    bool debug_enabled() const { return log().debug_enabled(); }

    // The outcome of the opening under way: a new one (no place yet), the
    // place tried, each rate tried, why the port could not be opened.
    Open_Outcome outcome_;
    void outcome_begin(const std::string& place) {
        outcome_ = Open_Outcome{};
        outcome_.place = place;
    }
    void outcome_rate(int baud);
    void outcome_open_failed(const std::string& why) { outcome_.open_failure = why; }

    // ---- The transfer loops every link kind shares ----
    //
    // A link supplies the port operations below and its own stop rules; the
    // loops do the waiting, the time-outs and the resynchronising.
    // The base's operations are those of a link without a port.

    // How a link's reads and writes end, besides getting their count.
    struct LinkRules {
        const char* name;  // class name in the debug lines
        // Serial: the idle time-out is checked after every look at the port
        // once a byte is in. USB: only after a look that found bytes waiting,
        // so a reply that stops half-way is waited for until the gross time-out.
        bool idle_timeout_on_empty_look;
        // Debug lines when a time-out ends a read (null: none): the idle
        // time-out, the gross one after bytes were found, the gross one on an
        // empty look.
        const char* idle_stop_text;
        const char* gross_stop_text;
        const char* gross_stop_empty_text;
        unsigned write_timeout_ms;  // a write not done by then is not sent
    };
    virtual const LinkRules& link_rules() const;
    // Waits until received bytes are waiting or timeout_ms passes.
    virtual void wait_input(unsigned /*timeout_ms*/) {}
    // Takes up to `room` received bytes that are waiting now, without waiting;
    // -1 when the port fails (after the link's own debug message).
    virtual long take_input(char* /*buffer*/, unsigned /*room*/) { return -1; }
    // Hands up to len bytes to the port: the count taken (possibly 0); -1 when
    // the port fails (the link reports that itself).
    virtual long put_output(const char* /*data*/, unsigned /*len*/) { return -1; }
    // Waits until the port takes more output or timeout_ms passes.
    virtual void wait_output(unsigned /*timeout_ms*/) {}

    // The read loop of Read: clears the reply buffer and collects up to
    // requested_count bytes within the read time-outs. False when the port fails.
    bool read_reply(unsigned requested_count);
    // The write of Write: first resynchronises when the replies may be out
    // of step, then hands all bytecount_tx bytes to the port, continuing a
    // partial write until the write time-out. The count written; 0 when the
    // board did not answer the resynchronisation; -1 when the port failed.
    long write_command(const char* str, unsigned bytecount_tx);
    // The end of a Write whose bytes were all sent: Read(bytecount_rx), or,
    // with none expected, a read count of 0.
    void finish_write(unsigned bytecount_rx);
    // Appends to the reply buffer what follows until the line has been quiet
    // for the idle time-out (or the buffer is full).
    void take_rest_until_quiet();

    // ---- Keeping the replies in step with the commands ----
    //
    // The board answers its commands in order, but a reply carries nothing
    // that names its command: after a fault that may leave a reply (or part
    // of one) on its way, time alone cannot tell it from the next command's.
    // Such a fault marks the link out of step (a read that ended short of its
    // count or filled the buffer, a command sent with no reply expected or
    // only in part; the command channel adds the replies it finds malformed).
    // Before the next command the link then resynchronises: it sends the SCL
    // clock query twice and drops everything up to and including the two
    // answers. Bytes found waiting before a command goes out mark it too.
    bool replies_out_of_step = false;
    bool port_failure = false;  // set by the transfer loops when a port operation fails
    // Resynchronisations whose query went unanswered: their answers may still
    // come, ahead of the next one's.
    unsigned unanswered_resyncs = 0;
    bool answered_wrongly = false;   // resync_answered_wrongly()
    bool restart_reported_ = false;  // restart_seen_in
    unsigned next_replies_ = 1;      // allow_for_next_reply
    unsigned next_bus_ms_ = 0;
    bool next_read_followed_ = false;
    bool sending_ahead_ = false;  // Send_Ahead is at work
    // True when the link is in step again (or was); false when the board did
    // not answer, or the port failed: then the command must not be sent, and
    // the reply buffer holds what came instead of the answer (the bytes the
    // listing shows; none when the board is silent).
    // `unasked`: bytes already taken off the line that belong to no reply.
    bool resynchronise(const char* unasked, unsigned unasked_count);
    // Looks for a banner in the last reply followed by `seen` (what a
    // resynchronisation dropped).
    void note_restart_before(const uint8_t* seen, unsigned count);
    void note_read_end(unsigned requested_count) {
        replies_out_of_step = dwReadCount < requested_count || dwReadCount >= kMaxReadCount;
    }
    // Hands all len bytes to the port within the link's write time-out: the
    // count written, or -1 when the port failed.
    long put_all(const char* data, unsigned len);

public:
    // The next reply read carries `replies` commands' replies (a string of
    // several commands) after `bus_ms` of the board's bus work: the gross
    // read time-out grows by the bus time and, once bytes have come, by one
    // idle time-out for each reply after the first. Used once, by the next
    // Read (the resynchronisation's own read does not use it).
    void allow_for_next_reply(unsigned replies, unsigned bus_ms) {
        next_replies_ = replies == 0 ? 1 : replies;
        next_bus_ms_ = bus_ms;
    }

    // Sends a command whose reply a later Read takes, after the replies of
    // the commands sent before it: that reply may be arriving as this one
    // goes out, so bytes waiting are not taken for unasked ones. The link
    // must be in step (out_of_step() false) while a reply is outstanding.
    // True when the command went out whole.
    bool Send_Ahead(const char* str, unsigned bytecount_tx);
    // The next Read takes no byte beyond its count: another reply follows.
    void next_read_followed() { next_read_followed_ = true; }

    // Appends up to `count` more bytes to the reply buffer, each within the
    // idle time-out of the one before (the first within the gross one).
    // False only when the port fails.
    bool Read_More(unsigned count);
    // Drops the first `count` bytes of the reply buffer; keeps only its first `count`.
    void drop_leading(unsigned count);
    void keep_first(unsigned count);
    // Whether bytes[0..n) hold the start of a banner (the banner prefix
    // setting; never when it is empty). A board that starts afresh sends it
    // unasked: on the first sighting the listing and the debug output say
    // so, and true is returned; later sightings of the same restart (until
    // the replies are in step again) return true quietly.
    bool restart_seen_in(const uint8_t* bytes, unsigned n);

    // The command channel's verdict on a reply it finds malformed, too long
    // or not the one its command asks for.
    void mark_out_of_step() { replies_out_of_step = true; }
    // Its verdict on a reply it found whole and its command's.
    void mark_in_step() { replies_out_of_step = false; }
    bool out_of_step() const { return replies_out_of_step; }
    // The last command was held back by a resynchronisation that got bytes,
    // none of them its answer.
    bool resync_answered_wrongly() const { return answered_wrongly; }
};

const char* connection_type_name(int type);

class Null_Connection : public Connection {
public:
    Null_Connection() : Connection(ct_None) {}
    bool Try_Open_Port(int index) override;
    void Close() override {}
    bool Hold_Reset() override { return false; }
    bool Release_Reset() override { return false; }
    bool Write(const char*, unsigned, unsigned) override { return false; }
    bool Read(unsigned) override { return false; }
};

#endif
