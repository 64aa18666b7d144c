// The service's rules on their own: which hosts and origins are served, the token and its
// slow-down, the command line and configuration file, and the board's jobs and events.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "serve/pair_link.h"
#include "serve/security.h"
#include "serve/serve_options.h"
#include "serve/sign_board.h"
#include "serve/start_counter.h"
#include "support/temp_dir.h"

namespace ledsign::serve {
namespace {

using namespace std::chrono_literals;

struct HostCase {
    const char* name;
    const char* host;
    bool served;
};

class HostCheck : public testing::TestWithParam<HostCase> {};

TEST_P(HostCheck, ServesAddressesLocalhostAndAllowedNamesOnly) {
    const std::vector<std::string> allowed{"Signs.Example"};
    EXPECT_EQ(!CheckHost(GetParam().host, allowed).has_value(), GetParam().served);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostCheck,
    testing::Values(
        HostCase{"Ipv4WithPort", "127.0.0.1:8380", true}, HostCase{"Ipv4", "192.0.2.7", true},
        HostCase{"Ipv6", "[::1]:8380", true}, HostCase{"Localhost", "LOCALHOST:1", true},
        HostCase{"UnderLocalhost", "a.localhost", true},
        HostCase{"Allowed", "signs.example:80", true},
        HostCase{"Rebound", "attacker.example", false}, HostCase{"Empty", "", false},
        HostCase{"Ipv6WithoutBrackets", "::1", false}, HostCase{"BadPort", "127.0.0.1:x", false},
        HostCase{"UnclosedBracket", "[::1", false}, HostCase{"BracketedName", "[localhost]", false},
        HostCase{"Suffix", "signs.example.attacker", false}),
    [](const testing::TestParamInfo<HostCase>& info) { return info.param.name; });

TEST(SameOriginCheck, RefusesOtherSitesAndServesThoseThatSayNothing) {
    EXPECT_FALSE(CheckSameOrigin("127.0.0.1:1", "", "", false, false));
    EXPECT_FALSE(CheckSameOrigin("127.0.0.1:1", "http://127.0.0.1:1", "same-origin", true, true));
    EXPECT_FALSE(CheckSameOrigin("Sign:1", "HTTP://sign:1", "none", true, true));
    EXPECT_TRUE(CheckSameOrigin("127.0.0.1:1", "http://127.0.0.1:2", "", true, false));
    EXPECT_TRUE(CheckSameOrigin("127.0.0.1:1", "https://127.0.0.1:1", "", true, false));
    EXPECT_TRUE(CheckSameOrigin("127.0.0.1:1", "", "same-site", false, true));
    EXPECT_TRUE(CheckSameOrigin("127.0.0.1:1", "", "cross-site", false, true));
}

TEST(Loopback, IsTheLoopbackRangesOnly) {
    for (const char* address : {"127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1"}) {
        EXPECT_TRUE(IsLoopbackAddress(address)) << address;
    }
    for (const char* address :
         {"0.0.0.0", "::", "192.0.2.1", "10.0.0.1", "::ffff:10.0.0.1", "localhost", ""}) {
        EXPECT_FALSE(IsLoopbackAddress(address)) << address;
    }
}

TEST(Token, IsABearerTokenComparedWhole) {
    const std::string token = MakeToken();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_NE(MakeToken(), token);
    EXPECT_TRUE(HasToken("Bearer " + token, token));
    EXPECT_TRUE(HasToken("bearer  " + token + " ", token));
    EXPECT_FALSE(HasToken("Bearer " + token.substr(1), token));
    EXPECT_FALSE(HasToken("Bearer " + token + "0", token));
    EXPECT_FALSE(HasToken("Basic " + token, token));
    EXPECT_FALSE(HasToken("Bearer ", ""));
}

TEST(TokenPenaltyTest, SlowsAnAddressDownMoreWithEachFailureAndForgets) {
    TokenPenalty penalty;
    const TokenPenalty::Clock::time_point start{};
    std::vector<long long> delays;
    for (int i = 0; i < 12; ++i) {
        delays.push_back(penalty.Failed("192.0.2.1", start + std::chrono::seconds(i)).count());
    }
    EXPECT_EQ(delays, (std::vector<long long>{0, 0, 0, 250, 500, 1000, 2000, 4000, 8000, 10000,
                                              10000, 10000}));
    // Another address is not slowed down for it.
    EXPECT_EQ(penalty.Failed("192.0.2.2", start).count(), 0);
    // The right token, or time, forgets.
    penalty.Succeeded("192.0.2.1");
    EXPECT_EQ(penalty.Failed("192.0.2.1", start + 20s).count(), 0);
    for (int i = 0; i < 5; ++i) {
        penalty.Failed("192.0.2.3", start);
    }
    EXPECT_EQ(penalty.Failed("192.0.2.3", start + TokenPenalty::kMemory + 1s).count(), 0);
}

ServeParse Parse(const std::vector<std::string>& args) {
    const std::vector<std::string_view> views(args.begin(), args.end());
    return ParseServeCommandLine(views);
}

struct PairCase {
    const char* name;
    std::vector<ListenAddress> listen;
    std::vector<std::string> allowed;
    std::vector<std::string> links; // the hosts and ports before "/#token=T"
    bool loopbackOnly = false;
};

class PairLinksTest : public testing::TestWithParam<PairCase> {};

// A link for each way a phone reaches the service; loopback only when there is no other.
TEST_P(PairLinksTest, NameEachAddressThatAPhoneReaches) {
    const PairCase& c = GetParam();
    const std::vector<std::string> machine{"192.168.1.20", "10.0.0.5", "2001:db8::7"};
    std::vector<std::string> expected;
    for (const std::string& link : c.links) {
        expected.push_back("http://" + link + "/#token=T");
    }
    const PairingLinks pairing = PairLinks(c.listen, c.allowed, machine, "T");
    EXPECT_EQ(pairing.links, expected);
    EXPECT_EQ(pairing.loopbackOnly, c.loopbackOnly);
}

INSTANTIATE_TEST_SUITE_P(
    Listeners, PairLinksTest,
    testing::Values(PairCase{"OneAddress", {{"192.0.2.1", 8380}}, {}, {"192.0.2.1:8380"}},
                    PairCase{"AllIpv4", {{"0.0.0.0", 80}}, {}, {"192.168.1.20:80", "10.0.0.5:80"}},
                    PairCase{"AllIpv6",
                             {{"::", 8380}},
                             {},
                             {"192.168.1.20:8380", "10.0.0.5:8380", "[2001:db8::7]:8380"}},
                    PairCase{"LoopbackBesideAndNamesWithTheReachedPort",
                             {{"127.0.0.1", 1}, {"192.0.2.1", 8380}, {"192.0.2.1", 8380}},
                             {"signs.example"},
                             {"192.0.2.1:8380", "signs.example:8380"}},
                    PairCase{"LoopbackOnly",
                             {{"127.0.0.1", 8380}, {"::1", 8381}},
                             {"signs.example"},
                             {"127.0.0.1:8380", "[::1]:8381"},
                             true}),
    [](const testing::TestParamInfo<PairCase>& info) { return info.param.name; });

TEST(ServeOptionsTest, ReadsSignsAndListenersAndDefaultsToLoopback) {
    const ServeParse parsed =
        Parse({"--sign", "hall=com1", "--sign", "door=rfc2217://[::1]:2001", "--fast", "door"});
    ASSERT_FALSE(parsed.error) << *parsed.error;
    ASSERT_EQ(parsed.options.signs.size(), 2u);
    EXPECT_EQ(parsed.options.signs[0].port.number, 1);
    EXPECT_FALSE(parsed.options.signs[0].fast);
    EXPECT_EQ(parsed.options.signs[1].port.url, "rfc2217://[::1]:2001");
    EXPECT_TRUE(parsed.options.signs[1].fast);
    ASSERT_EQ(parsed.options.server.listen.size(), 1u);
    EXPECT_EQ(parsed.options.server.listen[0].host, "127.0.0.1");
    EXPECT_EQ(parsed.options.server.listen[0].port, kDefaultPort);
}

TEST(ServeOptionsTest, OptionsOverrideTheConfigurationFile) {
    test_support::TempDir folder;
    // Letters beyond ASCII in comments are the file's own business.
    std::ofstream(folder / "serve.toml") << "# Caf\xC3\xA9 du coin: \"the hall's sign\n"
                                            "listen = [\"0.0.0.0:80\", \"[::]:80\"] # \xC3\xA9\n"
                                            R"(allow_hosts = ["signs.example"]
max_connections = 9
[signs.hall]
port = "com1"
fast = true
[signs.door]
port = "/dev/ttyUSB1"
)";
    const ServeParse parsed = Parse({"--config", (folder / "serve.toml").string(), "--sign",
                                     "hall=com2", "--listen", "[::1]:9"});
    ASSERT_FALSE(parsed.error) << *parsed.error;
    ASSERT_EQ(parsed.options.signs.size(), 2u);
    const auto hall = std::ranges::find(parsed.options.signs, "hall", &SignConfig::name);
    EXPECT_EQ(hall->port.number, 2);
    EXPECT_TRUE(hall->fast) << "the file's pace stays with the sign";
    ASSERT_EQ(parsed.options.server.listen.size(), 1u);
    EXPECT_EQ(parsed.options.server.listen[0].host, "::1");
    EXPECT_EQ(parsed.options.server.maxConnections, 9u);
    EXPECT_EQ(parsed.options.allowedHosts, std::vector<std::string>{"signs.example"});
}

TEST(ServeOptionsTest, RefusesWhatCannotBeMeant) {
    test_support::TempDir folder;
    std::ofstream(folder / "broken.toml") << "[signs.hall\nport = 1\n";
    std::ofstream(folder / "noport.toml") << "[signs.hall]\nfast = true\n";
    std::ofstream(folder / "misspelt.toml") << "[signs.hall]\nport = \"com1\"\nfats = true\n";
    std::ofstream(folder / "unknown.toml") << "listen = []\nmax_conections = 3\n";
    // Beyond ASCII outside a string: the parser itself reached undefined behaviour on these.
    std::ofstream(folder / "accent.toml")
        << "# caf\xC3\xA9 \"x\n[signs.hall]\nport = \"com1\" \xC3\xA9\n";
    std::ofstream(folder / "huge.toml") << std::string(2 * 1024 * 1024, '#');
    for (const auto& [args, part] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--sign", "hall"}, "NAME=PORT"},
             {{"--sign", "h all=com1"}, "letters a to z"},
             {{"--sign", "hall=com5"}, "no port 'com5'"},
             {{"--sign", "hall=com1", "--sign", "hall=com2"}, "given twice"},
             {{"--fast", "attic"}, "no sign named 'attic'"},
             {{"--listen", "::1:80"}, "brackets"},
             {{"--listen", "127.0.0.1:65536"}, "port from 0 to 65535"},
             {{"--max-connections", "0"}, "--max-connections"},
             {{"--bogus"}, "--bogus"},
             {{"--config", (folder / "broken.toml").string()}, "broken.toml:1:"},
             {{"--config", (folder / "noport.toml").string()}, "[signs.hall] needs port"},
             {{"--config", (folder / "misspelt.toml").string()},
              "misspelt.toml:3: unknown key 'fats' in [signs.hall]"},
             {{"--config", (folder / "unknown.toml").string()},
              "unknown.toml:2: unknown key 'max_conections'"},
             {{"--config", (folder / "accent.toml").string()},
              "accent.toml:3:15: a character beyond ASCII outside a quoted string"},
             {{"--config", (folder / "huge.toml").string()}, "larger than 1024 KiB"},
             {{"--config", (folder / "absent.toml").string()},
              "absent.toml: cannot be read (No such file or directory)"},
             {{"--sign", "hall=http://x"}, "'http://x' is not a network port"},
             {{"--sign", "hall=rfc2217://host"}, "'rfc2217://host' is not a network port"},
             {{"--sign", "hall=socket://h:99999"}, "'socket://h:99999' is not a network port"},
         }) {
        const ServeParse parsed = Parse(args);
        ASSERT_TRUE(parsed.error) << args[0];
        EXPECT_NE(parsed.error->find(part), std::string::npos) << *parsed.error;
    }
}

