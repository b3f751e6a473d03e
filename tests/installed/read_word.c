/* A program built against the installed library: connects, reads one SMBus
 * word from the QV6204 (8-bit address 0x4E, register TH1 0xA0), prints it as
 * 0x%04x and disconnects. Exit code 0 when the board answered. */
#include <stdio.h>

#include <kespcomm/kespcomm.h>

int main(void) {
    uint16_t word = 0;
    if (!KespBoardConnect()) {
        fprintf(stderr, "no board\n");
        return 1;
    }
    bool read = KespSMBusReadWord(0x4E, 0xA0, &word);
    KespBoardDisconnect();
    if (!read || KespBoardConnected()) {
        fprintf(stderr, "read %s, still connected %d\n", read ? "ok" : "failed", KespBoardConnected());
        return 1;
    }
    printf("0x%04x\n", word);
    return 0;
}
