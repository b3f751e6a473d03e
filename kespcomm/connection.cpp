#include "connection.h"

#include <cstring>

#include "library.h"
#include "platform/clock.h"
#include "search_report.h"

const char* connection_type_name(int type) {
    static const char* const names[] = {"ct_None", "ct_KESP232", "ct_KESPUSB", "ct_TVSMBUS"};
    return (type >= 0 && type < Num_Connection_Types) ? names[type] : "ct_???";
}

Connection::Connection(Connection_Type_t kind) : type(kind) {}

bool Connection::IsConnected() { return connected; }

const char* Connection::getTypeName() const { return connection_type_name(type); }

uint8_t Connection::getReadBuffer(unsigned index) const {
    return index < dwReadCount ? static_cast<uint8_t>(sbReadBuffer[index]) : 0;
}

void Connection::clear_read_buffer() {
    std::memset(sbReadBuffer, 0, sizeof sbReadBuffer);
    dwReadCount = 0;
}

namespace {
// Moves characters 1..63 one place to the front; the last one stays as well.
void delete_leading_null(char* banner) { std::memmove(banner, banner + 1, kBannerSize - 1); }
}  // namespace

bool Connection::Reset() {
    debug_printf("\nkespcomm.dll.Connection::Reset()...");
    Hold_Reset();
    // The delays sleep rather than spin; each lasts at least its setting.
    wait_until_elapsed_ms(tick_count_ms(), gnDELAY_HOLDING_RESET_msec);
    Release_Reset();
    wait_until_elapsed_ms(tick_count_ms(), gnDELAY_VERSION_STRING_msec);

    if (!Read(4)) {
        debug_printf("\nkespcomm.dll.Connection::Reset: unable to read firmware banner");
        return false;
    }
    if (dwReadCount == 0) {
        debug_printf("\nkespcomm.dll.Connection::Reset: no firmware banner.");
        // All of it: a remnant after a first null would pass for a banner
        // with a leading null in Valid_Firmware_Banner.
        std::memset(szFirmwareBanner, 0, sizeof szFirmwareBanner);
        return true;
    }
    std::memcpy(szFirmwareBanner, sbReadBuffer, kBannerSize);
    szFirmwareBanner[kBannerSize - 1] = '\0';
    if (dwReadCount <= kBannerSize - 1) szFirmwareBanner[dwReadCount] = '\0';

    debug_printf("\nkespcomm.dll Connection::Reset...\n\tcheck for leading null character...");
    if (szFirmwareBanner[0] != '\0') {
        debug_printf("\n\tNo leading null.");
    } else {
        debug_printf("\n\tLooks like there is a leading null.");
        if (szFirmwareBanner[1] != '\0') {
            debug_printf("\nkespcomm.dll Connection::Reset...\n\tDeleting leading null character...");
            delete_leading_null(szFirmwareBanner);
            debug_printf("\n\tszFirmwareBanner is now \"%s\"", szFirmwareBanner);
        } else {
            debug_printf("\n\tTwo nulls in a row; false alarm.");
        }
    }
    debug_printf("\nkespcomm.dll.Connection::Reset: firmware banner=%d bytes:\n\t\"%s\"",
                 static_cast<int>(std::strlen(szFirmwareBanner)), szFirmwareBanner);
    return true;
}

bool Connection::Valid_Firmware_Banner() {
    if (szFirmwareBanner[0] == '\0' && szFirmwareBanner[1] != '\0') {
        debug_printf("\nkespcomm.dll Connection::Valid_Firmware_Banner...\n\tDeleting leading null character...");
        delete_leading_null(szFirmwareBanner);
        debug_printf("\n\tszFirmwareBanner is now \"%s\"", szFirmwareBanner);
    }
    size_t prefix_length = strnlen(szRequiredBannerPrefix, sizeof szRequiredBannerPrefix);
    if (prefix_length == 0) return true;
    if (std::strncmp(szFirmwareBanner, szRequiredBannerPrefix, prefix_length) == 0) {
        debug_printf("\nkespcomm.dll Connection::Valid_Firmware_Banner...\n\tValid:\t%s", szFirmwareBanner);
        connected = true;
        return true;
    }
    search_report::banner_refused(szFirmwareBanner);
    return false;
}

bool Null_Connection::Try_Open_Port(int index) {
    port_index = index;
    return false;
}
