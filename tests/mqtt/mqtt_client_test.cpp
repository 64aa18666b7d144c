// The client against a real mosquitto on 127.0.0.1, with a probe as Home Assistant or a script.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <fstream>

#include "mqtt/client_fixture.h"
#include "signtext/sign_charset.h"
#include "support/run_program.h"

namespace ledsign::mqtt::test {
namespace {

using nlohmann::json;
using Message = MqttProbe::Message;

const std::string kAvailability = "ledsign/hall-service/availability";
const std::string kErrors = "ledsign/hall-service/error";
const std::string kLobby = "ledsign/hall-service/sign/lobby";
const std::string kLobbyDiscovery = "homeassistant/device/ledsign_hall-service_lobby/config";
const std::string kHallDiscovery = "homeassistant/device/ledsign_hall-service_hall/config";

auto Payload(const std::string& expected) {
    return [expected](const Message& message) { return message.payload == expected; };
}

auto NonEmpty() {
    return [](const Message& message) { return !message.payload.empty(); };
}

using ClientTest = BrokerFixture;

TEST_F(ClientTest, AnnouncesEverySignAndPublishesItsStatesAsTheyChange) {
    auto probe = Probe();
    probe->Subscribe("ledsign/hall-service/#");
    probe->Subscribe("homeassistant/device/+/config");
    MqttClient client(Settings(), m_executor, m_listener);
    ASSERT_EQ(client.Start(), std::nullopt);
    ASSERT_TRUE(m_listener.WaitForState(ConnectionState::Connected));

    EXPECT_TRUE(probe->WaitFor(kAvailability, Payload("online")));
    for (const std::string& topic : {kLobbyDiscovery, kHallDiscovery}) {
        const auto discovery = probe->WaitFor(topic, NonEmpty());
        ASSERT_TRUE(discovery) << topic;
        const json document = json::parse(discovery->payload);
        EXPECT_EQ(document["cmps"].size(), 17u) << discovery->payload;
    }
    EXPECT_TRUE(probe->WaitFor(kLobby + "/state", Payload("opening")));

    SignReport report{"lobby", {}, SignCondition::Ready, DownloadOutcome::Delivered};
    report.slots[0] = {"Hello [world]", 3, 9};
    report.slots[3] = {"Bye", 1, 2};
    client.SignChanged(report);
    // A text goes out as the sign shows it (cleaned, in the entity's pattern).
    const auto slots = probe->WaitFor(kLobby + "/slots", [](const Message& message) {
        return message.payload.find("HELLO WORLD") != std::string::npos;
    });
    ASSERT_TRUE(slots);
    EXPECT_TRUE(slots->payload.find(R"({"luminance":9,"slot":1,"speed":3,"text":"HELLO WORLD"})") !=
                std::string::npos)
        << slots->payload;
    EXPECT_TRUE(probe->WaitFor(kLobby + "/state", Payload("ready")));
    EXPECT_TRUE(probe->WaitFor(kLobby + "/outcome", Payload("delivered")));

    client.DownloadEnded({"lobby", 12, DownloadOutcome::NoResponse, "the sign did not answer"});
    const auto event = probe->WaitFor(kLobby + "/event");
    ASSERT_TRUE(event);
    EXPECT_EQ(json::parse(event->payload), json::parse(R"({"event_type": "no_response", "job": 12,
                              "url": "http://127.0.0.1:8380/api/v1/jobs/12",
                              "detail": "the sign did not answer"})"));
    EXPECT_TRUE(probe->WaitFor(kLobby + "/outcome", Payload("no_response")));

    // The same state again publishes nothing more.
    const std::size_t slotMessages = probe->CountOn(kLobby + "/slots");
    client.SignChanged(report);
    client.DownloadEnded({"lobby", 13, DownloadOutcome::Delivered, ""});
    ASSERT_TRUE(probe->WaitFor(kLobby + "/event", [](const Message& message) {
        return message.payload.find("13") != std::string::npos;
    }));
    EXPECT_EQ(probe->CountOn(kLobby + "/slots"), slotMessages);

    // A command the service refused (as over HTTP) is answered as an event and an error.
    const std::string tooLong = "slot 1 is 130 characters long; the sign takes at most 120";
    client.CommandRefused({"lobby", kLobby + "/text/1/set", std::nullopt, {}}, tooLong);
    const auto refused = probe->WaitFor(kLobby + "/event", [](const Message& message) {
        return json::parse(message.payload)["event_type"] == "refused";
    });
    ASSERT_TRUE(refused);
    EXPECT_EQ(json::parse(refused->payload)["detail"], tooLong);
    EXPECT_TRUE(probe->WaitFor(kErrors, [&](const Message& message) {
        return json::parse(message.payload)["error"] == "sign lobby: " + tooLong;
    }));

    client.Stop();
    EXPECT_TRUE(probe->WaitFor(kAvailability, Payload("offline")));
    EXPECT_TRUE(m_listener.WaitForState(ConnectionState::Stopped));
    EXPECT_TRUE(m_listener.AllOnExecutor());
}

// The discovery document as the broker hands it to Home Assistant, checked by a JSON Schema of
// Home Assistant's rules and by Python's `re` (which Home Assistant compiles the pattern with).
TEST_F(ClientTest, DiscoveryFollowsHomeAssistantsRules) {
    ClientSettings settings = Settings();
    settings.facts.configurationUrl = "http://192.0.2.7:8380/#lobby";
    MqttClient client(std::move(settings), m_executor, m_listener);
    ASSERT_EQ(client.Start(), std::nullopt);
    auto probe = Probe();
    probe->Subscribe(kLobbyDiscovery);
    const auto discovery = probe->WaitFor(kLobbyDiscovery, NonEmpty());
    ASSERT_TRUE(discovery);

    const std::filesystem::path document = m_folder / "discovery.json";
    std::ofstream(document) << discovery->payload;
    const std::filesystem::path charset = m_folder / "charset.txt";
    {
        std::ofstream out(charset, std::ios::binary);
        for (std::size_t i = 0; i < signtext::kSignCharCount; ++i) {
            out << static_cast<char>(signtext::SignCharset[i].character);
        }
    }
    const std::string folder = LEDSIGN_MQTT_TEST_DIR;
    const test_support::ProgramRun check = test_support::RunProgram(
        "python3", {folder + "/check_discovery.py", folder + "/discovery_schema.json",
                    document.string(), charset.string()});
    EXPECT_EQ(check.status, 0) << check.output << check.errors;
    EXPECT_EQ(json::parse(discovery->payload)["dev"]["cu"], "http://192.0.2.7:8380/#lobby");
}

struct CommandCase {
    std::string topic;
    std::string payload;
    std::vector<std::string> signs; // that get the command, in order
    CommandKind kind;
    std::vector<SlotChange> changes;
};

TEST_F(ClientTest, CommandsOfASignAndOfItsGroupsReachTheServiceOnItsThread) {
    MqttClient client(Settings(), m_executor, m_listener);
    ASSERT_EQ(client.Start(), std::nullopt);
    ASSERT_TRUE(m_listener.WaitForState(ConnectionState::Connected));
    auto probe = Probe();
    const std::vector<CommandCase> cases = {
        {kLobby + "/text/2/set",
         "Good morning",
         {"lobby"},
         CommandKind::Text,
         {{2, "Good morning", {}, {}}}},
        {"ledsign/group/all/notify/set",
         "Fire drill at 10",
         {"lobby", "hall"},
         CommandKind::Notify,
         {{1, "Fire drill at 10", {}, {}}}},
        {"ledsign/group/front/speed/3/set", "7", {"lobby"}, CommandKind::Speed, {{3, {}, 7, {}}}},
        {"ledsign/hall-service/sign/hall/download/set",
         "PRESS",
         {"hall"},
         CommandKind::Download,
         {}},
        {"ledsign/hall-service/sign/hall/slot/set",
         R"({"slot": 4, "luminance": 2})",
         {"hall"},
         CommandKind::Slot,
         {{4, {}, {}, 2}}},
    };
    for (const CommandCase& test : cases) {
        SCOPED_TRACE(test.topic);
        m_listener.ClearCommands();
        probe->Publish(test.topic, test.payload);
        ASSERT_TRUE(m_listener.WaitUntil(
            [&] { return m_listener.commands().size() >= test.signs.size(); }));
        const std::vector<SignCommand> commands = m_listener.Commands();
        ASSERT_EQ(commands.size(), test.signs.size());
        for (std::size_t i = 0; i < commands.size(); ++i) {
            EXPECT_EQ(commands[i].sign, test.signs[i]);
            EXPECT_EQ(commands[i].topic, test.topic);
            EXPECT_EQ(commands[i].group.has_value(), test.topic.starts_with("ledsign/group/"));
            EXPECT_EQ(commands[i].command.kind, test.kind);
            EXPECT_EQ(commands[i].command.changes, test.changes);
        }
    }
    EXPECT_TRUE(m_listener.AllOnExecutor());
}

TEST_F(ClientTest, AMalformedCommandIsAnsweredOnTheErrorTopicAndChangesNothing) {
    MqttClient client(Settings(), m_executor, m_listener);
    ASSERT_EQ(client.Start(), std::nullopt);
    ASSERT_TRUE(m_listener.WaitForState(ConnectionState::Connected));
    auto probe = Probe();
    probe->Subscribe(kErrors);
    const struct {
        std::string topic;
        std::string payload;
        std::string reason;
    } cases[] = {
        {kLobby + "/text/1/set", "caf\xC3", "not UTF-8 text: 'caf\\xC3'"},
        {kLobby + "/text/1/set", std::string(10 * 1024 * 1024, 'A'),
         "the payload has 10485760 bytes; a command takes at most 16384"},
        {kLobby + "/slot/set", "{\"slot\": 1, \"text\": ", "not well-formed JSON"},
        {kLobby + "/slot/set", R"({"slot": 7, "text": "HI"})",
         "\"slot\" must be a whole number "
         "from 1 to 4; got 7"},
        {kLobby + "/text/7/set", "HI", "there is no slot '7'"},
        {"ledsign/group/all/speed/1/set", "12", "takes a whole number from 1 to 9; got '12'"},
        {kLobby + "/download/set", "\x1B[2J",
         "download/set takes PRESS (or nothing); got "
         "'\\x1B[2J'"},
    };
    std::size_t answered = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.reason);
        probe->Publish(test.topic, test.payload);
        ++answered;
        ASSERT_TRUE(m_listener.WaitUntil([&] { return m_listener.refused().size() >= answered; }));
        EXPECT_NE(m_listener.Refused().back().reason.find(test.reason), std::string::npos)
            << m_listener.Refused().back().reason;
        const auto error = probe->WaitFor(kErrors, [&](const Message& message) {
            const json document = json::parse(message.payload);
            return document["topic"] == test.topic &&
                   document["error"].get<std::string>().find(test.reason) != std::string::npos;
        });
        EXPECT_TRUE(error);
    }
    EXPECT_TRUE(m_listener.Commands().empty());
}

