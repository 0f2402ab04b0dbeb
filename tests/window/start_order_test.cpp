// The program started with a guard preloaded (thread_state_guard.cpp) that ends it with SIGABRT
// and one line on stderr the moment it changes the environment or the locale while a second
// thread runs. A start that did so crashed only now and then; under the guard it fails every
// time. Both ways the program starts on a bare X display: without a session bus (it then tells
// libdbus not to start one) and with one.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace carousel_e2e {
namespace {

struct BusCase {
    const char* name;
    bool session_bus;
};

class StartOrder : public testing::TestWithParam<BusCase> {};

TEST_P(StartOrder, NothingProcessWideChangesOnceASecondThreadRuns) {
    VirtualScreen screen;
    XClient x(screen.display());
    x.move_pointer(screen.width() - 8, screen.height() - 8);
    std::string bus_address = "DBUS_SESSION_BUS_ADDRESS";  // none unless a bus is started
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("carousel-bus-" + std::to_string(getpid()));
    std::unique_ptr<ChildProcess> bus;
    if (GetParam().session_bus) {
        std::filesystem::create_directories(folder);
        const std::string socket = (folder / "bus").string();
        bus = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork",
                                     "--address=unix:path=" + socket},
            std::vector<std::string>{});
        struct stat st {};
        for (auto deadline = Clock::now() + 10s;
             stat(socket.c_str(), &st) != 0 && Clock::now() < deadline && bus->running();) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_EQ(stat(socket.c_str(), &st), 0) << "no session bus: " << bus->stderr_text();
        bus_address += "=unix:path=" + socket;
    }
    const std::vector<std::string> env{"DISPLAY=" + screen.display(),
                                       "WAYLAND_DISPLAY",
                                       "SDL_VIDEODRIVER",
                                       "XDG_RUNTIME_DIR",
                                       bus_address,
                                       std::string("LD_PRELOAD=") + THREAD_STATE_GUARD_LIB};

    ChildProcess program({program_path()}, env);
    bool shown = false;
    for (auto deadline = Clock::now() + 20s; !shown && Clock::now() < deadline && program.running();) {
        shown = ReferenceFrames::get().identify(x.capture()).has_value();
        if (!shown) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(shown) << "no picture on the screen; stderr: " << program.stderr_text();
    x.press_key(XK_Escape);
    const std::optional<int> status = program.wait_for_exit(10s);
    ASSERT_TRUE(status) << "the program still runs 10 s after Escape";
    EXPECT_TRUE(exited_with(status, 0)) << "the program " << describe_wait_status(*status)
                                        << "; stderr: " << program.stderr_text();
    EXPECT_EQ(program.stderr_text(), "");
    if (bus) bus->terminate(3s);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

INSTANTIATE_TEST_SUITE_P(Buses, StartOrder,
                         testing::Values(BusCase{"WithoutASessionBus", false},
                                         BusCase{"WithASessionBus", true}),
                         [](const testing::TestParamInfo<BusCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace carousel_e2e
