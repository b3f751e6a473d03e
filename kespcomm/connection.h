// The abstract link to one board, and the link that never connects.
#ifndef KESPCOMM_CONNECTION_H
#define KESPCOMM_CONNECTION_H

#include <cstdint>

enum Connection_Type_t {
    ct_None = 0,
    ct_KESP232 = 1,
    ct_KESPUSB = 2,
    ct_TVSMBUS = 3,
    Num_Connection_Types = 4
};

// Room for a whole device path (a serial port is named by its path here).
constexpr unsigned kPortNameSize = 256;
constexpr unsigned kBannerSize = 64;
constexpr unsigned kReadBufferSize = 200;
// One read fills at most this many bytes, so the buffer always stays terminated.
constexpr unsigned kMaxReadCount = kReadBufferSize - 1;

class Connection {
public:
    explicit Connection(Connection_Type_t kind);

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
    // Repairs a leading NUL and checks szRequiredBannerPrefix; sets connected.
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

    // A read that ended short of its count (a time-out, or a reply longer
    // than the buffer) may leave bytes on their way; the next Write discards
    // what has arrived of them, so they are not taken for its reply.
    bool reply_may_be_pending = false;
    void note_read_end(unsigned requested_count) {
        reply_may_be_pending = dwReadCount < requested_count || dwReadCount >= kMaxReadCount;
    }
    // A command sent with no reply expected: its reply, if the board sends
    // one, is left for a later Read or dropped by the next Write.
    void skip_reply() {
        dwReadCount = 0;
        reply_may_be_pending = true;
    }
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