TEST(SignBoardTest, ANewerJobSupersedesTheQueuedOneAndEventsTellOfBoth) {
    SignBoard board(
        {SignConfig{"hall", {.number = 1, .device = {}, .url = {}, .spelling = "com1"}, false}});
    board.OpenHistories({});
    const std::uint64_t before = board.LatestEventId();
    const SignBoard::Submission first = board.Submit(0, {}, {}, std::nullopt);
    const SignBoard::Submission second = board.Submit(0, {}, {}, first.etag);
    ASSERT_EQ(second.status, SignBoard::Submission::Status::Accepted);
    EXPECT_EQ(board.FindJob(first.job.id)->state, JobState::Superseded);
    EXPECT_EQ(board.FindJob(first.job.id)->supersededBy, second.job.id);
    EXPECT_EQ(board.Submit(0, {}, {}, first.etag).status,
              SignBoard::Submission::Status::PreconditionFailed);

    const SignBoard::EventBatch batch = board.EventsAfter(before);
    EXPECT_TRUE(batch.complete);
    std::vector<std::string> types;
    for (const BoardEvent& event : batch.events) {
        types.push_back(event.type);
    }
    EXPECT_EQ(types, (std::vector<std::string>{"job", "sign", "job", "job", "sign"}));
    // Asked for from an id it no longer keeps (or never gave), a listener starts afresh.
    EXPECT_FALSE(board.EventsAfter(1).complete);
    EXPECT_FALSE(board.EventsAfter(board.LatestEventId() + 5).complete);
    EXPECT_TRUE(board.EventsAfter(board.LatestEventId()).events.empty());

    const std::optional<Job> running = board.StartNextJob(0);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->id, second.job.id);
    EXPECT_FALSE(board.StartNextJob(0));
}

