// Library initialisation, exit and the inert GUI functions. Each case runs in
// a fresh process, so "first call" means first in the process.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

#include "kespcomm/library.h"
#include "support/capture.h"

namespace {
TEST(Lifecycle, FirstCallInitialisesOnceWithItsMessages) {
    DebugCapture debug;  // does not initialise the library
    EXPECT_EQ(reference_count, 0u);
    EXPECT_EQ(Active_Connection, &The_Null_Connection);
    EXPECT_FALSE(KespBoardConnected());
    EXPECT_EQ(reference_count, 1u);
    EXPECT_NE(TheFTDIdll, nullptr);
    const std::string first = debug.text;
    EXPECT_EQ(first.find("\nkespcomm.dll.DllEntryPoint(DLL_PROCESS_ATTACH)\ncompile-time options:"
                         "\n\tKESPCOMM_REVISION = 0x10148\n\t__FILE__ = \"kespcomm\"\n\t__DATE__ = \""),
              0u);
    EXPECT_NE(first.find("\n\tDEBUG = undefined\n\tDEBUG_TO_CONSOLE = 1"
                         "\nkespcomm.dll.DllEntryPoint(DLL_PROCESS_ATTACH) reference_count increased to 1"
                         "\nconstructing new FTDI_DLL():"),
              std::string::npos);
    EXPECT_NE(first.find("\nconstructed FTDI_DLL()."), std::string::npos);

    debug.text.clear();
    EXPECT_FALSE(KespBoardConnected());
    EXPECT_EQ(debug.text.find("DLL_PROCESS_ATTACH"), std::string::npos);
    EXPECT_EQ(reference_count, 1u);
}

// First calls made at the same moment on several threads: one initialises,
// the others wait for it and then find the binding made.
TEST(Lifecycle, FirstCallsOnSeveralThreadsInitialiseOnce) {
    DebugCapture debug;  // only the initialisation writes debug messages here
    constexpr int kThreads = 8;
    std::atomic<int> not_ready{kThreads};
    std::vector<FTDI_DLL*> binding_seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            not_ready.fetch_sub(1);
            while (not_ready.load() > 0) std::this_thread::yield();  // all call at once
            EXPECT_FALSE(KespBoardConnected());
            binding_seen[static_cast<size_t>(i)] = TheFTDIdll;
        });
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(reference_count, 1u);
    for (FTDI_DLL* binding : binding_seen) EXPECT_TRUE(binding != nullptr && binding == TheFTDIdll);
    const std::string attach = "\nkespcomm.dll.DllEntryPoint(DLL_PROCESS_ATTACH)\n";
    const size_t first = debug.text.find(attach);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(debug.text.find(attach, first + 1), std::string::npos) << debug.text;
}

// First calls that use the D2XX binding at once on several threads: none of
// them may find the library initialised before the binding is made.
TEST(Lifecycle, FirstCallsUsingTheBindingOnSeveralThreads) {
    constexpr int kThreads = 8;
    std::atomic<int> not_ready{kThreads};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            not_ready.fetch_sub(1);
            while (not_ready.load() > 0) std::this_thread::yield();
            char list[512];
            KespBoardListUSB(list, sizeof list);
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(reference_count, 1u);
    EXPECT_NE(TheFTDIdll, nullptr);
}

// A test program runs its cases one after another in one process: nothing of
// the last session survives restore_initial_state.
TEST(Lifecycle, RestoreLeavesNothingOfTheLastSession) {
    setenv("KESPCOMM_SERIAL_PORTS", "/nonexistent/ttyKESP0", 1);
    EXPECT_EQ(KespBoardConnectAnyRS232(), 0);
    unsetenv("KESPCOMM_SERIAL_PORTS");
    ASSERT_NE(KespBoardSearchReport(nullptr, 0), 0u);
    ASSERT_NE(TheFTDIdll, nullptr);

    restore_initial_state();
    EXPECT_EQ(KespBoardSearchReport(nullptr, 0), 0u) << "the search report";
    EXPECT_EQ(reference_count, 0u);
    EXPECT_EQ(TheFTDIdll, nullptr);
    EXPECT_EQ(Active_Connection, &The_Null_Connection);
}