TEST_F(ClientTest, ARetainedCommandIsNotCarriedOutAtEveryConnection) {
    auto probe = Probe();
    probe->Publish(kLobby + "/text/1/set", "Stale", true);
    MqttClient client(Settings(), m_executor, m_listener);
    ASSERT_EQ(client.Start(), std::nullopt);
    ASSERT_TRUE(m_listener.WaitUntil([&] { return !m_listener.refused().empty(); }));
    EXPECT_NE(m_listener.Refused().front().reason.find("retained command is not carried out"),
              std::string::npos);
    EXPECT_TRUE(m_listener.Commands().empty());
}

TEST_F(ClientTest, AWrongPasswordIsOneClearStateAndNeverShown) {
    const std::string wrong = "not-the-password-42";
    MqttClient client(Settings(wrong), m_executor, m_listener);
    ASSERT_EQ(client.Start(), std::nullopt);
    ASSERT_TRUE(m_listener.WaitForState(ConnectionState::CredentialsRefused));
    // Several more tries (every 100 ms up to every second), each refused as the first.
    const auto refusals = [&] {
        std::size_t count = 0;
        const std::string log = m_broker.Log();
        for (std::size_t at = log.find("not authorised"); at != std::string::npos;
             at = log.find("not authorised", at + 1)) {
            ++count;
        }
        return count;
    };
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (refusals() < 4 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_GE(refusals(), 4u) << m_broker.Log();
    client.Stop();
    m_executor.Drain();
    const std::vector<ConnectionStatus> statuses = m_listener.Statuses();
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(std::ranges::count_if(statuses,
                                    [](const ConnectionStatus& status) {
                                        return status.state == ConnectionState::CredentialsRefused;
                                    }),
              1);
    for (const ConnectionStatus& status : statuses) {
        EXPECT_EQ(status.detail.find(wrong), std::string::npos) << status.detail;
    }
    EXPECT_EQ(m_broker.Log().find(wrong), std::string::npos);
    EXPECT_NE(statuses[1].detail.find("refused the user or the password"), std::string::npos)
        << statuses[1].detail;
}

TEST_F(ClientTest, ReconnectsByItselfAfterTheBrokerRestartsAndAnnouncesAgain) {
    MqttClient client(Settings(), m_executor, m_listener);
    ASSERT_EQ(client.Start(), std::nullopt);
    ASSERT_TRUE(m_listener.WaitForState(ConnectionState::Connected));
    m_broker.Stop();
    ASSERT_TRUE(m_listener.WaitUntil(
        [&] { return m_listener.statuses().back().state != ConnectionState::Connected; }));
    m_broker.Restart(); // without the retained messages of before
    ASSERT_TRUE(m_listener.WaitForState(ConnectionState::Connected));
    auto probe = Probe();
    probe->Subscribe("homeassistant/device/+/config");
    probe->Subscribe(kAvailability);
    EXPECT_TRUE(probe->WaitFor(kLobbyDiscovery, NonEmpty()));
    EXPECT_TRUE(probe->WaitFor(kHallDiscovery, NonEmpty()));
    EXPECT_TRUE(probe->WaitFor(kAvailability, Payload("online")));
    const std::vector<ConnectionStatus> statuses = m_listener.Statuses();
    const auto lost = std::ranges::find_if(statuses, [](const ConnectionStatus& status) {
        return status.detail.find("was lost") != std::string::npos;
    });
    EXPECT_NE(lost, statuses.end());
}

TEST_F(ClientTest, AnnouncesAgainWhenHomeAssistantComesOnline) {
    MqttClient client(Settings(), m_executor, m_listener);
    ASSERT_EQ(client.Start(), std::nullopt);
    auto probe = Probe();
    probe->Subscribe(kLobbyDiscovery);
    ASSERT_TRUE(probe->WaitFor(kLobbyDiscovery, NonEmpty()));
    probe->Clear();
    probe->Publish("homeassistant/status", "online");
    const auto again = probe->WaitFor(kLobbyDiscovery, NonEmpty());
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->retained); // sent anew, not the broker's copy
}

