// Why a connection failed, as the console says after "Unable to connect to
// any KESP board.": one line per place searched, shown without debug mode.
// The real program on serial ports that are missing, silent, answered with
// another board's banner, in use and not permitted, and on the USB library.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/serial_errors.h"
#include "sim/pty_server.h"
#include "support/console_runner.h"
#include "support/menu_runner.h"

namespace {

// Short reset delays and read time-outs, typed at the main menu, then C and X.
const std::string kQuickConnect = "A\nR\n1\nA\nV\n1\nA\nI\n20\nA\nG\n50\nC\nX\n";
const std::string kUnable = "\n\nUnable to connect to any KESP board.\n";

// The lines after "Unable to connect ...", up to the empty line that ends them.
std::string reason_lines(const std::string& output) {
    const size_t at = output.find(kUnable);
    if (at == std::string::npos) return "(no \"Unable to connect\" line)\n" + output;
    const size_t begin = at + kUnable.size();
    return output.substr(begin, output.find("\n\n", begin) + 1 - begin);
}

std::string group_of(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "?";
    const group* g = getgrgid(st.st_gid);
    return g ? g->gr_name : std::to_string(st.st_gid);
}

std::unique_ptr<kespsim::PtyServer> serve(const kespsim::BoardSettings& settings) {
    auto server = std::make_unique<kespsim::PtyServer>(settings);
    std::string error;
    EXPECT_TRUE(server->start(&error)) << error;
    return server;
}

TEST(ConnectReasons, EverySerialPortAndTheUsbLibrarySayWhatHappened) {
    kespsim::BoardSettings silent;
    silent.silent = true;
    kespsim::BoardSettings other_board;
    other_board.banner = "Acme board v2";
    auto quiet = serve(silent);
    auto acme = serve(other_board);
    auto busy = serve({});
    auto denied = serve({});
    auto locked = serve({});

    for (const auto* open_to_all : {quiet.get(), acme.get(), busy.get()})
        ASSERT_EQ(chmod(open_to_all->slave_path().c_str(), 0666), 0);
    // Another program holds the port for exclusive use; the program may reach it otherwise.
    const int holder = open(busy->slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
    // A port open to the group serial ports have, which the program's user is not in;
    // and one open to its owner alone, which no group can help with.
    if (const group* dialout = getgrnam("dialout")) (void)!chown(denied->slave_path().c_str(), -1, dialout->gr_gid);
    ASSERT_EQ(chmod(denied->slave_path().c_str(), 0660), 0);
    const std::string grp = group_of(denied->slave_path());
    if (const group* dialout = getgrnam("dialout")) (void)!chown(locked->slave_path().c_str(), -1, dialout->gr_gid);
    ASSERT_EQ(chmod(locked->slave_path().c_str(), 0600), 0);
    const std::string locked_group = group_of(locked->slave_path());

    const std::string ports = "/nonexistent/ttyX:" + quiet->slave_path() + ":" + acme->slave_path() + ":" +
                              busy->slave_path() + ":" + denied->slave_path() + ":" + locked->slave_path() +
                              ":/dev/null";
    const ConsoleRun r = run_console(
        kQuickConnect, {}, {{"KESPCOMM_D2XX_LIBRARY", "/nonexistent/libftd2xx.so"}, {"KESPCOMM_SERIAL_PORTS", ports}},
        "", RunAs::unprivileged);
    close(holder);
    EXPECT_EQ(reason_lines(r.output),
              "  USB: the D2XX library /nonexistent/libftd2xx.so is not loaded (/nonexistent/libftd2xx.so: cannot "
              "open shared object file: No such file or directory); KESPCOMM_D2XX_LIBRARY names the library to load\n"
              "  /nonexistent/ttyX: no such device\n"
              "  " +
                  quiet->slave_path() +
                  ": no banner at 115200, 57600, 19200, 9600 baud\n"
                  "  " +
                  acme->slave_path() +
                  ": banner \"Acme board v2\" at 115200 baud does not begin with \"Tavro\"\n"
                  "  " +
                  busy->slave_path() +
                  ": in use by another program\n"
                  "  " +
                  denied->slave_path() + ": permission denied: the device belongs to the group " + grp +
                  "; add yourself to it (sudo usermod -a -G " + grp + " $USER) and log in again\n" + "  " +
                  locked->slave_path() + ": permission denied: the device is crw------- root " + locked_group +
                  (locked_group == "root" ? ", and its group is root, which is not for users to join"
                                          : ", and its group may not read and write it") +
                  "; give it a group of users with read and write access "
                  "with a udev rule, as 60-kespcomm.rules does for FTDI adapters (GROUP=\"dialout\", "
                  "MODE=\"0660\"), and join that group\n"
                  "  /dev/null: not a serial port (the file is not a terminal)\n")
        << r.output;
    EXPECT_EQ(r.exit_code, 0);
}

// The advice after a refused open follows from the device's mode and group and
// the user's groups: join the group only where that helps, never root.
TEST(ConnectReasons, PermissionAdviceFollowsModeAndGroups) {
    const std::string udev = "give it a group of users with read and write access with a udev rule";
    const struct {
        unsigned mode;
        const char* group;
        bool listed, now;
        std::string says;
    } cases[] = {
        {020660, "dialout", false, false,
         "belongs to the group dialout; add yourself to it (sudo usermod -a -G dialout"},
        {020660, "dialout", true, false,
         "which you have joined, but this login session is not in it yet; log in again"},
        {020660, "dialout", true, true, "which you are in: something else keeps you out (an access control list"},
        {020640, "dialout", true, true, "crw-r----- root dialout, and its group may not read and write it; " + udev},
        {020600, "root", true, true,
         "crw------- root root, and its group is root, which is not for users to join; " + udev},
        {020660, "root", false, false, "crw-rw---- root root, and its group is root, which is not for users to join"},
    };
    for (const auto& c : cases) {
        DeviceAccess access;
        access.mode = c.mode;
        access.owner = "root";
        access.group = c.group;
        access.group_is_root = std::string(c.group) == "root";
        access.listed_in_group = c.listed;
        access.in_group_now = c.now;
        const std::string text = permission_denied_text("/dev/ttyUSB0", access);
        EXPECT_TRUE(contains(text, c.says)) << text;
        EXPECT_EQ(contains(text, "usermod"), !c.listed && !access.group_is_root) << text;
        EXPECT_FALSE(contains(text, "-G root")) << text;
    }
}

// The USB side: the library under its default name, and a device tried.
TEST(ConnectReasons, UsbLibraryAndDevices) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        EnvList env;
        std::string lines;
    } cases[] = {
        {"default library name",
         {},
         {{"KESPCOMM_D2XX_LIBRARY", ""}, {"KESPCOMM_SERIAL_PORTS", ""}},
         "  USB: the D2XX library libftd2xx.so is not loaded (libftd2xx.so: cannot open shared object file: No such "
         "file or directory); KESPCOMM_D2XX_LIBRARY names the library to load\n"},
        {"silent USB board",
         {"--simulate"},
         {{"KESPSIM_SILENT", "1"}, {"KESPCOMM_SERIAL_PORTS", ""}},
         "  USB: the D2XX library " KESPSIM_D2XX_PATH " is loaded and lists 1 device\n"
         "  USB:0: no banner at 921600, 625000, 460800, 115200, 19200 baud\n"},
        {"no USB device",
         {"--simulate"},
         {{"KESPSIM_USB_DEVICES", "0"}, {"KESPCOMM_SERIAL_PORTS", ""}},
         "  USB: the D2XX library " KESPSIM_D2XX_PATH " is loaded and lists 0 devices\n"},
    };
    for (const auto& c : cases) {
        const ConsoleRun r = run_console(kQuickConnect, c.args, c.env);
        EXPECT_EQ(reason_lines(r.output), c.lines) << c.name << "\n" << r.output;
    }
}

// A long port list is described up to a bound, then counted.
TEST(ConnectReasons, LongPortListEndsWithACount) {
    std::string ports;
    for (int n = 0; n < 100; ++n) ports += "/nonexistent/tty" + std::to_string(n) + ":";
    const ConsoleRun r = run_console(
        kQuickConnect, {}, {{"KESPCOMM_D2XX_LIBRARY", "/nonexistent/libftd2xx.so"}, {"KESPCOMM_SERIAL_PORTS", ports}});
    const std::string lines = reason_lines(r.output);
    EXPECT_EQ(occurrences(lines, ": no such device\n"), 64u) << lines;
    EXPECT_NE(lines.find("  /nonexistent/tty63: no such device\n  ... and 36 more places\n"), std::string::npos)
        << lines;
}

}  // namespace