// Every setting goes back to its initial value, those of batches and SPI too.
TEST(Lifecycle, RestorePutsEverySettingBack) {
    bKespBatchesOn = false;
    gnKespBatchMaxCommandBytes = 7;
    bKespUseNativeSMBusCommands = true;
    gSPI_cpol = gSPI_cpha = 1;
    gSPI_msb_first = false;
    gnGROSS_READSTRING_TIMEOUT_msec = 1;
    restore_initial_state();
    EXPECT_TRUE(bKespBatchesOn);
    EXPECT_EQ(gnKespBatchMaxCommandBytes, 1024u);
    EXPECT_FALSE(bKespUseNativeSMBusCommands);
    EXPECT_EQ((std::tuple{gSPI_cpol, gSPI_cpha, gSPI_msb_first}), (std::tuple{0, 0, true}));
    EXPECT_EQ(gnGROSS_READSTRING_TIMEOUT_msec, 500u);
}

TEST(Lifecycle, SettersThatDoNotInitialise) {
    KespBoardGetAutoBaud();
    KespBoardBannerRequiresPrefix("Tavro");
    char prefix[8];
    KespBoardBanner_GetRequiredPrefix(prefix, sizeof prefix);
    std::string text;
    KespPeriodToString(0x30, text);
    EXPECT_EQ(reference_count, 0u);
}

TEST(Lifecycle, ExitClosesTheFilesAndCountStopsAtZero) {
    DebugCapture debug;
    KespLogFilter("");
    CommLogListingFile.Open("/dev/null");
    _Exit_KespComm();
    EXPECT_FALSE(CommLogListingFile.IsOpen());
    EXPECT_EQ(reference_count, 0u);
    EXPECT_NE(debug.text.find("\nkespcomm.dll.DllEntryPoint(DLL_PROCESS_DETACH)"
                              "\nkespcomm.dll.DllEntryPoint(DLL_PROCESS_DETACH) reference_count decreased to 0"
                              "\nkespcomm.dll.DllEntryPoint(DLL_PROCESS_DETACH) done."),
              std::string::npos);
    _Exit_KespComm();
    EXPECT_EQ(reference_count, 0u);
}

// The count is 0 again after an exit, so the next call initialises again.
TEST(Lifecycle, CallAfterExitInitialisesAgain) {
    EXPECT_FALSE(KespBoardConnected());
    _Exit_KespComm();
    ASSERT_EQ(reference_count, 0u);
    DebugCapture debug;
    EXPECT_FALSE(KespBoardConnected());
    EXPECT_EQ(reference_count, 1u);
    EXPECT_NE(debug.text.find("reference_count increased to 1"), std::string::npos) << debug.text;
    EXPECT_NE(TheFTDIdll, nullptr);
}

TEST(Lifecycle, EntryPointAndGuiFunctions) {
    DebugCapture debug;
    for (uint32_t reason : {2u, 3u, 7u}) EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1);
    EXPECT_EQ(debug.text,
              "\nkespcomm.dll.DllEntryPoint(DLL_THREAD_ATTACH)\nkespcomm.dll.DllEntryPoint(DLL_THREAD_DETACH)");
    EXPECT_EQ(DllMain(nullptr, 1, nullptr), 1);
    EXPECT_EQ(reference_count, 1u);
    EXPECT_EQ(DllMain(nullptr, 0, nullptr), 1);
    EXPECT_EQ(reference_count, 0u);

    bool (*const plain[])() = {KespGUIShow, KespGUIHide, KespGUIVisible};
    for (auto f : plain) EXPECT_FALSE(f());
    bool (*const with_argument[])(uint32_t) = {KespGUIShowCom,   KespGUIShowGPIO, KespGUIShow2wire, KespGUIShowSPI,
                                               KespGUIShowP8Bus, KespGUIShowLog,  KespGUIShowScript};
    for (auto f : with_argument) EXPECT_FALSE(f(1));
}
}  // namespace
