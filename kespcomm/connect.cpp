// Finding a board, the active link's port, rate and banner, reset, disconnect.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "board_name.h"
#include "fault.h"
#include "library.h"
#include "link/link_debug.h"
#include "platform/local_socket.h"
#include "platform/serial_port_list.h"
#include "search_report.h"

namespace {

// Which links a connection search covers; `name` is the API function's name
// in its messages and its listing entry.
struct Search {
    const char* name;
    bool usb;
    bool serial;
};

// The flags only choose the kinds of link. The order is fixed in search_and_activate, so
// kConnectAny comes to the serial ports only after no USB device has answered.
constexpr Search kConnectAny = {"KespBoardConnect", true, true};
constexpr Search kConnectUSB = {"KespBoardConnectAnyUSB", true, false};
constexpr Search kConnectRS232 = {"KespBoardConnectAnyRS232", false, true};

// The search report's line on the D2XX library.
void report_usb_library(FT_STATUS listed, uint32_t count) {
    if (TheFTDIdll != nullptr) search_report::add_line(usb_library_line(*TheFTDIdll, listed, count));
}

// Devices the D2XX library lists; 1 when it cannot list them, so index 0 is
// tried all the same.
int usb_device_count(const char* name) {
    debug_printf("\nkespcomm.dll.%s(): counting USB ports...", name);
    uint32_t count = 0;
    // A library that is not loaded is treated as a failed listing: the status becomes
    // FT_ENTRY_MISSING, the count stays 0, and the fallback below applies.
    const FT_STATUS listed =
        TheFTDIdll == nullptr ? FT_ENTRY_MISSING : TheFTDIdll->FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
    // Reported before the status is tested, so that a failed listing reaches the search report
    // too.
    report_usb_library(listed, count);
    if (listed != FT_OK) {
        debug_printf("\nkespcomm.dll.%s FT_ListDevices failed", name);
        return 1;
    }
    debug_printf("\nkespcomm.dll.%s(): FT_ListDevices lists %d USB devices...", name, static_cast<int>(count));
    // A listing that succeeds with no devices returns 0, and search_usb then opens nothing. The
    // fallback of 1 is for a failed listing alone.
    return static_cast<int>(count);
}

// Try_Open_Port on `link`, the outcome noted in the search report.
bool try_place(Connection& link, int index) {
    // The outcome is read from the same link straight after the attempt, before a further attempt
    // on that link can replace it.
    const bool found = link.Try_Open_Port(index);
    search_report::add_place(link.Last_Outcome(), found);
    return found;
}

// Tries the indexes in rising order and stops at the first board that answers. It returns the open
// link without making it active; that is left to the caller, and null means no board was found.
Connection* search_usb(const char* name) {
    const int count = usb_device_count(name);
    debug_printf("\nkespcomm.dll.%s(): checking %d USB ports...", name, count);
    for (int index = 0; index < count; ++index) {
        if (try_place(current_board().usb_link, index)) {
            debug_printf("\nkespcomm.dll.%s(): Got a USB connection.", name);
            return &current_board().usb_link;
        }
    }
    return nullptr;
}

Connection* search_serial(const char* name) {
    const std::vector<std::string> ports = serial_port_search_list();  // read once: the list may be long
    const int count = static_cast<int>(ports.size());
    debug_printf("\nkespcomm.dll.%s(): checking %d RS232 ports...", name, count);
    for (int index = 0; index < count; ++index) {
        // The position and the name come from the same list, so they belong together even if ports
        // appear or vanish during the search. The open goes by name here, which is why try_place
        // is not used.
        const bool found = current_board().rs232_link.Try_Open_Named(index, ports[static_cast<size_t>(index)]);
        search_report::add_place(current_board().rs232_link.Last_Outcome(), found);
        if (found) {
            debug_printf("\nkespcomm.dll.%s(): Got an RS232 connection.", name);
            return &current_board().rs232_link;
        }
    }
    return nullptr;
}

// Active_Connection moves only after a board has answered. A failed search leaves the earlier link
// active, and the later log lines and port queries still refer to it.
bool search_and_activate(const Search& search) {
    Connection* found = search.usb ? search_usb(search.name) : nullptr;
    if (found == nullptr && search.serial) found = search_serial(search.name);
    if (found == nullptr) return false;
    debug_printf("\nkespcomm.dll.%s: Active_Connection was 0x%4.4x", search.name, address_bits(Active_Connection));
    Active_Connection = found;
    debug_printf("\nkespcomm.dll.%s: Active_Connection=0x%4.4x", search.name, address_bits(Active_Connection));
    return true;
}

// Used when the auto port flag is off: only the active link's own index is tried, and the usb and
// serial flags of the search play no part. KespBoardConnectAnyUSB can thus reopen an RS232 link if
// that is the active one. A Null_Connection fails here, as its Try_Open_Port returns false.
bool reopen_active(const char* name) {
    debug_printf("\nkespcomm.dll.%s: re-opening %s %d...", name, Active_Connection->getTypeName(),
                 Active_Connection->Get_Port_Index());
    return try_place(*Active_Connection, Active_Connection->Get_Port_Index());
}

// The listing's record of an event on the link: an empty line, then a
// stamped "--- ! ---" line naming the call.
void list_link_event(const char* call) {
    listing_write("\r\n");
    KespLogListing(CurrentTimeStampString(), "--- ! ---", 0, nullptr, call);
}

// Call this only once Active_Connection points at the newly opened link, because type, port and
// banner are read from it. A link of type ct_KESPUSB is listed as "; found ct_KESPUSB on port "
// and its port name, with the banner on a line of its own.
void list_connection(const char* name) {
    const std::string call = std::string(name) + "()";
    list_link_event(call.c_str());
    std::string text =
        std::string("; found ") + Active_Connection->getTypeName() + " on port " + Active_Connection->getPortName();
    KespLogListing(nullptr, "", 0, nullptr, text.c_str());
    text = std::string("; firmware banner \"") + Active_Connection->getFirmwareBanner() + "\"";
    KespLogListing(nullptr, "", 0, nullptr, text.c_str());
}

// One connection search at a time, whichever board it is for: the search
// report is the library's, and two searches must not open each other's devices.
std::mutex searching;

// The fault of a search that found no board: a place held by another
// program (the report says so in its line) is why, when there is one.
int search_fault() {
    // This matches the wording of the report's lines, so rewording that phrase where the lines are
    // built would turn KESP_FAULT_BUSY into KESP_FAULT_NO_BOARD. One busy place is enough, even if
    // other places were tried and simply gave no answer.
    return search_report::text().find("in use by another program") != std::string::npos ? KESP_FAULT_BUSY
                                                                                        : KESP_FAULT_NO_BOARD;
}

// Returns 1 when a board is connected at the end, whether it was found now or before. An existing
// connection satisfies each kind of search: KespBoardConnectAnyUSB returns 1 for a board already
// connected over RS232.
int connect(const Search& search) {
    const BoardCall call;
    // A std::mutex must not be locked twice by one thread, so connect and connect_by_name must not
    // call each other or be called with it held. KespBoardConnectShared calls both and therefore
    // does not lock it itself.
    const std::lock_guard<std::mutex> one_search(searching);
    const char* name = search.name;
    debug_printf("\nkespcomm.dll.%s()...", name);
    int result = 0;
    // Active_Connection is used without a null test throughout, so it has to point at some link
    // even before a board is found. A Null_Connection can fill that place, since its connected
    // flag starts out false.
    if (Active_Connection->IsConnected()) {
        debug_printf("\nkespcomm.dll.%s(): Board is already connected.", name);
        result = 1;
    } else {
        debug_printf("\nkespcomm.dll.%s(): bAutoPortFlag = %d...", name, bAutoPortFlag);
        // Started only when a search really follows; a call that finds the board already connected
        // begins no new report.
        search_report::start();
        bool opened = bAutoPortFlag ? search_and_activate(search) : reopen_active(name);
        if (opened) {
            result = 1;
            fault::note_link_reset();
            list_connection(name);
        } else {
            debug_printf("\nkespcomm.dll.%s(): Unable to connect to any suitable boards.", name);
        }
    }
    debug_printf("\nkespcomm.dll.%s: Active_Connection->type=%d (%s)", name, Active_Connection->getType(),
                 Active_Connection->getTypeName());
    debug_printf("\nkespcomm.dll.%s: Active_Connection->IsConnected()=%d", name, Active_Connection->IsConnected());
    debug_printf("\nkespcomm.dll.%s() returning %d", name, result);
    // search_fault reads the report, so it runs while the lock still keeps another search from
    // starting a new one.
    fault::set(result ? KESP_FAULT_NONE : search_fault());
    return result;
}

// The link the name reaches, opened; null when no board answered there (the
// search report says why).
Connection* open_named(const BoardName& board, const char* name) {
    switch (board.kind) {
    case BoardName::kUsbFirst: return search_usb(name);
    case BoardName::kUsbIndex:
        // Called for its line in the search report; the count is ignored. Index 5 is tried even
        // when only two devices are listed.
        usb_device_count(name);
        return try_place(current_board().usb_link, board.index) ? &current_board().usb_link : nullptr;
    case BoardName::kUsbSerial: {
        usb_device_count(name);
        const bool found = current_board().usb_link.Try_Open_Serial(board.serial);
        search_report::add_place(current_board().usb_link.Last_Outcome(), found);
        if (found) return &current_board().usb_link;
        const std::vector<std::string> serials = usb_serial_numbers();
        std::string seen;
        // The separator goes in front of each number but the first, so "A1" and "B2" become "A1,
        // B2".
        for (const std::string& serial : serials) seen += (seen.empty() ? "" : ", ") + serial;
        if (!serials.empty()) search_report::add_line("usb: the serial numbers of the USB devices free now: " + seen);
        return nullptr;
    }
    case BoardName::kSerialPath: {
        // A port named by its path has no position in a search list, so the index is a fixed 0.
        const bool found = current_board().rs232_link.Try_Open_Named(0, board.path);
        search_report::add_place(current_board().rs232_link.Last_Outcome(), found);
        if (found) return &current_board().rs232_link;
        const std::string hint = board_name_hint(board.path);
        if (!hint.empty()) search_report::add_line(hint);
        return nullptr;
    }
    case BoardName::kRfc2217: {
        const bool found = current_board().network_link.Try_Open_Address(board.host, board.port);
        search_report::add_place(current_board().network_link.Last_Outcome(), found);
        return found ? &current_board().network_link : nullptr;
    }
    case BoardName::kServer: {
        Server_Connection& link = current_board().server_link;
        const bool found = link.Try_Open_Server(board_server_socket_path(), board.board);
        search_report::add_place(link.Last_Outcome(), found);
        return found ? &link : nullptr;
    }
    // connect_by_name refuses such a name before it gets here; the case only completes the switch
    // and ends in the null result.
    case BoardName::kInvalid: break;
    }
    return nullptr;
}

// The server's name for the board `name` names (null: any board).
std::string served_name(const char* name) {
    // For example, "usb:" becomes "kespd:usb:", while null or an empty name becomes plain "kespd".
    return name == nullptr || *name == '\0' ? "kespd" : std::string("kespd:") + name;
}

// Whether the shared opening tries the board server first: it is not
// turned off, and the name is no server name already.
bool try_server_first(const char* name) {
    if (board_server_socket_path().empty()) return false;
    // Without this test a server's name would be given the "kespd:" prefix a second time by
    // served_name. Any other name goes to the server first, even one that parses as kInvalid.
    return name == nullptr || *name == '\0' || parse_board_name(name).kind != BoardName::kServer;
}

int connect_by_name(const char* board_name) {
    const BoardCall call;
    const std::lock_guard<std::mutex> one_search(searching);
    const char* name = "KespBoardConnectByName";
    debug_printf("\nkespcomm.dll.%s(\"%s\")...", name, board_name ? board_name : "");
    search_report::start();
    const BoardName board = parse_board_name(board_name);
    // Checked before the active link is touched, so a mistyped name does not cost the caller the
    // board that is connected.
    if (board.kind == BoardName::kInvalid) {
        search_report::add_line(std::string("\"") + (board_name ? board_name : "") +
                                "\" is no board name: " + board.error);
        fault::set(KESP_FAULT_INVALID);
        return 0;
    }
    if (Active_Connection->IsConnected()) {
        // The names are compared as text. A different spelling for the same board does not match,
        // and the board is then closed and opened again.
        if (Active_Connection->board_name() == board_name) {
            debug_printf("\nkespcomm.dll.%s(): Board is already connected.", name);
            fault::set(KESP_FAULT_NONE);
            return 1;
        }
        // The old link is closed before the new one is tried. If no board answers under the new
        // name, the old one stays closed, though Active_Connection still points at its link.
        Active_Connection->Close();
    }
    Connection* found = open_named(board, name);
    if (found == nullptr) {
        debug_printf("\nkespcomm.dll.%s(): no board answered.", name);
        fault::set(search_fault());
        return 0;
    }
    // Set before list_connection, which describes whatever link is active.
    Active_Connection = found;
    fault::note_link_reset();
    fault::set(KESP_FAULT_NONE);
    list_connection(name);
    return 1;
}

// Copies text into a caller's buffer of `size` characters, cut to fit with a
// terminator; true when at least one character was stored.
bool copy_to_caller(char* buffer, unsigned size, const char* text) {
    // The size must be at least 1, or nothing is written and the test below reads the caller's old
    // contents. With size 4, "KESP232" is stored as "KES" and a terminator. An empty text is
    // stored as well but gives false.
    std::snprintf(buffer, size, "%s", text);
    return buffer[0] != '\0';
}

}  // namespace