TEST_F(ClientTest, ASignNoLongerConfiguredHasItsDiscoveryRemoved) {
    {
        MqttClient before(Settings(), m_executor, m_listener);
        ASSERT_EQ(before.Start(), std::nullopt);
        auto probe = Probe();
        probe->Subscribe(kHallDiscovery);
        ASSERT_TRUE(probe->WaitFor(kHallDiscovery, NonEmpty()));
    }
    auto probe = Probe();
    probe->Subscribe(kHallDiscovery);
    ASSERT_TRUE(probe->WaitFor(kHallDiscovery, NonEmpty()));
    ClientSettings settings = Settings();
    settings.signs = {"lobby"};
    MqttClient after(std::move(settings), m_executor, m_listener);
    ASSERT_EQ(after.Start(), std::nullopt);
    EXPECT_TRUE(probe->WaitFor(kHallDiscovery, Payload("")));
    // And gone from the broker: a new subscriber finds no document.
    auto late = Probe();
    late->Subscribe("homeassistant/device/+/config");
    ASSERT_TRUE(late->WaitFor(kLobbyDiscovery, NonEmpty()));
    EXPECT_EQ(late->CountOn(kHallDiscovery), 0u);
}

TEST_F(ClientTest, TheWillSaysOfflineWhenTheServiceIsKilled) {
    auto probe = Probe();
    probe->Subscribe(kAvailability);
    test_support::StartedProgram service(
        LEDSIGN_MQTT_WILL_CLIENT,
        {std::to_string(m_broker.Port()), kUser, PasswordFile(kPassword).string(), kClientId});
    ASSERT_TRUE(service.WaitForOutput("connected", 30s)) << service.ErrorsSoFar();
    ASSERT_TRUE(probe->WaitFor(kAvailability, Payload("online")));
    probe->Clear();
    service.Signal(SIGKILL);
    EXPECT_TRUE(probe->WaitFor(kAvailability, Payload("offline")));
}

} // namespace
} // namespace ledsign::mqtt::test

