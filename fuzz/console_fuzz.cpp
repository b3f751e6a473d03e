// Feeds arbitrary keystrokes and numbers to the console menus.
//
// Input: the keys typed, up to the first 0x00 byte; after it, the reply
// script (fuzz_link.h) that the board plays back. A run starts as the program
// does right after connecting (the connected menu), and when that menu is
// left it disconnects and goes on in the main menu, as main does. The run
// ends when the keys run out (InputEnded).
//
// The menus may open log files under typed names: the target works in a
// directory of its own, a '/' typed is taken as '_' so that no name leaves
// it, and the files are removed after every run.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "console/input.h"
#include "console/menus.h"
#include "console/menu_qv6204.h"
#include "fuzz/fuzz_link.h"

namespace {

// Each run may make this many board exchanges; after that the board stops
// answering, which ends the long register tests early.
constexpr unsigned kExchangesPerRun = 2000;
constexpr int kServoRunMsec = 2;

FuzzLink the_link;
std::string work_dir;

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};
NullBuffer discard_output;

void keep_runs_short() {
    if (max_loop_duration_msec > kServoRunMsec) max_loop_duration_msec = kServoRunMsec;
    opt_KespComm_LogConsole = false;  // debug text would go to the terminal, not to std::cout
}

void reset_settings() {
    gnDELAY_HOLDING_RESET_msec = 0;
    gnDELAY_VERSION_STRING_msec = 0;
    gnREAD_IDLE_TIMEOUT_msec = 1;
    gnGROSS_READSTRING_TIMEOUT_msec = 1;
    bAutoPortFlag = false;  // a connect re-opens the fuzz link instead of searching real ports
    KespBoardBannerRequiresPrefix("");
    bKespUseNativeSMBusCommands = false;
    bKespSupportsNativeSMBusCommands = false;
    nKespNativeSMBusCommandsBitmask = 0;
    opt_KespComm_Log = false;
    max_loop_duration_msec = kServoRunMsec;
    ConvergeStep = 1;
    Hysteresis = 1;
    ADCCONselectedBit_0_6 = 2;
}

void remove_log_files() {
    KespLogFileClose();
    CommLogListingFile_Close();
    CommDebugLogFile_Close();
    DIR* dir = opendir(work_dir.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        unlink((work_dir + "/" + entry->d_name).c_str());
    }
    closedir(dir);
}

void run_menus() {
    try {
        menu_connected();
        KespBoardDisconnect();
        menu_main();
    } catch (const InputEnded&) {
        // The keys ran out: the program would end here with result 0.
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char templ[] = "/tmp/kespcomm-console-fuzz-XXXXXX";
    if (!mkdtemp(templ) || chdir(templ) != 0) {
        std::cerr << "console_fuzz: cannot make a work directory" << std::endl;
        std::exit(1);
    }
    work_dir = templ;
    std::atexit([] { rmdir(work_dir.c_str()); });
    kespcomm_lazy_init();
    Active_Connection = &the_link;
    the_link.on_exchange = keep_runs_short;
    std::cout.rdbuf(&discard_output);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t key_count = split ? static_cast<size_t>(split - data) : size;
    std::string keys(reinterpret_cast<const char*>(data), key_count);
    for (char& c : keys)
        if (c == '/') c = '_';
    ByteReader replies(split ? split + 1 : data + size, split ? size - key_count - 1 : 0);

    reset_settings();
    Active_Connection = &the_link;
    the_link.start(&replies, kExchangesPerRun);
    std::stringbuf key_buffer(keys, std::ios::in);
    std::streambuf* saved = std::cin.rdbuf(&key_buffer);
    std::cin.clear();
    run_menus();
    std::cin.rdbuf(saved);
    std::cin.clear();
    the_link.stop();
    remove_log_files();
    return 0;
}