SignConfig Hall() {
    return SignConfig{"hall", {.number = 1, .device = {}, .url = {}, .spelling = "com1"}, false};
}

// Two starts of the service, the second after the first: none of the first's ids (jobs,
// ETags, events) is one of the second's, and the second's come after.
TEST(SignBoardTest, IdsOfOneStartAreNoneOfTheNext) {
    SignBoard earlier({Hall()}, {.start = 7});
    earlier.OpenHistories({});
    const SignBoard::Submission old = earlier.Submit(0, {}, {}, std::nullopt);
    const std::uint64_t oldEvent = earlier.LatestEventId();

    SignBoard later({Hall()}, {.start = 8});
    later.OpenHistories({});
    EXPECT_FALSE(later.FindJob(old.job.id));
    EXPECT_NE(later.Sign(0).ETag(), old.etag);
    EXPECT_NE(later.Sign(0).ETag(), earlier.Sign(0).ETag());
    EXPECT_EQ(later.Submit(0, {}, {}, old.etag).status,
              SignBoard::Submission::Status::PreconditionFailed);
    // A listener of the earlier start starts afresh, also before anything happened here.
    EXPECT_FALSE(later.EventsAfter(oldEvent).complete);
    const SignBoard::Submission fresh = later.Submit(0, {}, {}, std::nullopt);
    EXPECT_GT(fresh.job.id, old.job.id);
    EXPECT_GT(later.LatestEventId(), oldEvent);
    EXPECT_FALSE(later.EventsAfter(oldEvent).complete);
    EXPECT_TRUE(later.EventsAfter(later.LatestEventId()).complete);
}

