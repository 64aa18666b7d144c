// How much more the editor costs to start than the barest Qt window of its size: a fixed
// dialog of 841 x 438 with one label (bare_dialog). Each program is started on a virtual X
// server of the bench's own; its start lasts from the fork until the X server maps its
// window, and its peak memory (the most it had resident) is read once it has had half a
// second to paint. The editor runs from a folder of its own with COM1 on a pseudo-terminal,
// so its start opens a port as an operator's does and no box comes up. The two programs take
// turns, so a busy moment of the machine falls on both.
//
// Reported: the median of each, and the ratios editor / bare dialog. Goal: 1.10 or below.
//
// Usage: editor_start_bench [--runs N]   (default 15)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "support/x_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kGoal = 1.10;

struct Measured {
    double start = 0;       // seconds, from the fork to the window's map
    double processor = 0;   // seconds, user and system, up to the end (idle after the paint)
    long peakKilobytes = 0; // resident
};

long PeakKilobytesOf(const pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

// Waits up to `timeout` for the X server to map a window that is a child of the root (a
// top-level window: there is no window manager to reparent it).
bool WaitForMap(xcb_connection_t* connection, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    const int fd = xcb_get_file_descriptor(connection);
    while (Clock::now() < deadline) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
            std::free(event);
            if (mapped) {
                return true;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd watched{fd, POLLIN, 0};
        ::poll(&watched, 1, static_cast<int>(std::max<long long>(1, left.count())));
        if (xcb_connection_has_error(connection)) {
            return false;
        }
    }
    return false;
}

// The X server may name its display a moment before it takes connections.
xcb_connection_t* Connect(const std::string& display) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        if (!xcb_connection_has_error(connection)) {
            return connection;
        }
        xcb_disconnect(connection);
        std::this_thread::sleep_for(100ms);
    }
    throw std::runtime_error("no connection to the X server " + display);
}

Measured Run(const std::string& display, const fs::path& program) {
    xcb_connection_t* connection = Connect(display);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    // A round trip: the server has the mask before the program starts.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));

    Measured measured;
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto started = Clock::now();
    const pid_t pid = ledsign::test_support::StartChild({program.string()}, quiet, quiet);
    const bool mapped = WaitForMap(connection, 30s);
    measured.start = std::chrono::duration<double>(Clock::now() - started).count();
    if (mapped) {
        std::this_thread::sleep_for(500ms); // it paints
        measured.peakKilobytes = PeakKilobytesOf(pid);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    measured.processor = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    ::close(quiet);
    xcb_disconnect(connection);
    if (!mapped) {
        throw std::runtime_error(program.string() + " showed no window within 30 s");
    }
    return measured;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    try {
        const ledsign::test_support::XServer server;
        ::setenv("DISPLAY", server.Display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);

        // The editor from a folder of its own: its history files and COM1 live beside it.
        const ledsign::test_support::TempDir folder;
        const ledsign::test_support::PtyPair line;
        fs::copy_file(LEDSIGN_EDITOR_PATH, folder.Path() / "ledsign-editor");
        fs::create_symlink(line.SlavePath(), folder.Path() / "COM1");
        const fs::path editor = folder.Path() / "ledsign-editor";

        std::vector<double> bareStarts, editorStarts, bareProcessor, editorProcessor, bareMemory,
            editorMemory;
        Run(server.Display(), LEDSIGN_BARE_DIALOG_PATH); // the caches warm up
        Run(server.Display(), editor);
        for (int run = 0; run < runs; ++run) {
            const Measured bare = Run(server.Display(), LEDSIGN_BARE_DIALOG_PATH);
            const Measured ours = Run(server.Display(), editor);
            bareStarts.push_back(bare.start);
            editorStarts.push_back(ours.start);
            bareProcessor.push_back(bare.processor);
            editorProcessor.push_back(ours.processor);
            bareMemory.push_back(static_cast<double>(bare.peakKilobytes));
            editorMemory.push_back(static_cast<double>(ours.peakKilobytes));
        }
        const double startRatio = Median(editorStarts) / Median(bareStarts);
        const double memoryRatio = Median(editorMemory) / Median(bareMemory);
        std::printf("%d runs each, medians\n", runs);
        const double processorRatio = Median(editorProcessor) / Median(bareProcessor);
        std::printf("  bare dialog: start %.3f s, processor %.3f s, peak memory %.1f MiB\n",
                    Median(bareStarts), Median(bareProcessor), Median(bareMemory) / 1024);
        std::printf("  editor:      start %.3f s, processor %.3f s, peak memory %.1f MiB\n",
                    Median(editorStarts), Median(editorProcessor), Median(editorMemory) / 1024);
        std::printf("  editor / bare dialog: start %.2f, processor %.2f, peak memory %.2f "
                    "(goal: %.2f or below)\n",
                    startRatio, processorRatio, memoryRatio, kGoal);
        return startRatio <= kGoal && memoryRatio <= kGoal ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "editor_start_bench: %s\n", error.what());
        return 2;
    }
}