extern "C" {

int KespBoardConnect(void) { return connect(kConnectAny); }

int KespBoardConnectAnyUSB(void) { return connect(kConnectUSB); }

int KespBoardConnectAnyRS232(void) { return connect(kConnectRS232); }

int KespBoardConnectByName(const char* name) { return connect_by_name(name); }

int KespBoardConnectShared(const char* name) {
    const BoardCall call;
    const bool named = name != nullptr && *name != '\0';
    // A board connected already (the one named) stays connected as it is.
    const bool connected = Active_Connection->IsConnected() && (!named || Active_Connection->board_name() == name);
    // The server is skipped for a board already connected, because connect_by_name would see
    // another name and close the link. The line below then finds the connection and returns 1. If
    // the server attempt fails, the same line tries the board directly, and the search report
    // starts afresh for it.
    if (!connected && try_server_first(name) && connect_by_name(served_name(name).c_str()) == 1) return 1;
    return named ? connect_by_name(name) : KespBoardConnect();
}

KespBoard* KespBoardOpenShared(const char* name) {
    if (try_server_first(name)) {
        if (KespBoard* board = KespBoardOpen(served_name(name).c_str())) return board;
    }
    // Without a name the server was asked for any board, but the direct opening needs a definite
    // kind of link and takes "usb:".
    return KespBoardOpen(name == nullptr || *name == '\0' ? "usb:" : name);
}

bool KespBoardGetName(char* buffer, unsigned buffer_size) {
    const BoardCall call;
    if (!fault::buffer(buffer, buffer_size, "KespBoardGetName")) return false;
    if (!Active_Connection->IsConnected() || buffer == nullptr || buffer_size == 0) return false;
    return copy_to_caller(buffer, buffer_size, Active_Connection->board_name().c_str());
}

void KespBoardDisconnect(void) {
    const BoardCall call;
    debug_printf("\nkespcomm.dll.KespBoardDisconnect()...");
    // Active_Connection goes on pointing at the closed link, so with the auto port flag off the
    // next KespBoardConnect tries the same index again.
    Active_Connection->Close();
    fault::note_link_reset();
    debug_printf("\nkespcomm.dll.KespBoardDisconnect() done.");
    list_link_event("KespBoardDisconnect()");
}

int KespBoardConnected(void) {
    const BoardCall call;
    // Read before IsConnected, which is virtual and may change the link's state when it looks.
    // Open before and not connected after means the link was lost just now; a link that was closed
    // already raises no such fault.
    const bool was_open = Active_Connection->is_open();
    const bool open = Active_Connection->IsConnected();
    if (was_open && !open) fault::note_link_lost();
    return open;
}

void KespBoardReset(void) {
    const BoardCall call;
    debug_printf("\nkespcomm.dll.KespBoardReset()...");
    // Blocks for the hold and banner delays. The banner is read again, so KespBoardGetBanner then
    // gives the new one, or fails with an empty text if the board stayed silent. The result is
    // dropped, as this function returns nothing.
    Active_Connection->Reset();
    debug_printf("\nkespcomm.dll.KespBoardReset: Active_Connection->type=%d", Active_Connection->getType());
    debug_printf("\nkespcomm.dll.KespBoardReset: Active_Connection->IsConnected()=%d",
                 Active_Connection->IsConnected());
    debug_printf("\nkespcomm.dll.KespBoardReset() done.");
    list_link_event("KespBoardReset()");
}

bool KespBoardGetBanner(char* buffer, unsigned buffer_size) {
    const BoardCall call;
    debug_printf("\nkespcomm.dll.KespBoardGetBanner(buffer=0x%4.4x, buffer_size=%u)...", address_bits(buffer),
                 buffer_size);
    if (!fault::buffer(buffer, buffer_size, "KespBoardGetBanner")) return false;
    bool result = false;
    // Kept apart from result, because an empty banner gives false with a properly terminated
    // buffer. When nothing was copied, the buffer holds whatever the caller left there and must
    // not be printed as a string.
    bool filled = false;
    if (Active_Connection->IsConnected() && buffer_size != 0) {
        result = copy_to_caller(buffer, buffer_size, Active_Connection->getFirmwareBanner());
        filled = true;
    }
    debug_printf("\nkespcomm.dll.KespBoardGetBanner: Active_Connection->type=%d", Active_Connection->getType());
    debug_printf("\nkespcomm.dll.KespBoardGetBanner: Active_Connection->IsConnected()=%d",
                 Active_Connection->IsConnected());
    debug_printf("\nkespcomm.dll.KespBoardGetBanner() returning %d\n\twith buffer=\"%s\"", result,
                 filled ? buffer : "");
    return result;
}

bool KespBoardGetPortName(char* buffer, unsigned buffer_size) {
    const BoardCall call;
    debug_printf("\nkespcomm.dll.KespBoardGetPortName(buffer=0x%4.4x, buffer_size=%u)...", address_bits(buffer),
                 buffer_size);
    if (!fault::buffer(buffer, buffer_size, "KespBoardGetPortName")) return false;
    bool result = false;
    bool filled = false;
    if (Active_Connection->IsConnected() && buffer_size != 0) {
        result = copy_to_caller(buffer, buffer_size, Active_Connection->getPortName());
        filled = true;
    }
    debug_printf("\nkespcomm.dll.KespBoardGetPortName() returning %d with buffer=\"%s\"", result, filled ? buffer : "");
    return result;
}

int KespBoardAutoPort(int AutoPortFlag) {
    const BoardCall call;
    // Only the low byte counts: 1 and -1 turn the flag on, but 256 becomes 0 and turns it off.
    const uint8_t flag = static_cast<uint8_t>(AutoPortFlag);
    debug_printf("\nkespcomm.dll.KespBoardAutoPort(AutoPortFlag=%d)...", flag);
    bAutoPortFlag = flag != 0;
    debug_printf("\nkespcomm.dll.KespBoardAutoPort() returning %d", 1);
    return 1;
}

int KespBoardSetPort(int PortNumber) {
    const BoardCall call;
    debug_printf("\nkespcomm.dll.KespBoardSetPort(PortNumber=%d)...", PortNumber);
    debug_printf("\nkespcomm.dll.KespBoardSetPort() returning %d", 0);
    return 0;
}

int KespBoardGetPort(void) {
    const BoardCall call;
    debug_printf("\nkespcomm.dll.KespBoardGetPort()...");
    // The index starts at 0 and is kept after a close, so 0 can mean the first port or a link that
    // has never been opened.
    const int port = Active_Connection->Get_Port_Index();
    debug_printf("\nkespcomm.dll.KespBoardGetPort() returning %d", port);
    return port;
}

void KespBoardPortListUpdate(void) {
    const BoardCall call;
    debug_printf("\nkespcomm.dll.KespBoardPortListUpdate()...");
    debug_printf("\nkespcomm.dll.KespBoardPortListUpdate() done.");
}

int KespBoardAutoBaud(int AutoBaudFlag) {
    const BoardCall call;
    // As in KespBoardAutoPort, only the low byte decides.
    gAutoBaudFlag = static_cast<uint8_t>(AutoBaudFlag) != 0;
    return 1;
}

int KespBoardGetAutoBaud(void) { return gAutoBaudFlag; }

int KespBoardSetBaud(int BaudRate) {
    const BoardCall call;
    // The rate is stored whichever link is active. Only the RS232 and USB links are also told at
    // once; for the network and server links nothing more happens here.
    gForcedBaudRate = BaudRate;
    if (Active_Connection == &current_board().rs232_link)
        current_board().rs232_link.Set_BaudRate(BaudRate);
    else if (Active_Connection == &current_board().usb_link)
        current_board().usb_link.Set_BaudRate(BaudRate);
    return 0;
}

int KespBoardGetBaud(void) {
    const BoardCall call;
    debug_printf("\nkespcomm.dll.KespBoardGetBaud()...");
    // The stored rate is the answer for links other than RS232 and USB; those two report their
    // own.
    int rate = gForcedBaudRate;
    if (Active_Connection == &current_board().rs232_link)
        rate = current_board().rs232_link.Get_BaudRate();
    else if (Active_Connection == &current_board().usb_link)
        rate = current_board().usb_link.Get_BaudRate();
    debug_printf("\nkespcomm.dll.KespBoardGetBaud() returning %d", rate);
    return rate;
}

void KespBoardBannerRequiresPrefix(const char* BoardBannerPrefix) {
    // A prefix of the field's full size is kept without a terminator; the
    // banner check reads at most the field. Null is refused, the prefix kept.
    if (!fault::pointer(BoardBannerPrefix, "KespBoardBannerRequiresPrefix")) return;
    // strncpy fills the rest of the field with zeros, so nothing of a longer earlier prefix
    // remains. An empty string makes the prefix length 0, and Valid_Firmware_Banner then accepts
    // any banner.
    std::strncpy(szRequiredBannerPrefix, BoardBannerPrefix ? BoardBannerPrefix : "", sizeof szRequiredBannerPrefix);
}

void KespBoardBanner_GetRequiredPrefix(char* buffer, unsigned buffer_size) {
    if (!fault::buffer(buffer, buffer_size, "KespBoardBanner_GetRequiredPrefix")) return;
    const size_t length = strnlen(szRequiredBannerPrefix, sizeof szRequiredBannerPrefix);
    // A terminator follows only if the buffer is longer than the prefix. With the prefix "KESP", a
    // buffer of 8 gets the four letters and four zeros, while a buffer of 3 gets "KES" and no
    // terminator.
    const size_t copied = length < buffer_size ? length : buffer_size;
    std::memcpy(buffer, szRequiredBannerPrefix, copied);
    std::memset(buffer + copied, 0, buffer_size - copied);
}

// Returns the full length of the report even when the copy was cut or no buffer was given. A
// caller can ask with null first: for a result of 120 it needs 121 characters, and a result not
// below buffer_size means the text was cut.
unsigned KespBoardSearchReport(char* buffer, unsigned buffer_size) {
    const std::string text = search_report::text();
    if (buffer != nullptr && buffer_size != 0) std::snprintf(buffer, buffer_size, "%s", text.c_str());
    return static_cast<unsigned>(text.size());
}

}  // extern "C"
