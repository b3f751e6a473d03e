// kespcomm.dll loaded as other programs load it: by LoadLibrary, every entry
// by GetProcAddress. Its loader entry point leaves the library alone; the
// exported DllMain does what a program asks of it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

class LoadedDll : public ::testing::Test {
protected:
    void SetUp() override {
        dll = LoadLibraryA(KESPCOMM_DLL_PATH);
        ASSERT_NE(dll, nullptr) << KESPCOMM_DLL_PATH;
    }
    template <typename Fn>
    Fn entry(const char* name) {
        auto address = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
        EXPECT_NE(address, nullptr) << name;
        return address;
    }
    // The debug log, which the DLL writes as debug messages happen.
    std::string debug_log() {
        std::ifstream in(log_path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    HMODULE dll = nullptr;
    std::string log_path =
        std::string(TEST_BINARY_DIR) + "/dll_entry_" + std::to_string(GetCurrentProcessId()) + ".log";
};

TEST_F(LoadedDll, LoadingLeavesInitialisationToTheFirstCallAndDllMainWorksWhenCalled) {
    auto open_debug_log = entry<void (*)(const char*)>("CommDebugLogFile_Open");
    auto connected = entry<int (*)()>("KespBoardConnected");
    auto dll_main = entry<int (*)(void*, uint32_t, void*)>("DllMain");
    auto close_debug_log = entry<void (*)()>("CommDebugLogFile_Close");
    ASSERT_TRUE(open_debug_log && connected && dll_main && close_debug_log);
    open_debug_log(log_path.c_str());  // does not initialise the library

    // A thread start reaches the DLL's entry point, which writes nothing.
    std::thread([] {}).join();
    EXPECT_EQ(debug_log(), "");

    // The first call initialises: nothing had done so at load.
    EXPECT_EQ(connected(), 0);
    EXPECT_NE(debug_log().find("\nkespcomm.dll.DllEntryPoint(DLL_PROCESS_ATTACH) reference_count increased to 1"),
              std::string::npos)
        << debug_log();

    EXPECT_EQ(dll_main(nullptr, 2, nullptr), 1);
    EXPECT_EQ(dll_main(nullptr, 1, nullptr), 1);
    const std::string log = debug_log();
    EXPECT_NE(log.find("\nkespcomm.dll.DllEntryPoint(DLL_THREAD_ATTACH)"), std::string::npos) << log;
    EXPECT_NE(log.find("\nkespcomm.dll.DllEntryPoint(DLL_PROCESS_ATTACH) reference_count increased to 2"),
              std::string::npos)
        << log;
    close_debug_log();
    DeleteFileA(log_path.c_str());
}

TEST_F(LoadedDll, SettingsAreExportedAsData) {
    auto idle = entry<unsigned*>("gnREAD_IDLE_TIMEOUT_msec");
    auto prefix = entry<char*>("szRequiredBannerPrefix");
    ASSERT_TRUE(idle && prefix);
    EXPECT_EQ(*idle, 200u);
    EXPECT_STREQ(prefix, "Tavro");
}

}  // namespace
