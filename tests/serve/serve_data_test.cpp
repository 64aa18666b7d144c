// What the service keeps and reads, over real HTTP on 127.0.0.1: ids that no later start gives
// again, a history that cannot be saved (a full disk) told in the job and the sign, history
// files read only as the service's own, slots from a hand-edited history cleaned as the editor
// recalls them, a job's size known from its start, and a configuration refused at start.

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "serve_fixture.h"
#include "signtext/frames.h"
#include "support/file_bytes.h"
#include "support/run_program.h"

namespace ledsign::serve_test {
namespace {

using namespace std::chrono_literals;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

std::size_t DownloadSize(const std::vector<signtext::MessageSlot>& given) {
    std::array<signtext::MessageSlot, 4> slots{};
    std::copy(given.begin(), given.end(), slots.begin());
    signtext::DownloadFrames frames{};
    EXPECT_TRUE(signtext::BuildDownloadFrames(slots, frames).ok());
    std::size_t size = 0;
    for (const signtext::DownloadFrame& frame : frames) {
        size += frame.Bytes().size();
    }
    return size;
}

// The id of the last event the stream has told so far.
std::string LastEventId(const std::string& stream) {
    const std::size_t at = stream.rfind("\nid: ");
    if (at == std::string::npos) {
        return {};
    }
    return stream.substr(at + 5, stream.find('\n', at + 5) - at - 5);
}

class ServeDataTest : public ServeFixture, public testing::Test {};

class ServeStarts : public ServeFixture, public testing::TestWithParam<int> {};

// A job's address, an ETag and an event id kept from one start name nothing of the next, however
// the service ended (a stop, or a reload by SIGHUP).
TEST_P(ServeStarts, IdsOfOneStartNameNothingOfTheNext) {
    test_support::SimProcess& sign = StartSign("hall");
    const std::vector<std::string> args{"--sign", "hall=" + sign.LinkPath().string(), "--fast",
                                        "hall"};
    StartServe(args);
    test_support::HttpConnection stream(Serve().Address());
    ASSERT_TRUE(
        stream.Send("GET /api/v1/events HTTP/1.1\r\nHost: " + Serve().Address() + "\r\n\r\n"));
    const HttpResponse before = Call("PUT", "/api/v1/signs/hall/slots?wait=60", SlotsBody({"OLD"}));
    ASSERT_EQ(before.status, 200) << before.body;
    const json oldJob = Json(before);
    std::string told;
    while (told.find("\"state\":\"delivered\"") == std::string::npos) {
        const std::string more = stream.ReadSome();
        ASSERT_FALSE(more.empty()) << told;
        told += more;
    }
    const std::string oldEvent = LastEventId(told);
    ASSERT_FALSE(oldEvent.empty()) << told;
    Serve().Stop(GetParam());

    StartServe(args);
    EXPECT_EQ(Call("GET", oldJob["href"]).status, 404) << "the old job's address is no one's";
    EXPECT_EQ(Call("PATCH", "/api/v1/signs/hall/slots", R"({"slot":1,"text":"X"})",
                   {{"If-Match", before.Header("etag")}})
                  .status,
              412);
    const json newJob = Json(Call("PUT", "/api/v1/signs/hall/slots?wait=60", SlotsBody({"NEW"})));
    EXPECT_GT(newJob["id"].get<std::uint64_t>(), oldJob["id"].get<std::uint64_t>());
    // A page that comes back with the last event id of the old start is told to start afresh.
    test_support::HttpConnection again(Serve().Address());
    ASSERT_TRUE(again.Send("GET /api/v1/events HTTP/1.1\r\nHost: " + Serve().Address() +
                           "\r\nLast-Event-ID: " + oldEvent + "\r\n\r\n"));
    std::string replay;
    while (replay.find("event: resync") == std::string::npos) {
        const std::string more = again.ReadSome();
        ASSERT_FALSE(more.empty()) << replay;
        replay += more;
    }
    EXPECT_GT(std::stoull(LastEventId(replay)), std::stoull(oldEvent));
}

INSTANTIATE_TEST_SUITE_P(Endings, ServeStarts, testing::Values(SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// The sign's history folder is a file system that is full: the download is delivered, and
// the job and the sign say that its record could not be saved; the files keep what they held,
// the lists what was sent, and once there is room again the next save says so.
TEST_F(ServeDataTest, AFullDiskIsToldInTheJobAndTheSignAndLosesNothing) {
    if (::geteuid() != 0 ||
        test_support::RunProgram("unshare", {"--mount", "true"}, 10s).status != 0) {
        GTEST_SKIP() << "needs root and a mount namespace of its own for a small file system";
    }
    test_support::SimProcess& sign = StartSign("hall");
    const fs::path folder = Data() / "signs" / "hall";
    fs::create_directories(folder);
    // In a mount namespace of the service's own: a file system of 64 KiB over the sign's
    // folder, the history file in it and the rest filled up.
    const std::string script = "mount -t tmpfs -o size=64k ledsign-full \"$0\" && "
                               "printf 'OLD-11\\r\\n' > \"$0/HistoryMsg1.ini\" && "
                               "{ head -c 1048576 /dev/zero > \"$0/filler\" 2>/dev/null || true; } "
                               "&& exec \"$@\"";
    m_serve = std::make_unique<test_support::ServeProcess>(
        Data(), test_support::ServeProcess::Options{
                    {"--sign", "hall=" + sign.LinkPath().string(), "--fast", "hall"},
                    {"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script,
                     folder.string()},
                    {}});
    const fs::path inside =
        fs::path("/proc") / std::to_string(Serve().Pid()) / "root" / folder.relative_path();

    const HttpResponse full = Call("PUT", "/api/v1/signs/hall/slots?wait=60", SlotsBody({"NEW"}));
    ASSERT_EQ(full.status, 200) << full.body;
    const json job = Json(full);
    EXPECT_EQ(job["state"], "delivered");
    const std::string error = "cannot save the history in " + folder.string() +
                              " (No space left on device); HistoryMsg1.ini and 7 more files "
                              "keep their earlier content";
    EXPECT_EQ(job.value("history_error", ""), error);
    const json state = Json(Call("GET", "/api/v1/signs/hall"));
    EXPECT_EQ(state["history_saved"], false);
    EXPECT_EQ(state.value("history_error", ""), error);
    EXPECT_EQ(ReadFileBytes(inside / "HistoryMsg1.ini"), "OLD-11\r\n");
    EXPECT_EQ(Json(Call("GET", "/api/v1/signs/hall/history?slot=1"))["entries"].size(), 2u);

    fs::remove(inside / "filler");
    const json roomy = Json(Call("PUT", "/api/v1/signs/hall/slots?wait=60", SlotsBody({"MORE"})));
    EXPECT_EQ(roomy["state"], "delivered");
    EXPECT_FALSE(roomy.contains("history_error")) << roomy.dump();
    const json saved = Json(Call("GET", "/api/v1/signs/hall"));
    EXPECT_EQ(saved["history_saved"], true);
    EXPECT_FALSE(saved.contains("history_error")) << saved.dump();
    EXPECT_EQ(ReadFileBytes(inside / "HistoryMsg1.ini"), "MORE-11\r\nNEW-11\r\nOLD-11\r\n");
    const test_support::ProgramRun run = Serve().Stop(SIGTERM);
    EXPECT_NE(run.errors.find("hall: the history is saved again"), std::string::npos) << run.errors;
}

// A history file of the service's own folder that is a symbolic link leads nowhere: it is not
// read (what it points to is never shown) and not written through.
TEST_F(ServeDataTest, AHistoryFileThatIsALinkIsNeitherReadNorWritten) {
    test_support::SimProcess& sign = StartSign("hall");
    const fs::path folder = Data() / "signs" / "hall";
    fs::create_directories(folder);
    WriteFileBytes(m_folder / "secret", "SECRET-11\r\n");
    fs::create_symlink(m_folder / "secret", folder / "HistoryMsg1.ini");
    StartServe({"--sign", "hall=" + sign.LinkPath().string(), "--fast", "hall"});

    EXPECT_EQ(Json(Call("GET", "/api/v1/signs/hall/history?slot=1"))["entries"], json::array());
    const json state = Json(Call("GET", "/api/v1/signs/hall"));
    EXPECT_EQ(state["slots"][0]["text"], "");
    EXPECT_EQ(state["history_notes"], json::array({"history file not read, so left as it is: " +
                                                   (folder / "HistoryMsg1.ini").string()}));
    ASSERT_EQ(Call("PUT", "/api/v1/signs/hall/slots?wait=60", SlotsBody({"NEW"})).status, 200);
    Serve().Stop(SIGTERM);
    EXPECT_TRUE(fs::is_symlink(folder / "HistoryMsg1.ini"));
    EXPECT_EQ(ReadFileBytes(m_folder / "secret"), "SECRET-11\r\n");
}

// The slots start as the newest history entries, recalled as the editor recalls them: a
// hand-edited line of 20 MB, control characters and lower case become at most 120 of the
// sign's characters.
TEST_F(ServeDataTest, SlotsFromAHandEditedHistoryAreCleanedAsTheEditorRecallsThem) {
    const fs::path folder = Data() / "signs" / "hall";
    fs::create_directories(folder);
    WriteFileBytes(folder / "HistoryMsg1.ini",
                   "big\x07 line" + std::string(20'000'000, 'x') + "-25\r\nOLDER-11\r\n");
    WriteFileBytes(folder / "HistoryMsg2.ini", "tab\there \x1b[31mred-93\r\n");
    StartServe({"--sign", "hall=" + (m_folder / "unplugged").string()});

    const json slots = Json(Call("GET", "/api/v1/signs/hall"))["slots"];
    EXPECT_EQ(slots[0],
              json({{"text", "BIG LINE" + std::string(112, 'X')}, {"speed", 5}, {"luminance", 2}}));
    EXPECT_EQ(slots[1], json({{"text", "TABHERE 31MRED"}, {"speed", 3}, {"luminance", 9}}));
}

// A job knows how many bytes its download puts on the line from the moment it is queued, so its
// progress is true before its first byte.
TEST_F(ServeDataTest, AJobKnowsItsSizeFromTheMomentItIsQueued) {
    test_support::SimProcess& sign = StartSign("hall", {"--delay", "100"});
    StartServe({"--sign", "hall=" + sign.LinkPath().string()});
    const json running = Json(Call("PUT", "/api/v1/signs/hall/slots", SlotsBody({"FIRST"})));
    EXPECT_EQ(running["progress"]["bytes_total"], DownloadSize({{"FIRST", 1, 1}}));
    const json queued =
        Json(Call("PUT", "/api/v1/signs/hall/slots", SlotsBody({"A LONGER ONE", "TWO"})));
    ASSERT_EQ(queued["state"], "queued");
    const std::size_t total = DownloadSize({{"A LONGER ONE", 1, 1}, {"TWO", 1, 1}});
    EXPECT_EQ(queued["progress"]["bytes_total"], total);
    EXPECT_EQ(Json(Call("GET", queued["href"]))["progress"]["bytes_total"], total);
    EXPECT_EQ(Json(Call("GET", queued["href"].get<std::string>() + "?wait=60"))["progress"],
              json({{"frame", 4}, {"byte", 3}, {"bytes_sent", total}, {"bytes_total", total}}));
}

struct RefusedStart {
    const char* name;
    std::string config; // the file's text; none for arguments alone
    std::vector<std::string> args;
    std::string message; // how the message starts after "ledsign-serve: "; FILE stands for the
                         // file's path
};

class ServeRefusedStart : public ServeFixture, public testing::TestWithParam<RefusedStart> {};

// What cannot be meant is refused at start with exit status 2, saying where: a misspelt key
// (the file, its line and the key), a port address that can never work.
TEST_P(ServeRefusedStart, EndsWithStatusTwoAndSaysWhere) {
    const RefusedStart& c = GetParam();
    std::vector<std::string> args{"--data-folder", Data().string(), "--listen", "127.0.0.1:0"};
    const fs::path file = m_folder / "serve.toml";
    if (!c.config.empty()) {
        WriteFileBytes(file, c.config);
        args.insert(args.end(), {"--config", file.string()});
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test_support::ProgramRun run = test_support::RunProgram(test_support::ServePath(), args);
    EXPECT_EQ(run.status, 2) << run.errors;
    std::string message = c.message;
    if (const std::size_t at = message.find("FILE"); at != std::string::npos) {
        message.replace(at, 4, file.string());
    }
    EXPECT_TRUE(run.errors.starts_with("ledsign-serve: " + message)) << run.errors;
    EXPECT_FALSE(fs::exists(Data() / "serve-starts")) << "nothing was started";
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, ServeRefusedStart,
    testing::Values(
        RefusedStart{"KeyOfASign",
                     "listen = [\"127.0.0.1:0\"]\n[signs.hall]\nport = \"com1\"\nspeed = 3\n",
                     {},
                     "FILE:4: unknown key 'speed' in [signs.hall]; the keys are port, fast"},
        RefusedStart{"TopLevelKey",
                     "listen_typo = [\"127.0.0.1:0\"]\n",
                     {},
                     "FILE:1: unknown key 'listen_typo'; the keys are listen, allow_hosts, "
                     "data_folder, max_connections, max_event_streams, signs"},
        RefusedStart{"UnknownKindOfPort",
                     "[signs.hall]\nport = \"http://x\"\n",
                     {},
                     "FILE: sign 'hall': 'http://x' is not a network port: unknown kind of port "
                     "\"http\" (socket://HOST:PORT or rfc2217://HOST:PORT)"},
        RefusedStart{"NoPortNumber",
                     {},
                     {"--sign", "hall=rfc2217://host"},
                     "--sign: sign 'hall': 'rfc2217://host' is not a network port: "},
        RefusedStart{"PortNumberTooLarge",
                     {},
                     {"--sign", "hall=socket://h:99999"},
                     "--sign: sign 'hall': 'socket://h:99999' is not a network port: "}),
    [](const testing::TestParamInfo<RefusedStart>& info) { return info.param.name; });

} // namespace
} // namespace ledsign::serve_test
