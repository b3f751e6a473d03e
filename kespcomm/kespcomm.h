/* kespcomm: the Kesp board interface library.
 *
 * A flat API of plain functions, callable by name (every function and setting
 * below has C linkage, so a program may dlopen libkespcomm.so and dlsym any of
 * them). Failures are reported by a false or zero result; output arguments are
 * written only on success. Every function that may touch the board, the link
 * or the log files initialises the library on first use.
 *
 * Addresses are 8-bit (the 7-bit I2C address shifted left by one); the library
 * derives the write address (bit 0 clear) and the read address (bit 0 set).
 * SMBus words travel low byte first.
 */
#ifndef KESPCOMM_KESPCOMM_H
#define KESPCOMM_KESPCOMM_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

/* ---- Library lifecycle ------------------------------------------------- */

#define KESPCOMM_REVISION 0x10148

void _Init_KespComm(void);
void _Exit_KespComm(void);
/* reason: 1 process attach, 0 process detach, 2 thread attach, 3 thread
 * detach. Always returns 1. Not run on load: lazy initialisation does that. */
int DllMain(void* hInst, uint32_t reason, void* reserved);

/* Inert: the library has no window. Each returns false. */
bool KespGUIShow(void);
bool KespGUIHide(void);
bool KespGUIVisible(void);
bool KespGUIShowCom(uint32_t ignored);
bool KespGUIShowGPIO(uint32_t ignored);
bool KespGUIShow2wire(uint32_t ignored);
bool KespGUIShowSPI(uint32_t ignored);
bool KespGUIShowP8Bus(uint32_t ignored);
bool KespGUIShowLog(uint32_t ignored);
bool KespGUIShowScript(uint32_t ignored);

/* ---- Settings (plain globals; defaults in brackets) -------------------- */

extern bool opt_KespComm_LogConsole;              /* [false] debug messages to the console */
extern bool opt_KespComm_Log;                     /* [false] debug messages to the debug log */
extern bool bAutoPortFlag;                        /* [true] connect searches all ports */
extern unsigned int gnDELAY_HOLDING_RESET_msec;   /* [100] board held in reset */
extern unsigned int gnDELAY_VERSION_STRING_msec;  /* [50] wait after release before the banner */
extern unsigned int gnREAD_IDLE_TIMEOUT_msec;     /* [200] read ends this long after the last byte */
extern unsigned int gnGROSS_READSTRING_TIMEOUT_msec; /* [500] read ends this long after it began */
extern bool gAutoBaudFlag;                        /* [true] try every rate of the link's table */
extern int gForcedBaudRate;                       /* [19200] the one rate tried otherwise */
extern char szRequiredBannerPrefix[32];           /* ["Tavro"] a valid banner begins with this */

/* SPI settings: see KespSpi... below. */
extern int SPI_cs_pin;                 /* [9] */
extern int SPI_clock_pin;              /* [10] */
extern int SPI_miso_data_pin;          /* [11] */
extern int SPI_mosi_data_pin;          /* [12] */
extern bool using_high_speed_SPI;      /* [true] the four pins are the board's SPI pins */
extern int gSPI_cpol;                  /* [0] */
extern int gSPI_cpha;                  /* [0] */
extern bool gSPI_msb_first;            /* [true] */
extern bool SPI_invert_mosi;           /* [false] */
extern bool SPI_invert_miso;           /* [false] */
extern bool SPI_cs_pin_active_high;    /* [false] stored only */

/* Native SMBus support, learned by KespSupportsNativeSMBusCommands. */
extern uint16_t nKespNativeSMBusCommandsBitmask;  /* [0] bit n = native sub-command n */
extern bool bKespSupportsNativeSMBusCommands;     /* [false] */
extern bool bKespUseNativeSMBusCommands;          /* [false] dispatchers use the native form */

/* USB link: the chip's latency timer, set when a device is opened, in ms (the
   chip takes 2 to 255); 0 leaves the chip's own timer (16 ms when plugged in).
   The environment variable KESPCOMM_USB_LATENCY_MS overrides it. */
extern unsigned int gnUSB_LATENCY_TIMER_msec;     /* [2] */

/* ---- Board connection -------------------------------------------------- */

int KespBoardConnect(void);          /* USB devices first, then serial ports; 1 connected */
int KespBoardConnectAnyUSB(void);
int KespBoardConnectAnyRS232(void);
void KespBoardDisconnect(void);
int KespBoardConnected(void);        /* asks the active link, which notices an unplugged USB device */
int KespBoardAutoPort(int AutoPortFlag);   /* always 1 */
int KespBoardSetPort(int PortNumber);      /* does nothing, always 0 */
int KespBoardGetPort(void);                /* index of the port last tried or opened */
bool KespBoardGetPortName(char* buffer, unsigned buffer_size);
void KespBoardPortListUpdate(void);
int KespBoardAutoBaud(int AutoBaudFlag);   /* always 1 */
int KespBoardGetAutoBaud(void);
int KespBoardSetBaud(int BaudRate);        /* always 0 */
int KespBoardGetBaud(void);
bool KespBoardGetBanner(char* buffer, unsigned buffer_size);
void KespBoardReset(void);
void KespBoardBannerRequiresPrefix(const char* BoardBannerPrefix);  /* "" switches the check off */
void KespBoardBanner_GetRequiredPrefix(char* buffer, unsigned buffer_size);

