// GPIO pins K0 to K15 and the 8-bit parallel bus (P8Bus).
#include "protocol/commands.h"
#include "library.h"

void KespPinWrite(int PinID, int value) {
    const BoardCall call;
    debug_printf("\nkespcomm.dll.KespPinWrite(PinID=%d, value=%d)...", PinID, value);
    listing_comment(true, "KespPinWrite(pinID=K%d, value=%d)", PinID, value);
    KespComm2ByteWrite(kPinWriteCode | (PinID & 0x0F), value & 0xFF, 1);
    debug_printf("\nkespcomm.dll.KespPinWrite(PinID=%d, value=%d) done", PinID, value);
}

int KespPinRead(int PinID) {
    const BoardCall call;
    debug_printf("\nkespcomm.dll.KespPinRead(PinID=%d)...", PinID);
    listing_comment(true, "KespPinRead(pinID=K%d)", PinID);
    if (!KespComm2ByteWrite(kPinReadCode | (PinID & 0x0F), 0x00, 1)) {
        debug_printf("\nkespcomm.dll.KespPinRead(%d) failed KespComm2ByteWrite", PinID);
        return 0;
    }
    // Only a reply of exactly one byte is a level; anything else reads as low.
    int level = 0;
    if (KespCommResultCharCount() == 1) level = KespCommResultChar(0) != 0 ? 1 : 0;
    debug_printf("\nkespcomm.dll.KespPinRead(%d) returning %d", PinID, level);
    return level;
}

bool KespP8BusConfigure(uint8_t config) {
    const BoardCall call;
    listing_comment(true, "KespP8BusConfigure(config=0x%2.2x)", config);
    return KespComm2ByteWrite(kP8BusConfigureCode, config, 1);
}

void KespP8BusWrite(uint8_t addr, uint8_t data) {
    const BoardCall call;
    listing_comment(true, "KespP8BusWrite(addr=0x%2.2x, data=0x%2.2x)", addr, data);
    const uint8_t command[3] = {kP8BusWriteCode, addr, data};
    KespCommStringWrite(command, sizeof command, 1);
}

uint8_t KespP8BusRead(uint8_t addr) {
    const BoardCall call;
    listing_comment(true, "KespP8BusRead(addr=0x%2.2x)", addr);
    if (!KespComm2ByteWrite(kP8BusReadCode, addr, 1)) return 0;
    return KespCommResultChar(0);
}
