/* The header as a C program sees it, linked against libkespcomm.so: the C
 * forms of the descriptor texts, the descriptors in hertz, the fault table
 * (with no board: nothing here connects one) and the C observer of the
 * listing. Exit code 0 when every check holds. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "kespcomm/kespcomm.h"

/* Failures are counted rather than aborting the run, so one run reports each failed check; main
   turns the count into the exit code. */
static int failures;

/* The descriptor argument only labels the message. Fault checks pass a fault code in it, so code
   13 would print as 0x0d. */
static void check(int ok, const char* what, int descriptor) {
    if (!ok) {
        printf("FAILED: %s (descriptor 0x%02x)\n", what, descriptor);
        ++failures;
    }
}

typedef bool (*text_fn)(int, char*, unsigned);

/* Filled by observe through the context pointer, so it must stay alive for as long as the observer
   is registered. */
struct seen_lines {
    int count;
    char first[128];
};

static void observe(const char* text, void* context) {
    struct seen_lines* seen = (struct seen_lines*)context;
    /* The old count is tested, so only the first line is stored and later ones are just counted.
       snprintf cuts a longer line to 127 characters and terminates it. */
    if (seen->count++ == 0) snprintf(seen->first, sizeof seen->first, "%s", text);
}

int main(void) {
    /* Each row gives one rate in two forms: 0x24 is 2.5 us, hence 4.0 x 100 KHz, and 0x131 is 12.5
       us, hence 8.0 x 10 KHz. 0x7F shows that an undefined descriptor still succeeds with a text.
       0x131 lies outside the 0 to 255 range of the loop below. */
    static const struct {
        int descriptor;
        const char* period;
        const char* frequency;
    } cases[] = {
        {0x30, "(1.00 x 0.01ms)", "(100KHz)"},       {0x24, "(2.5 x 1us)", "(4.0 x 100KHz)"},
        {0x00, "(1.00 x 0.01us)", "(100MHz)"},       {0x7F, "(undefined)", "(undefined)"},
        {0x131, "(1.25 x 0.01ms)", "(8.0 x 10KHz)"},
    };
    char buffer[KESP_DESCRIPTOR_TEXT_SIZE];
    for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        int d = cases[i].descriptor;
        /* strcmp runs only after the call succeeds, since a refused call leaves the buffer
           unwritten. */
        check(KespPeriodToText(d, buffer, sizeof buffer) && strcmp(buffer, cases[i].period) == 0, "period text", d);
        check(KespFrequencyToText(d, buffer, sizeof buffer) && strcmp(buffer, cases[i].frequency) == 0,
              "frequency text", d);
    }

    /* Every descriptor's texts fit KESP_DESCRIPTOR_TEXT_SIZE. */
    for (int d = 0; d < 256; ++d) {
        check(KespPeriodToText(d, buffer, sizeof buffer), "period text fits", d);
        check(KespFrequencyToText(d, buffer, sizeof buffer), "frequency text fits", d);
    }

    /* A buffer one short of the text and its terminator, or none, is left as it was. */
    const text_fn forms[] = {KespPeriodToText, KespFrequencyToText};
    for (unsigned f = 0; f < 2; ++f) {
        char text[KESP_DESCRIPTOR_TEXT_SIZE];
        forms[f](0x30, text, sizeof text);
        /* The terminator counts: "(1.00 x 0.01ms)" has 15 characters, so 16 bytes are enough and
           15 must be refused. */
        unsigned size = (unsigned)strlen(text) + 1;
        memset(buffer, 'x', sizeof buffer);
        check(!forms[f](0x30, buffer, size - 1), "short buffer refused", 0x30);
        /* Index size - 2 is the last byte of the shortened buffer, so a partial copy shows at
           either end. */
        check(buffer[0] == 'x' && buffer[size - 2] == 'x', "short buffer untouched", 0x30);
        check(forms[f](0x30, buffer, size) && strcmp(buffer, text) == 0, "exact buffer filled", 0x30);
        check(!forms[f](0x30, NULL, 0) && !forms[f](0x30, buffer, 0), "no buffer refused", 0x30);
    }

    /* The fault table: each code's errno and text. */
    static const struct {
        int fault;
        int error_number;
    } faults[] = {
        {KESP_FAULT_NONE, 0},
        {KESP_FAULT_NO_BOARD, ENODEV},
        {KESP_FAULT_BOARD_GONE, ENODEV},
        {KESP_FAULT_TIMEOUT, ETIMEDOUT},
        {KESP_FAULT_BAD_REPLY, EPROTO},
        {KESP_FAULT_ADDRESS_NACK, ENXIO},
        {KESP_FAULT_DATA_NACK, EIO},
        {KESP_FAULT_BAD_STATUS, EPROTO},
        {KESP_FAULT_PEC, EBADMSG},
        {KESP_FAULT_UNSUPPORTED, EOPNOTSUPP},
        {KESP_FAULT_INVALID, EINVAL},
        {KESP_FAULT_BUSY, EBUSY},
        {KESP_FAULT_CAPTURE, EIO},
    };
    for (unsigned i = 0; i < sizeof faults / sizeof faults[0]; ++i) {
        check(KespFaultErrno(faults[i].fault) == faults[i].error_number, "fault errno", faults[i].fault);
        /* Only the fallback text is ruled out here; the exact wording of each fault is left free. */
        check(strcmp(KespFaultText(faults[i].fault), "unknown fault") != 0, "fault text", faults[i].fault);
    }
    check(strcmp(KespFaultText(13), "unknown fault") == 0 && strcmp(KespFaultText(-1), "unknown fault") == 0,
          "unknown fault text", 13);
    /* This has to come before the transfers below, which record faults. The refused short buffers
       above must not have recorded one. */
    check(KespLastFault() == KESP_FAULT_NONE, "no fault before any call", 0);

    /* Without a board: every transfer says so; a bad argument says that first. */
    {
        KespSMBusData data;
        uint32_t hz = 0;
        uint8_t byte = 0;
        KespI2CMessage message = {0x50, KESP_I2C_M_RD, 1, &byte};
        data.byte = 0;
        /* The && makes the transfer run before its fault is read. */
        check(!KespSMBusTransfer(0x50, KESP_SMBUS_READ, 0x10, KESP_SMBUS_BYTE_DATA, &data, false) &&
                  KespFaultErrno(KespLastFault()) == ENODEV,
              "SMBus transfer without a board", KespLastFault());
        check(!KespI2CTransfer(&message, 1) && KespLastFault() == KESP_FAULT_NO_BOARD, "I2C transfer without a board",
              KespLastFault());
        check(!KespI2CGetClockHz(&hz) && KespLastFault() == KESP_FAULT_NO_BOARD, "clock without a board",
              KespLastFault());
        /* 0x80 is the first value past the 7-bit maximum 0x7F. There is still no board, so EINVAL
           instead of ENODEV proves that the argument is checked first. */
        check(!KespSMBusTransfer(0x80, KESP_SMBUS_READ, 0x10, KESP_SMBUS_BYTE_DATA, &data, false) &&
                  KespFaultErrno(KespLastFault()) == EINVAL,
              "address above 7 bits", KespLastFault());
        check(!KespI2CSetClockHz(0, &hz) && KespLastFault() == KESP_FAULT_INVALID, "clock of 0 Hz", KespLastFault());
    }
    check(KespDescriptorForHz(400000) == 0x24 && KespDescriptorToHz(0x24) == 400000, "400 kHz", 0x24);

    /* The C observer gets each listing line with its context, until removed. */
    struct seen_lines seen = {0, ""};
    const uint8_t bytes[3] = {0x12, 0x34, 0x56};
    KespLogCallbackC(observe, &seen);
    /* Three bytes take two lines: 0x12 0x34 with the note on the first, and 0x56 left for the
       second. */
    KespLogListing("12:00:00", ">", 3, bytes, "; note");
    check(seen.count == 2, "two listing lines observed", 0);
    check(strstr(seen.first, "> 0x12 0x34") != NULL && strstr(seen.first, "; note\r\n") != NULL,
          "first line observed as written", 0);
    /* Removal also ends the use of the pointer to the local seen. */
    KespLogCallbackC(NULL, NULL);
    KespLogListing("12:00:00", ">", 1, bytes, "");
    check(seen.count == 2, "no line after the observer is removed", 0);

    if (failures == 0) printf("all checks passed\n");
    return failures == 0 ? 0 : 1;
}