/* ---- Command channel --------------------------------------------------- */

/* Send bytes, then collect bytecount_rx reply bytes (0: none). The result says
 * whether the link accepted the write; look at the reply with the two
 * KespCommResult functions. KespComm2ByteWrite keeps the low 8 bits of
 * bytecount_rx. */
bool KespComm2ByteWrite(int Byte1, int Byte2, unsigned bytecount_rx);
bool KespCommStringWrite(const uint8_t* str, unsigned bytecount_tx, unsigned bytecount_rx);
/* Collect more reply bytes without writing; timeout_msec is only reported. */
const char* KespCommStringRead(int requested_count, int timeout_msec);
uint8_t KespCommResultChar(int n);         /* 0 when n is not below the count */
unsigned KespCommResultCharCount(void);
bool KespScriptExecEx(int ScriptOffset, int RepeatCount, int flags);

#define KESP_scriptRecord 0xA7
#define KESP_scriptList 0xA8
#define KESP_scriptExec 0xA9
#define OK_scriptExec 0xB9

/* ---- Clock-rate descriptors -------------------------------------------- */

/* Bits 6-4 decade exponent, bits 3-0 multiplier code; 0x7F = slowest. */
uint8_t KESP_Frequency_Descriptor_of_usec(double cycle_time_usec);
uint8_t KESP_Frequency_Descriptor_of_MHz(double freq_MHz);

/* ---- Debug output, log files, listing ---------------------------------- */

void debug_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debug_printf_n_hexbuf(const char* format, uint32_t count, const uint8_t* hexbuf, ...);
/* Local time as "Wed Dec 23 03:52:41 2026\n"; valid until the next call. */
const char* CurrentTimeStampString(void);

bool CommDebugLogFile_IsOpen(void);
void CommDebugLogFile_Open(const char* filename);
void CommDebugLogFile_Close(void);

bool CommLogListingFile_IsOpen(void);
void CommLogListingFile_Open(const char* filename);
void CommLogListingFile_Close(void);

/* One listing line (time stamp, tab, data field, comment, CR LF) and one
 * continuation line for every further two bytes. */
void KespLogListing(const char* timestampStr, const char* dataFlagStr, unsigned nDataBytes,
                    const uint8_t* DataByteArray, const char* comment);

/* ---- User log ----------------------------------------------------------- */

#define KespLogAttempting 1
#define KespLogSuccess 2
#define KespLogFailure 3

void KespLogComment(int status, const char* comment);
void KespLogData(int status, unsigned num_arg_bytes, const uint8_t* arg_bytes, const char* comment);
bool KespLogFileOpen(const char* FileName);
bool KespLogFileClose(void);
bool KespLogFilter(const char* FilterString);

/* ---- GPIO pins and 8-bit parallel bus ---------------------------------- */

void KespPinWrite(int PinID, int value);
int KespPinRead(int PinID);                 /* 1 high; 0 low or failed */
bool KespP8BusConfigure(uint8_t config);
void KespP8BusWrite(uint8_t addr, uint8_t data);
uint8_t KespP8BusRead(uint8_t addr);        /* 0 when not sent */

/* ---- SPI master --------------------------------------------------------- */

bool KespSpiConfigSCKPin(int _SPI_clock_pin);
bool KespSpiConfigMOSIPin(int _SPI_mosi_data_pin);
bool KespSpiConfigMISOPin(int _SPI_miso_data_pin);
bool KespSpiConfigCSPin(int _SPI_cs_pin);
bool KespSpiConfigCpolCpha(int SPI_cpol, int SPI_cpha);
bool KespSpiConfigMSBFirst(int SPI_msb_first);
bool KespSpiConfigCSPinActiveHigh(int _SPI_cs_pin_active_high);  /* always false */
bool KespSpiConfigSCKSpeedKhz(int SPI_speed_khz);
uint8_t KespSpiByte(int mosi);
/* miso_buf has room for byte_count bytes; at most 99 bytes fit one reply. */
bool KespSpiTransfer(unsigned int byte_count, const uint8_t* mosi, uint8_t* miso_buf);
bool KespSpiCsAssert(void);
bool KespSpiCsNegate(void);

/* ---- I2C write-and-read ------------------------------------------------- */

/* received_data has room for requested_data_count bytes; pReceived_data_count
 * may be null. */
bool KespI2CWriteAndReadBytes(int DeviceAddr8, unsigned int I2C_nWrite, unsigned int requested_data_count,
                              const uint8_t* I2C_WriteBuf, uint8_t* received_data,
                              unsigned int* pReceived_data_count);