// A start that has handed out its share of ids of one kind goes on under a new start number,
// never into the next start's share.
TEST(SignBoardTest, IdsGoOnUnderANewStartNumberOnceAStartsShareIsUsedUp) {
    std::uint64_t starts = 1;
    SignBoard board({Hall()}, {.start = 1, .share = 10, .takeAnother = [&starts] {
                                   return std::optional<std::uint64_t>(++starts);
                               }});
    board.OpenHistories({});
    std::vector<std::uint64_t> jobs;
    for (int i = 0; i < 20; ++i) {
        jobs.push_back(board.Submit(0, {}, {}, std::nullopt).job.id);
    }
    EXPECT_EQ(jobs.front(), 11u);
    EXPECT_TRUE(std::ranges::is_sorted(jobs));
    EXPECT_EQ(std::ranges::adjacent_find(jobs), jobs.end());
    for (const std::uint64_t id : jobs) {
        EXPECT_NE(id % 10, 0u) << "a start's own revision, never a job's";
    }
    // Events took numbers too, each number once.
    EXPECT_GT(starts, 3u);
}

// The state of the port and of the sign's echoes, and of its history's saves, as the API
// tells them; each change is a sign event.
TEST(SignBoardTest, PortEchoAndHistoryStatesAreToldAsTheyChange) {
    SignBoard board({Hall()});
    board.OpenHistories({});
    EXPECT_EQ(board.Sign(0).echoState, EchoState::Unknown);
    EXPECT_EQ(board.Sign(0).portDevice, "com1") << "until its first opening";

    board.SetPortState(0, PortState::Open, {}, "/dev/ttyS0");
    std::uint64_t last = board.LatestEventId();
    board.SetEchoState(0, EchoState::Silent, 1234);
    const SignSnapshot silent = board.Sign(0);
    EXPECT_EQ(silent.portDevice, "/dev/ttyS0");
    EXPECT_EQ(silent.echoState, EchoState::Silent);
    EXPECT_EQ(silent.echoStateSinceMs, 1234);
    ASSERT_EQ(board.EventsAfter(last).events.size(), 1u);
    EXPECT_NE(board.EventsAfter(last).events[0].data.find("\"echo_state\":\"silent\""),
              std::string::npos);
    // The same again tells nothing new.
    last = board.LatestEventId();
    board.SetEchoState(0, EchoState::Silent, 5678);
    EXPECT_EQ(board.LatestEventId(), last);
    EXPECT_EQ(board.Sign(0).echoStateSinceMs, 1234);
    // What was known of the echoes ends with the port's state.
    board.SetPortState(0, PortState::PortError, "gone");
    EXPECT_EQ(board.Sign(0).echoState, EchoState::Unknown);

    // A job's record that could not be saved (heard of while it ran, by its runner's copy made
    // before): the job and the sign say so until a save works.
    const SignBoard::Submission submitted = board.Submit(0, {}, {}, std::nullopt);
    Job ended = *board.StartNextJob(0);
    board.HistorySaved(0, submitted.job.id, "disk full");
    EXPECT_EQ(board.FindJob(submitted.job.id)->historyError, "disk full");
    EXPECT_EQ(board.Sign(0).historyError, "disk full");
    ended.state = JobState::Delivered;
    board.JobEnded(ended);
    EXPECT_EQ(board.FindJob(submitted.job.id)->historyError, "disk full") << "kept at its end";
    board.HistorySaved(0, std::nullopt, {});
    EXPECT_EQ(board.Sign(0).historyError, "");
    EXPECT_EQ(board.FindJob(submitted.job.id)->historyError, "disk full");
}

