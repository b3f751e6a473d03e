// GPIO pins K0 to K15 and the 8-bit parallel bus (P8Bus).
#include "executor.h"
#include "library.h"

namespace {

// The call's plan on the calling thread's board, sent as the library's
// first calls send their commands: its fault; *sent whether it went out.
int run(protocol::Plan plan, bool* sent = nullptr) {
    return executor::execute_one(current_board(), plan, executor::plain_call(), sent);
}

}  // namespace

void KespPinWrite(int PinID, int value) {
    const BoardCall call;
    debug_printf("\nkespcomm.dll.KespPinWrite(PinID=%d, value=%d)...", PinID, value);
    listing_comment(true, "KespPinWrite(pinID=K%d, value=%d)", PinID, value);
    run(protocol::pin_write(PinID, value & 0xFF));
    debug_printf("\nkespcomm.dll.KespPinWrite(PinID=%d, value=%d) done", PinID, value);
}

int KespPinRead(int PinID) {
    const BoardCall call;
    debug_printf("\nkespcomm.dll.KespPinRead(PinID=%d)...", PinID);
    listing_comment(true, "KespPinRead(pinID=K%d)", PinID);
    // Only a reply of exactly one byte is a level; anything else reads as low.
    int level = 0;
    bool sent = false;
    if (run(protocol::pin_read(PinID, &level), &sent) != KESP_FAULT_NONE) level = 0;
    if (!sent) {
        debug_printf("\nkespcomm.dll.KespPinRead(%d) failed KespComm2ByteWrite", PinID);
        return 0;
    }
    debug_printf("\nkespcomm.dll.KespPinRead(%d) returning %d", PinID, level);
    return level;
}

bool KespP8BusConfigure(uint8_t config) {
    const BoardCall call;
    listing_comment(true, "KespP8BusConfigure(config=0x%2.2x)", config);
    bool sent = false;
    run(protocol::p8_configure(config), &sent);
    return sent;
}

void KespP8BusWrite(uint8_t addr, uint8_t data) {
    const BoardCall call;
    listing_comment(true, "KespP8BusWrite(addr=0x%2.2x, data=0x%2.2x)", addr, data);
    run(protocol::p8_write(addr, data));
}

uint8_t KespP8BusRead(uint8_t addr) {
    const BoardCall call;
    listing_comment(true, "KespP8BusRead(addr=0x%2.2x)", addr);
    uint8_t data = 0;
    // A reply found not to be this command's is no value.
    if (run(protocol::p8_read(addr, &data)) != KESP_FAULT_NONE) data = 0;
    return data;
}
