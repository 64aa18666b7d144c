// ledsign-serve.exe, the Windows build, run under wine with the sign simulator on wine's COM1
// (here on the Linux side), one job delivered through its API byte for byte. Started by the
// Windows build's tests (tests/wine/CMakeLists.txt), which say in the environment where the
// program and wine are: LEDSIGN_SERVE_EXE, LEDSIGN_WINE_RUN and LEDSIGN_WINE_DIR.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/file_bytes.h"
#include "support/http_client.h"
#include "support/run_program.h"
#include "support/sim_log.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace support = ledsign::test_support;

std::string Environment(const char* name) {
    const char* const value = std::getenv(name);
    return value != nullptr ? value : "";
}

TEST(ServeUnderWine, DeliversAJobOnCom1ThroughTheApi) {
    const std::string exe = Environment("LEDSIGN_SERVE_EXE");
    const std::string wineRun = Environment("LEDSIGN_WINE_RUN");
    const std::string wineDir = Environment("LEDSIGN_WINE_DIR");
    if (exe.empty() || wineRun.empty() || wineDir.empty()) {
        GTEST_SKIP() << "run by the Windows build's tests, which name the program and wine";
    }
    support::TempDir folder;
    fs::create_directory(folder / "bin");
    fs::copy_file(exe, folder / "bin" / "ledsign-serve.exe");
    support::SimProcess sign(fs::path(wineDir) / "ports" / "com1",
                             {"--log", (folder / "sim.log").string()});
    // A port the system picks, as the service says where it listens: no other program can
    // take it between a look and the start.
    support::StartedProgram serve(wineRun,
                                  {wineDir, (folder / "bin" / "ledsign-serve.exe").string(),
                                   "--listen", "127.0.0.1:0", "--sign", "hall=com1"});
    ASSERT_TRUE(serve.WaitForErrors("ledsign-serve: ready", 120s)) << serve.ErrorsSoFar();
    constexpr std::string_view kListening = "listening on http://";
    const std::string& said = serve.ErrorsSoFar();
    const std::size_t at = said.find(kListening);
    ASSERT_NE(at, std::string::npos) << said;
    const std::size_t from = at + kListening.size();
    const std::string address = said.substr(from, said.find('/', from) - from);

    const support::HttpResponse answer =
        support::HttpRequest(address, "PUT", "/api/v1/signs/hall/slots?wait=60",
                             R"({"slots":[{"text":"hello"},{"text":""},{"text":""},{"text":""}]})");
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_NE(answer.body.find("\"state\":\"delivered\""), std::string::npos) << answer.body;
    ASSERT_TRUE(sign.WaitForOutput("download complete"));
    std::vector<std::uint8_t> bytes =
        support::ReceivedBytes(support::ReadSimLog(folder / "sim.log"));
    std::erase(bytes, std::uint8_t{0xAA});
    EXPECT_EQ(bytes,
              (std::vector<std::uint8_t>{0xCC, 0x11, 0x05, 0x07, 0x04, 0x0B, 0x0B, 0x0E, 0xCD, 0x11,
                                         0x00, 0xCE, 0x11, 0x00, 0xCF, 0x11, 0x00}));
    // Its history beside it, as the editor's, once its save (off the lines' thread) is done.
    const fs::path history = folder / "bin" / "signs" / "hall" / "HistoryMsg1.ini";
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (support::ReadFileBytes(history) != "HELLO-11\r\n" &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    EXPECT_EQ(support::ReadFileBytes(history), "HELLO-11\r\n");
}

} // namespace