namespace ledsign::mqtt::test {
namespace {

// A certificate authority, a broker's certificate it signed for 127.0.0.1, and a second
// authority that signed nothing of the broker's: made once with openssl, for all the tests.
struct TestCertificates {
    test_support::TempDir folder;
    std::filesystem::path ca = folder / "ca.pem";
    std::filesystem::path otherCa = folder / "other-ca.pem";
    std::filesystem::path brokerCertificate = folder / "broker.pem";
    std::filesystem::path brokerKey = folder / "broker.key";

    TestCertificates() {
        const auto openssl = [](const std::vector<std::string>& args) {
            const test_support::ProgramRun run = test_support::RunProgram("openssl", args);
            if (run.status != 0) {
                throw std::runtime_error("openssl failed: " + run.errors);
            }
        };
        const std::vector<std::string> newKey = {"-newkey", "ec", "-pkeyopt",
                                                 "ec_paramgen_curve:prime256v1", "-nodes"};
        for (const auto& [name, certificate] :
             {std::pair{"ca", ca}, std::pair{"other-ca", otherCa}}) {
            std::vector<std::string> args = {"req", "-x509"};
            args.insert(args.end(), newKey.begin(), newKey.end());
            args.insert(args.end(), {"-keyout", (folder / (std::string(name) + ".key")).string(),
                                     "-out", certificate.string(), "-days", "2", "-subj",
                                     std::string("/CN=Test ") + name, "-addext",
                                     "basicConstraints=critical,CA:TRUE", "-addext",
                                     "keyUsage=critical,keyCertSign,cRLSign"});
            openssl(args);
        }
        std::vector<std::string> request = {"req"};
        request.insert(request.end(), newKey.begin(), newKey.end());
        request.insert(request.end(), {"-keyout", brokerKey.string(), "-out",
                                       (folder / "broker.csr").string(), "-subj", "/CN=broker"});
        openssl(request);
        std::ofstream(folder / "broker.ext")
            << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
               "extendedKeyUsage=serverAuth\n";
        openssl({"x509", "-req", "-in", (folder / "broker.csr").string(), "-CA", ca.string(),
                 "-CAkey", (folder / "ca.key").string(), "-CAcreateserial", "-out",
                 brokerCertificate.string(), "-days", "2", "-extfile",
                 (folder / "broker.ext").string()});
    }