TEST(StartCounterTest, CountsTheStartsInTheFolderAndRefusesWhatItCannotKeep) {
    test_support::TempDir folder;
    std::string problem;
    EXPECT_EQ(TakeStartNumber(folder.Path(), problem), 1u) << problem;
    EXPECT_EQ(TakeStartNumber(folder.Path(), problem), 2u) << problem;
    EXPECT_EQ(TakeStartNumber(folder.Path(), problem), 3u) << problem;
    std::ifstream counted(folder / kStartCounterFileName);
    std::string text((std::istreambuf_iterator<char>(counted)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "3\n");

    // Anything but a count is never taken for none: that would give old ids again.
    std::ofstream(folder / kStartCounterFileName) << "three\n";
    EXPECT_FALSE(TakeStartNumber(folder.Path(), problem));
    EXPECT_NE(problem.find("cannot read the count of starts"), std::string::npos) << problem;
    std::filesystem::remove(folder / kStartCounterFileName);
    std::ofstream(folder / "elsewhere") << "41\n";
    std::filesystem::create_symlink(folder / "elsewhere", folder / kStartCounterFileName);
    EXPECT_FALSE(TakeStartNumber(folder.Path(), problem));
    // A folder where nothing can be written.
    std::ofstream(folder / "file") << "";
    problem.clear();
    EXPECT_FALSE(TakeStartNumber(folder / "file", problem));
    EXPECT_NE(problem.find("cannot write the count of starts"), std::string::npos) << problem;
}

} // namespace
} // namespace ledsign::serve