bool KespI2CWriteAndReadBytes_portable(int DeviceAddr8, unsigned int I2C_nWrite,
                                       unsigned int requested_data_count, const uint8_t* I2C_WriteBuf,
                                       uint8_t* received_data, unsigned int* pReceived_data_count);
bool KespI2CWriteAndReadBytes_native(int DeviceAddr8, unsigned int I2C_nWrite,
                                     unsigned int requested_data_count, const uint8_t* I2C_WriteBuf,
                                     uint8_t* received_data, unsigned int* pReceived_data_count);

/* ---- SMBus -------------------------------------------------------------- */

bool KespSupportsNativeSMBusCommands(void);

bool KespSMBusQuick(int DeviceAddr8);
bool KespSMBusSendByte(int DeviceAddr8, int cmd);
bool KespSMBusReceiveByte(int DeviceAddr8, uint8_t* databuf);
bool KespSMBusWriteByte(int DeviceAddr8, int cmd, int data);
bool KespSMBusWriteWord(int DeviceAddr8, int cmd, int data);
bool KespSMBusReadByte(int DeviceAddr8, int cmd, uint8_t* databuf);
bool KespSMBusReadWord(int DeviceAddr8, int cmd, uint16_t* buf);
bool KespSMBusProcessCall(int DeviceAddr8, int cmd, int data, uint16_t* buf);
bool KespSMBusAlertResponse(uint8_t* AddrByteBuf);
bool KespSMBusWriteToHost(int DeviceAddr8, int data);

bool KespSMBusQuick_portable(int DeviceAddr8);
bool KespSMBusSendByte_portable(int DeviceAddr8, int cmd);
bool KespSMBusReceiveByte_portable(int DeviceAddr8, uint8_t* databuf);
bool KespSMBusWriteByte_portable(int DeviceAddr8, int cmd, int data);
bool KespSMBusWriteWord_portable(int DeviceAddr8, int cmd, int data);
bool KespSMBusReadByte_portable(int DeviceAddr8, int cmd, uint8_t* databuf);
bool KespSMBusReadWord_portable(int DeviceAddr8, int cmd, uint16_t* buf);
bool KespSMBusProcessCall_portable(int DeviceAddr8, int cmd, int data, uint16_t* buf);

bool KespSMBusQuick_native(int DeviceAddr8);
bool KespSMBusSendByte_native(int DeviceAddr8, int cmd);
bool KespSMBusReceiveByte_native(int DeviceAddr8, uint8_t* databuf);
bool KespSMBusWriteByte_native(int DeviceAddr8, int cmd, int data);
bool KespSMBusWriteWord_native(int DeviceAddr8, int cmd, int data);
bool KespSMBusReadByte_native(int DeviceAddr8, int cmd, uint8_t* databuf);
bool KespSMBusReadWord_native(int DeviceAddr8, int cmd, uint16_t* buf);
bool KespSMBusProcessCall_native(int DeviceAddr8, int cmd, int data, uint16_t* buf);

/* Blocks: count data bytes; a count byte of 0 from a device means 256.
 * databuf has room for bufsize bytes; bytes of a block beyond bufsize are not
 * stored (*countptr still shows the device's count). */
bool KespSMBusWriteBlock(int DeviceAddr8, int cmd, unsigned int count, const uint8_t* databuf);
bool KespSMBusWriteBlock_portable(int DeviceAddr8, int cmd, unsigned int count, const uint8_t* databuf);
bool KespSMBusWriteBlock_native(int DeviceAddr8, int cmd, unsigned int count, const uint8_t* databuf);
bool KespSMBusReadBlock(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf, unsigned int bufsize);
bool KespSMBusReadBlock_portable(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf,
                                 unsigned int bufsize);
bool KespSMBusReadBlock_native(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf,
                               unsigned int bufsize);
bool KespSMBusReadBlockPEC(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf, unsigned int bufsize);
bool KespSMBusReadBlockPEC_portable(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf,
                                    unsigned int bufsize);
bool KespSMBusReadBlockPEC_native(int DeviceAddr8, int cmd, uint8_t* countptr, uint8_t* databuf,
                                  unsigned int bufsize);
/* SMBus CRC-8 (polynomial 0x07, MSB first, no reflection, no final XOR). */
uint8_t PEC_crc8(const uint8_t* message, unsigned int nBytes, int initial_remainder);

#ifdef __cplusplus
} /* extern "C" */

/* Descriptor texts, for example "(1.00 x 0.01ms)" and "(100KHz)". */
void KespPeriodToString(int kespFreq_descriptor, std::string& str);
void KespFrequencyToString(int kespFreq_descriptor, std::string& str);

/* Observer of every listing line, called whether or not the file is open. */
typedef void (*KespLogCallback_t)(std::string text);
/* Installs MyCallBack (null allowed) and returns the callback it replaces. */
KespLogCallback_t KespLogCallback(KespLogCallback_t MyCallBack);
#endif

#endif /* KESPCOMM_KESPCOMM_H */