    static const TestCertificates& Get() {
        static const TestCertificates certificates;
        return certificates;
    }
};

class TlsClientTest : public BrokerFixture {
protected:
    TlsClientTest()
        : BrokerFixture(test_support::MosquittoProcess::Tls{
              TestCertificates::Get().brokerCertificate, TestCertificates::Get().brokerKey}) {}
};

TEST_F(TlsClientTest, TheBrokersCertificateIsCheckedUnlessTheConfigurationSaysOtherwise) {
    const TestCertificates& certificates = TestCertificates::Get();
    const struct {
        const char* what;
        std::optional<std::filesystem::path> caFile;
        bool skipVerify;
        ConnectionState state;
        std::string detail;
    } cases[] = {
        {"signed by the CA file", certificates.ca, false, ConnectionState::Connected,
         "connected to the broker at 127.0.0.1"},
        {"signed by another CA", certificates.otherCa, false, ConnectionState::TlsFailed,
         "certificate verify failed"},
        {"checked against the system's certificates", std::nullopt, false,
         ConnectionState::TlsFailed, "the TLS handshake with 127.0.0.1"},
        {"not checked, as the configuration says", std::nullopt, true, ConnectionState::Connected,
         "connected"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        ClientSettings settings = Settings();
        settings.config.broker = {true, "127.0.0.1", m_broker.TlsPort()};
        settings.config.caFile = test.caFile;
        settings.config.tlsSkipVerify = test.skipVerify;
        RecordingListener listener(m_executor);
        MqttClient client(std::move(settings), m_executor, listener);
        ASSERT_EQ(client.Start(), std::nullopt);
        ASSERT_TRUE(listener.WaitForState(test.state));
        const std::string detail = listener.Statuses().back().detail;
        EXPECT_NE(detail.find(test.detail), std::string::npos) << detail;
        client.Stop();
        m_executor.Drain();
    }
}

TEST_F(TlsClientTest, ACaFileThatCannotBeReadStopsTheStart) {
    ClientSettings settings = Settings();
    settings.config.broker = {true, "127.0.0.1", m_broker.TlsPort()};
    settings.config.caFile = m_folder / "missing-ca.pem";
    MqttClient client(std::move(settings), m_executor, m_listener);
    const std::optional<std::string> problem = client.Start();
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("cannot read the CA file"), std::string::npos) << *problem;
}

} // namespace
} // namespace ledsign::mqtt::test
