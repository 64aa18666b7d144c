// The service's API over real HTTP on 127.0.0.1, against the sign simulator: jobs and their
// outcomes, If-Match, ?wait, the history, the preview and the event stream.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>
#include <thread>

#include "history/folder_lock.h"
#include "panel/panel_model.h"
#include "serve_fixture.h"
#include "signtext/frames.h"
#include "support/file_bytes.h"
#include "support/run_program.h"

namespace ledsign::serve_test {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> FramesOf(const std::vector<signtext::MessageSlot>& given) {
    std::array<signtext::MessageSlot, 4> slots{};
    std::copy(given.begin(), given.end(), slots.begin());
    signtext::DownloadFrames frames{};
    EXPECT_TRUE(signtext::BuildDownloadFrames(slots, frames).ok());
    std::vector<std::uint8_t> bytes;
    for (const signtext::DownloadFrame& frame : frames) {
        bytes.insert(bytes.end(), frame.Bytes().begin(), frame.Bytes().end());
    }
    return bytes;
}

class ServeApiTest : public ServeFixture, public testing::Test {};

TEST_F(ServeApiTest, DeliversAJobByteForByteAndRecordsItAsTheEditorDoes) {
    test_support::SimProcess& sign = StartSign("hall");
    StartServe({"--sign", "hall=" + sign.LinkPath().string()});

    const HttpResponse answer = Call("PUT", "/api/v1/signs/hall/slots?wait=60",
                                     SlotsBody({"hello", "Open 9-18 [daily]"}, 3, 7));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json job = Json(answer);
    EXPECT_EQ(job["state"], "delivered");
    EXPECT_EQ(job["detail"], "all four messages delivered");
    EXPECT_EQ(answer.Header("location"),
              "/api/v1/jobs/" + std::to_string(job["id"].get<std::uint64_t>()));
    // What the clean-up dropped is told, and the text goes out without it.
    EXPECT_EQ(job["slots"][1]["text"], "OPEN 9-18 DAILY");
    EXPECT_EQ(job["dropped"], json::parse(R"([{"slot":2,"count":2,"characters":["'['","']'"]}])"));

    ASSERT_TRUE(sign.WaitForOutput("download complete"));
    EXPECT_EQ(DownloadedBytes("hall"),
              FramesOf({{"HELLO", 3, 7}, {"OPEN 9-18 DAILY", 3, 7}, {"", 3, 7}, {"", 3, 7}}));

    // The sign's own history folder, in the editor's format.
    const fs::path history = Data() / "signs" / "hall";
    EXPECT_EQ(test_support::ReadFileBytes(history / "HistoryMsg1.ini"), "HELLO-73\r\n");
    EXPECT_EQ(test_support::ReadFileBytes(history / "HistoryMsg2.ini"), "OPEN 9-18 DAILY-73\r\n");
    const json state = Json(Call("GET", "/api/v1/signs/hall"));
    EXPECT_EQ(state["slots"][0]["text"], "HELLO");
    EXPECT_EQ(state["last_job"]["state"], "delivered");
    EXPECT_EQ(state["port_state"], "open");
}

struct OutcomeCase {
    const char* name;
    std::vector<std::string> simArgs;
    const char* state;
    int frame;
    int byte;
    const char* detail;
};

class ServeOutcome : public ServeFixture, public testing::TestWithParam<OutcomeCase> {};

// The outcome says where the sign stopped, in the sender's words.
TEST_P(ServeOutcome, SaysWhatTheSignGot) {
    const OutcomeCase& c = GetParam();
    test_support::SimProcess& sign = StartSign("hall", c.simArgs);
    StartServe({"--sign", "hall=" + sign.LinkPath().string(), "--fast", "hall"});
    const HttpResponse answer = Call("PUT", "/api/v1/signs/hall/slots?wait=60", SlotsBody({"AB"}));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json job = Json(answer);
    EXPECT_EQ(job["state"], c.state);
    EXPECT_EQ(job["frame"], c.frame);
    EXPECT_EQ(job["byte"], c.byte);
    EXPECT_EQ(job["detail"], c.detail);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ServeOutcome,
    testing::Values(OutcomeCase{"SilentSign",
                                {"--stop-echo-at", "2"},
                                "no_response",
                                1,
                                2,
                                "frame 1 byte 2 (0x11) was not echoed; the sign stopped answering"},
                    OutcomeCase{"WrongEcho",
                                {"--wrong-echo-at", "4"},
                                "wrong_echo",
                                1,
                                4,
                                "frame 1 byte 4 (0x00) came back as 0xFF"}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

TEST_F(ServeApiTest, APortThatCannotBeHadIsTheJobsOutcomeAndTheSignsState) {
    StartServe({"--sign", "door=" + (m_folder / "unplugged").string()});
    const HttpResponse answer = Call("PUT", "/api/v1/signs/door/slots?wait=60", SlotsBody({"HI"}));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json job = Json(answer);
    EXPECT_EQ(job["state"], "port_error");
    EXPECT_EQ(job["reason"], (m_folder / "unplugged").string() + ": no such device");
    const json sign = Json(Call("GET", "/api/v1/signs/door"));
    EXPECT_EQ(sign["port_state"], "port_error");
    EXPECT_EQ(sign["port_reason"], (m_folder / "unplugged").string() + ": no such device");
}

// A job that waits while another runs is replaced by a newer one, and says so.
TEST_F(ServeApiTest, AJobStillQueuedIsSupersededByANewerOne) {
    // Each echo late by most of a second: the first job runs for seconds.
    test_support::SimProcess& sign = StartSign("hall", {"--delay", "700"});
    StartServe({"--sign", "hall=" + sign.LinkPath().string()});
    const json first = Json(Call("PUT", "/api/v1/signs/hall/slots", SlotsBody({"ONE"})));
    for (json job = first; job["state"] != "running";) {
        job = Json(Call("GET", "/api/v1/jobs/" + std::to_string(first["id"].get<std::uint64_t>())));
        ASSERT_EQ(job["state"] == "queued" || job["state"] == "running", true) << job.dump();
    }
    const json second = Json(Call("PUT", "/api/v1/signs/hall/slots", SlotsBody({"TWO"})));
    EXPECT_EQ(second["state"], "queued");
    const json third = Json(Call("PUT", "/api/v1/signs/hall/slots", SlotsBody({"THREE"})));
    const json replaced =
        Json(Call("GET", "/api/v1/jobs/" + std::to_string(second["id"].get<std::uint64_t>())));
    EXPECT_EQ(replaced["state"], "superseded");
    EXPECT_EQ(replaced["superseded_by"], third["id"]);
    const json last = Json(Call(
        "GET", "/api/v1/jobs/" + std::to_string(third["id"].get<std::uint64_t>()) + "?wait=60"));
    EXPECT_EQ(last["state"], "delivered");
    // The sign got the first and the third, never the second.
    EXPECT_EQ(sign.LinesStartingWith("message slot=1"),
              (std::vector<std::string>{"message slot=1 luminance=1 speed=1 text=\"ONE\"",
                                        "message slot=1 luminance=1 speed=1 text=\"THREE\""}));
}

TEST_F(ServeApiTest, IfMatchRefusesAChangeMadeFromSlotsThatChangedMeanwhile) {
    test_support::SimProcess& sign = StartSign("hall");
    StartServe({"--sign", "hall=" + sign.LinkPath().string(), "--fast", "hall"});
    const HttpResponse read = Call("GET", "/api/v1/signs/hall");
    const std::string etag = read.Header("etag");
    ASSERT_FALSE(etag.empty());
    const HttpResponse mine =
        Call("PUT", "/api/v1/signs/hall/slots?wait=60", SlotsBody({"MINE"}), {{"If-Match", etag}});
    ASSERT_EQ(mine.status, 200) << mine.body;
    EXPECT_NE(mine.Header("etag"), etag);
    // Someone who read the slots before that change overwrites nothing.
    const HttpResponse theirs = Call("PATCH", "/api/v1/signs/hall/slots",
                                     R"({"slot":2,"text":"THEIRS"})", {{"If-Match", etag}});
    EXPECT_EQ(theirs.status, 412);
    EXPECT_EQ(theirs.Header("etag"), mine.Header("etag"));
    EXPECT_EQ(Json(theirs)["status"], 412);
    EXPECT_EQ(Json(Call("GET", "/api/v1/signs/hall"))["slots"][1]["text"], "");
    // With the new tag the change to one slot keeps the others.
    const HttpResponse again =
        Call("PATCH", "/api/v1/signs/hall/slots?wait=60", R"({"slot":2,"text":"theirs","speed":9})",
             {{"If-Match", mine.Header("etag")}});
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(Json(again)["slots"], json::parse(R"([{"text":"MINE","speed":1,"luminance":1},
        {"text":"THEIRS","speed":9,"luminance":1},{"text":"","speed":1,"luminance":1},
        {"text":"","speed":1,"luminance":1}])"));
}

TEST_F(ServeApiTest, WaitAnswersOnceTheJobHasEndedAndWithoutItAtOnce) {
    test_support::SimProcess& sign = StartSign("hall");
    StartServe({"--sign", "hall=" + sign.LinkPath().string()});
    const HttpResponse at_once = Call("PUT", "/api/v1/signs/hall/slots", SlotsBody({"A"}));
    EXPECT_EQ(at_once.status, 202);
    const json queued = Json(at_once);
    EXPECT_TRUE(queued["state"] == "queued" || queued["state"] == "running") << queued.dump();
    const HttpResponse ended = Call("GET", at_once.Header("location") + "?wait=60");
    EXPECT_EQ(ended.status, 200);
    EXPECT_EQ(Json(ended)["state"], "delivered");
    EXPECT_EQ(Call("GET", at_once.Header("location") + "?wait=121").status, 400);
    EXPECT_EQ(Call("GET", "/api/v1/jobs/999").status, 404);
}

TEST_F(ServeApiTest, HistoryIsReadAsTheEditorsListsAndClearedAsTheirClearItem) {
    test_support::SimProcess& sign = StartSign("hall");
    const fs::path folder = Data() / "signs" / "hall";
    fs::create_directories(folder);
    // A hand-edited file: an entry too short for its digits (its one character is read as the
    // speed, limited to 9, as the editor reads it), and one with more after the dash.
    test_support::WriteFileBytes(folder / "HistoryMsg1.ini", "OLD-25\r\nX\r\nA-B-99\r\n");
    StartServe({"--sign", "hall=" + sign.LinkPath().string(), "--fast", "hall"});
    // The sign's slots start as its newest entries.
    EXPECT_EQ(Json(Call("GET", "/api/v1/signs/hall"))["slots"][0],
              json::parse(R"({"text":"OLD","speed":5,"luminance":2})"));
    ASSERT_EQ(Call("PUT", "/api/v1/signs/hall/slots?wait=60", SlotsBody({"NEW"}, 4, 6)).status,
              200);
    const json history = Json(Call("GET", "/api/v1/signs/hall/history?slot=1"));
    EXPECT_EQ(history["entries"], json::parse(R"([
        {"entry":"NEW-64","text":"NEW","speed":4,"luminance":6},
        {"entry":"OLD-25","text":"OLD","speed":5,"luminance":2},
        {"entry":"X","text":"","speed":9,"luminance":null},
        {"entry":"A-B-99","text":"A-B","speed":9,"luminance":9}])"));
    EXPECT_EQ(Call("GET", "/api/v1/signs/hall/history?slot=9").status, 400);
    // Without ?slot, all eight lists in one answer, as the page shows them.
    const json lists = Json(Call("GET", "/api/v1/signs/hall/history"))["lists"];
    ASSERT_EQ(lists.size(), 8u);
    EXPECT_EQ(lists[0]["slot"], 1);
    EXPECT_EQ(lists[0]["entries"], history["entries"]);
    EXPECT_EQ(lists[1]["entries"][0]["entry"], "-64");
    EXPECT_EQ(lists[7]["entries"],
              Json(Call("GET", "/api/v1/signs/hall/history?slot=8"))["entries"]);

    EXPECT_EQ(Call("DELETE", "/api/v1/signs/hall/history").status, 204);
    for (int slot = 1; slot <= 8; ++slot) {
        EXPECT_EQ(
            Json(Call("GET", "/api/v1/signs/hall/history?slot=" + std::to_string(slot)))["entries"],
            json::array());
    }
    // The files follow once the save is done: at the latest when the service ends.
    Serve().Stop(SIGTERM);
    EXPECT_EQ(test_support::ReadFileBytes(folder / "HistoryMsg1.ini"), "");
}

TEST_F(ServeApiTest, AFolderHeldByAnotherProgramKeepsTheHistoryInMemory) {
    test_support::SimProcess& sign = StartSign("hall");
    const fs::path folder = Data() / "signs" / "hall";
    fs::create_directories(folder);
    history::FolderLock editor(history::HoldFor::Run);
    ASSERT_EQ(editor.TryLock(folder), history::LockStatus::Held);
    StartServe({"--sign", "hall=" + sign.LinkPath().string(), "--fast", "hall"});
    const json state = Json(Call("GET", "/api/v1/signs/hall"));
    EXPECT_EQ(state["history_saved"], false);
    ASSERT_EQ(state["history_notes"].size(), 1u);
    EXPECT_NE(state["history_notes"][0].get<std::string>().find("kept in memory only"),
              std::string::npos);
    ASSERT_EQ(Call("PUT", "/api/v1/signs/hall/slots?wait=60", SlotsBody({"KEPT"})).status, 200);
    EXPECT_EQ(Json(Call("GET", "/api/v1/signs/hall/history?slot=1"))["entries"][0]["text"], "KEPT");
    EXPECT_FALSE(fs::exists(folder / "HistoryMsg1.ini"));
}

// The page draws the preview's columns; they are the simulator's panel's, which shows the
// message scrolling in from the right edge.
TEST_F(ServeApiTest, PreviewColumnsAreThoseOfTheSimulatorsPanel) {
    StartServe({});
    const json preview =
        Json(Call("POST", "/api/v1/preview", R"({"text":"Hi, 5% [x]","speed":9,"luminance":2})"));
    EXPECT_EQ(preview["text"], "HI, 5% X");
    EXPECT_EQ(preview["dropped"]["count"], 2);
    EXPECT_EQ(preview["columns_per_second"], panel::ColumnsPerSecond(9));
    EXPECT_EQ(preview["lit_percent"], panel::LitPercent(2));
    const std::vector<int> columns = preview["columns"].get<std::vector<int>>();

    panel::PanelModel model;
    const panel::Time start{};
    std::array<signtext::MessageSlot, 4> slots{};
    slots[0] = {"HI, 5% X", 9, 2};
    model.ShowDownload(slots, start);
    // Once the message has moved in by one panel width, the panel shows its columns from the
    // first, each in its place.
    const panel::Time whole =
        start + std::chrono::nanoseconds(panel::kPanelColumns * 1'000'000'000LL / 60 + 1);
    const panel::PanelFrame frame = model.FrameAt(whole);
    ASSERT_LE(columns.size(), static_cast<std::size_t>(panel::kPanelColumns));
    for (std::size_t x = 0; x < static_cast<std::size_t>(panel::kPanelColumns); ++x) {
        EXPECT_EQ(frame.columns[x], x < columns.size() ? columns[x] : 0) << "column " << x;
    }
}

TEST_F(ServeApiTest, EventStreamTellsOfJobsWithIdsAndPicksUpAfterLastEventId) {
    test_support::SimProcess& sign = StartSign("hall");
    StartServe({"--sign", "hall=" + sign.LinkPath().string(), "--fast", "hall",
                "--test-heartbeat-ms", "200"});
    test_support::HttpConnection stream(Serve().Address());
    ASSERT_TRUE(
        stream.Send("GET /api/v1/events HTTP/1.1\r\nHost: " + Serve().Address() + "\r\n\r\n"));
    std::string text;
    while (text.find("\r\n\r\n") == std::string::npos) {
        const std::string more = stream.ReadSome();
        ASSERT_FALSE(more.empty());
        text += more;
    }
    EXPECT_TRUE(text.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(text.find("Content-Type: text/event-stream\r\n"), std::string::npos);
    ASSERT_EQ(Call("PUT", "/api/v1/signs/hall/slots?wait=60", SlotsBody({"EVENTS"})).status, 200);
    while (text.find("\"state\":\"delivered\"") == std::string::npos ||
           text.find(": heartbeat") == std::string::npos) {
        const std::string more = stream.ReadSome();
        ASSERT_FALSE(more.empty()) << text;
        text += more;
    }
    // Each event has its id; a client that comes back after the first is told the rest again.
    const std::size_t first = text.find("id: ");
    ASSERT_NE(first, std::string::npos);
    const std::string firstId = text.substr(first + 4, text.find('\n', first) - first - 4);
    test_support::HttpConnection again(Serve().Address());
    ASSERT_TRUE(again.Send("GET /api/v1/events HTTP/1.1\r\nHost: " + Serve().Address() +
                           "\r\nLast-Event-ID: " + firstId + "\r\n\r\n"));
    std::string replay;
    while (replay.find("\"state\":\"delivered\"") == std::string::npos) {
        const std::string more = again.ReadSome();
        ASSERT_FALSE(more.empty()) << replay;
        replay += more;
    }
    EXPECT_EQ(replay.find("id: " + firstId + "\n"), std::string::npos) << "only what came after it";
}

// Every download stops at a byte, the ports and locks are let go, the history is saved.
TEST_F(ServeApiTest, SigtermStopsTheDownloadAtAByteAndLetsGoOfThePort) {
    test_support::SimProcess& sign = StartSign("hall", {"--delay", "300"});
    StartServe({"--sign", "hall=" + sign.LinkPath().string()});
    const json job = Json(Call("PUT", "/api/v1/signs/hall/slots", SlotsBody({"STOP ME"})));
    const std::string id = std::to_string(job["id"].get<std::uint64_t>());
    while (Json(Call("GET", "/api/v1/jobs/" + id))["progress"]["byte"] < 2) {
    }
    const test_support::ProgramRun run = Serve().Stop(SIGTERM);
    EXPECT_EQ(run.status, 143) << run.errors;
    EXPECT_NE(run.errors.find("hall: job " + id + ": stopped by SIGTERM before frame 1 byte "),
              std::string::npos)
        << run.errors;
    EXPECT_TRUE(fs::is_empty(Serve().LockFolder()));
    EXPECT_EQ(test_support::ReadFileBytes(Data() / "signs" / "hall" / "HistoryMsg1.ini"),
              "STOP ME-11\r\n");
}

// The sender meeting the service's port names the service as its holder.
TEST_F(ServeApiTest, TheSenderNamesTheServiceAsThePortsHolder) {
    test_support::SimProcess& sign = StartSign("hall");
    StartServe({"--sign", "hall=" + sign.LinkPath().string()});
    while (Json(Call("GET", "/api/v1/signs/hall"))["port_state"] != "open") {
    }
    const test_support::ProgramRun run = test_support::RunProgram(
        LEDSIGN_SEND_PATH,
        {"--test-lock-folder", Serve().LockFolder().string(), "-p", sign.LinkPath().string(), "X"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("held by ledsign-serve (process " + std::to_string(Serve().Pid()) +
                              ", lock file "),
              std::string::npos)
        << run.errors;
}

// The page's preview of the whole sign: the non-empty slots in the panel's order, each for as
// long as the panel takes to scroll it, one round their sum; with none, the still panel.
TEST_F(ServeApiTest, PreviewOfTheWholeSignTakesTheTurnsOfThePanel) {
    StartServe({});
    const json preview =
        Json(Call("POST", "/api/v1/preview",
                  R"({"slots":[{"text":"a [b]","speed":9,"luminance":2},{"text":""},
                     {"text":"C","speed":1,"luminance":8},{"text":"","speed":5}]})"));
    ASSERT_EQ(preview["slots"].size(), 4u);
    EXPECT_EQ(preview["slots"][0]["text"], "A B");
    EXPECT_EQ(preview["slots"][0]["dropped"]["count"], 2);
    EXPECT_EQ(preview["slots"][2]["columns"].size(), 5u);
    EXPECT_EQ(preview["slots"][2]["lit_percent"], panel::LitPercent(8));

    panel::PanelModel model;
    std::array<signtext::MessageSlot, 4> slots{};
    slots[0] = {"A B", 9, 2};
    slots[2] = {"C", 1, 8};
    model.ShowDownload(slots, panel::Time{});
    const auto milliseconds = [](const std::chrono::nanoseconds time) {
        return std::chrono::duration<double, std::milli>(time).count();
    };
    ASSERT_EQ(preview["turns"].size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(preview["turns"][i]["slot"], model.Turns()[i].slot);
        EXPECT_DOUBLE_EQ(preview["turns"][i]["duration_ms"].get<double>(),
                         milliseconds(model.Turns()[i].duration));
    }
    EXPECT_DOUBLE_EQ(preview["round_ms"].get<double>(), milliseconds(model.Round()));
    EXPECT_TRUE(preview["still"].is_null());

    const json none = Json(Call("POST", "/api/v1/preview", SlotsBody({})));
    EXPECT_EQ(none["turns"], json::array());
    EXPECT_EQ(none["round_ms"], 0);
    const panel::PanelFrame still = panel::PanelModel().FrameAt(panel::Time{});
    EXPECT_EQ(none["still"]["columns"].get<std::vector<int>>(),
              std::vector<int>(still.columns.begin(), still.columns.end()));
    EXPECT_EQ(Call("POST", "/api/v1/preview", R"({"slots":[{"text":"A"}]})").status, 400);

    // The colours the simulator paints, for the page to draw in.
    const json colours = Json(Call("GET", "/api/v1/charset"))["panel_colours"];
    EXPECT_EQ(colours["panel"], "#0e0c0c");
    ASSERT_EQ(colours["lit_led"].size(), 9u);
    EXPECT_EQ(colours["lit_led"][0], "#7c2611");
    EXPECT_EQ(colours["lit_led"][8], "#ff4e1c");
}

// The page asks for its own files afresh; every file it names has the start of its hash in its
// name and may be kept by the browser.
TEST_F(ServeApiTest, ThePageNamesItsFilesByVersionAndTheyMayBeKept) {
    StartServe({});
    const HttpResponse page = Call("GET", "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("cache-control"), "no-store");
    std::vector<std::string> named;
    const std::regex reference(R"#((?:href|src)="(/[a-z0-9-]+\.[0-9a-f]{10}\.[a-z]+)")#");
    for (auto it = std::sregex_iterator(page.body.begin(), page.body.end(), reference);
         it != std::sregex_iterator(); ++it) {
        named.push_back((*it)[1]);
    }
    for (const char* kind : {".css", ".js", ".svg", ".webmanifest", "-180."}) {
        EXPECT_TRUE(std::ranges::any_of(
            named, [&](const std::string& path) { return path.find(kind) != std::string::npos; }))
            << kind << " in " << page.body;
    }
    for (const std::string& path : named) {
        const HttpResponse file = Call("GET", path);
        EXPECT_EQ(file.status, 200) << path;
        EXPECT_EQ(file.Header("cache-control"), "public, max-age=31536000, immutable") << path;
        EXPECT_EQ(file.Header("content-security-policy").substr(0, 19), "default-src 'self';");
    }
    // The manifest names its icons the same way.
    const auto manifest = std::ranges::find_if(
        named, [](const std::string& path) { return path.ends_with(".webmanifest"); });
    ASSERT_NE(manifest, named.end());
    const json icons = Json(Call("GET", *manifest))["icons"];
    ASSERT_GE(icons.size(), 2u);
    for (const json& icon : icons) {
        EXPECT_EQ(Call("GET", icon["src"].get<std::string>()).status, 200) << icon;
    }
    EXPECT_EQ(Call("GET", "/app.js").status, 404);
}

} // namespace
} // namespace ledsign::serve_test
