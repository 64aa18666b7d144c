#include "mqtt/mqtt_client.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include "mqtt/password_file.h"
#include "mqtt/reconnect_delay.h"
#include "mqtt/topics.h"
#include "signtext/terminal_text.h"

namespace ledsign::mqtt {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kQos = 1;
// How long a stop waits for `offline` and the goodbye to leave.
constexpr milliseconds kGoodbyeTime{3000};
// The longest the network thread sleeps in the library before it looks at its own timers.
constexpr milliseconds kLoopTick{1000};
// Where the system's certificates are, for an mqtts:// broker without ca_file.
constexpr const char* kSystemCertificates = "/etc/ssl/certs";

void InitialiseLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string Where(const BrokerAddress& broker) {
    const bool ipv6 = broker.host.find(':') != std::string::npos;
    return signtext::EscapeForTerminal(ipv6 ? "[" + broker.host + "]" : broker.host) + ":" +
           std::to_string(broker.port);
}

} // namespace

const char* ConnectionStateName(const ConnectionState state) {
    switch (state) {
    case ConnectionState::Connecting:
        return "connecting";
    case ConnectionState::Connected:
        return "connected";
    case ConnectionState::Unreachable:
        return "unreachable";
    case ConnectionState::CredentialsRefused:
        return "credentials_refused";
    case ConnectionState::Refused:
        return "refused";
    case ConnectionState::TlsFailed:
        return "tls_failed";
    case ConnectionState::Stopped:
        return "stopped";
    }
    return "?";
}

struct MqttClient::Impl {
    Impl(ClientSettings given, Executor& executorGiven, MqttListener& listenerGiven)
        : settings(std::move(given)), topics(settings.config.baseTopic, settings.config.clientId,
                                             settings.config.discoveryPrefix),
          executor(executorGiven), listener(listenerGiven), random(std::random_device{}()) {
        for (const std::string& sign : settings.signs) {
            signs.insert(sign);
            reports[sign].sign = sign;
            if (const auto found = settings.config.groups.find(sign);
                found != settings.config.groups.end()) {
                for (const std::string& group : found->second) {
                    groupMembers[group].push_back(sign);
                }
            }
        }
    }

    ~Impl() {
        if (mosq != nullptr) {
            mosquitto_destroy(mosq);
        }
    }

    // --- Set up once ---
    std::optional<std::string> Create();

    // --- The network thread ---
    void Run();
    int Pump();
    ConnectionStatus Failure(int loopResult, int loopErrno) const;
    void WaitBeforeRetry(milliseconds wait);
    void OnConnect(int code);
    void OnSubscribe(int id, int count, const int* granted);
    void OnDisconnect();
    void OnMessage(const mosquitto_message& message);
    void OnLog(int level, const char* text);
    void ScheduleAnnounce();

    // --- Either thread, with `mutex` held ---
    void PublishLocked(const std::string& topic, const std::string& payload, bool retain,
                       int qos = kQos);
    // Retained state: published when it differs from what was published last.
    void PublishStateLocked(const std::string& topic, const std::string& payload);
    void PublishSignLocked(const SignReport& report);
    void AnnounceLocked();
    void RemoveGoneSignLocked(const std::string& sign);

    void Report(ConnectionStatus status);
    void Refuse(const std::string& topic, const std::string& reason);

    ClientSettings settings;
    TopicScheme topics;
    Executor& executor;
    MqttListener& listener;
    std::set<std::string> signs;
    std::map<std::string, std::vector<std::string>> groupMembers;
    mosquitto* mosq = nullptr;
    std::thread thread;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool goodbyeQueued = false;
    bool online = false; // connected: publishes go out
    std::map<std::string, SignReport> reports;
    std::map<std::string, std::string> published; // retained topic: its payload as last sent
    std::set<std::string> removedSigns;           // gone signs already cleared on this connection
    std::deque<std::pair<std::string, std::string>> heldEvents; // topic, payload
    ConnectionStatus status;

    // The network thread's own.
    std::mt19937 random;
    std::optional<Clock::time_point> announceAt;
    Clock::time_point connectedSince;
    bool connectedThisTry = false;
    int connackCode = 0; // non-zero: the broker refused the connection with it
    // The library's last error message (an OpenSSL error tells why a handshake failed). The
    // library may log from a thread that publishes, holding `mutex`: this has its own lock.
    mutable std::mutex logMutex;
    int subscriptionId = -1;
    std::size_t subscribedFilters = 0;
    std::string lastLibraryError; // under logMutex
};

std::optional<std::string> MqttClient::Impl::Create() {
    InitialiseLibraryOnce();
    const MqttConfig& config = settings.config;
    // Names become topic levels and ids in Home Assistant: none may hold a wildcard or a '/'.
    for (const std::string& sign : settings.signs) {
        if (const auto bad = CheckIdWord(sign, false)) {
            return "the sign's name '" + signtext::EscapeForTerminal(sign) + "' " + *bad;
        }
    }
    if (const auto bad = CheckIdWord(config.clientId, true)) {
        return "the client id '" + signtext::EscapeForTerminal(config.clientId) + "' " + *bad;
    }
    std::optional<std::string> password;
    if (config.passwordFile) {
        PasswordRead read = ReadPasswordFile(*config.passwordFile);
        if (!read.password) {
            return read.problem;
        }
        password = std::move(read.password);
    }
    mosq = mosquitto_new(config.clientId.c_str(), true, this);
    if (mosq == nullptr) {
        return "cannot make an MQTT client: " +
               std::error_code(errno, std::generic_category()).message();
    }
    // Publishing from the service's threads only queues; the network thread sends.
    mosquitto_threaded_set(mosq, true);
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    const std::string offline = "offline";
    mosquitto_will_set(mosq, topics.Availability().c_str(), static_cast<int>(offline.size()),
                       offline.data(), kQos, true);
    if (config.user) {
        const int result = mosquitto_username_pw_set(mosq, config.user->c_str(),
                                                     password ? password->c_str() : nullptr);
        if (password) {
            std::ranges::fill(*password, '\0'); // the library keeps its own copy
        }
        if (result != MOSQ_ERR_SUCCESS) {
            return std::string("cannot give the client its user: ") + mosquitto_strerror(result);
        }
    }
    if (config.broker.tls) {
        const std::string caFile = config.caFile ? config.caFile->string() : std::string();
        const int result = mosquitto_tls_set(mosq, config.caFile ? caFile.c_str() : nullptr,
                                             config.caFile ? nullptr : kSystemCertificates, nullptr,
                                             nullptr, nullptr);
        if (result != MOSQ_ERR_SUCCESS) {
            return config.caFile
                       ? "cannot read the CA file " + signtext::EscapeForTerminal(caFile) + ": " +
                             mosquitto_strerror(result)
                       : std::string("cannot use the system's certificates in ") +
                             kSystemCertificates + ": " + mosquitto_strerror(result);
        }
        if (config.tlsSkipVerify) {
            mosquitto_tls_opts_set(mosq, 0 /* SSL_VERIFY_NONE */, nullptr, nullptr);
            mosquitto_tls_insecure_set(mosq, true);
        }
    }
    mosquitto_connect_callback_set(mosq, [](mosquitto*, void* self, const int code) {
        static_cast<Impl*>(self)->OnConnect(code);
    });
    mosquitto_subscribe_callback_set(
        mosq, [](mosquitto*, void* self, const int id, const int count, const int* granted) {
            static_cast<Impl*>(self)->OnSubscribe(id, count, granted);
        });
    mosquitto_disconnect_callback_set(
        mosq, [](mosquitto*, void* self, int) { static_cast<Impl*>(self)->OnDisconnect(); });
    mosquitto_message_callback_set(mosq,
                                   [](mosquitto*, void* self, const mosquitto_message* message) {
                                       static_cast<Impl*>(self)->OnMessage(*message);
                                   });
    mosquitto_log_callback_set(mosq, [](mosquitto*, void* self, const int level, const char* text) {
        static_cast<Impl*>(self)->OnLog(level, text);
    });
    return std::nullopt;
}

void MqttClient::Impl::Run() {
    ReconnectDelay delay(settings.firstRetry, settings.longestRetry);
    const MqttConfig& config = settings.config;
    Report({ConnectionState::Connecting, "connecting to the broker at " + Where(config.broker)});
    while (true) {
        {
            const std::lock_guard lock(mutex);
            if (stopping) {
                break;
            }
        }
        connectedThisTry = false;
        connackCode = 0;
        {
            const std::lock_guard lock(logMutex);
            lastLibraryError.clear();
        }
        int result = mosquitto_connect_async(mosq, config.broker.host.c_str(), config.broker.port,
                                             settings.keepAliveSeconds);
        int resultErrno = errno;
        if (result == MOSQ_ERR_SUCCESS) {
            result = Pump();
            resultErrno = errno;
        }
        {
            const std::lock_guard lock(mutex);
            online = false;
            if (stopping) {
                break;
            }
        }
        if (connectedThisTry) {
            delay.ConnectionEnded(
                std::chrono::duration_cast<milliseconds>(Clock::now() - connectedSince));
        }
        Report(Failure(result, resultErrno));
        WaitBeforeRetry(delay.Next());
    }
    Report({ConnectionState::Stopped, "the service is ending"});
}

// Runs the connection until it ends (or the goodbye of a stop has gone out).
int MqttClient::Impl::Pump() {
    std::optional<Clock::time_point> goodbyeEnd;
    while (true) {
        milliseconds timeout = kLoopTick;
        if (announceAt) {
            timeout = std::clamp(std::chrono::ceil<milliseconds>(*announceAt - Clock::now()),
                                 milliseconds(0), kLoopTick);
        }
        const int result = mosquitto_loop(mosq, static_cast<int>(timeout.count()), 1);
        const int resultErrno = errno;
        if (announceAt && Clock::now() >= *announceAt) {
            announceAt.reset();
            const std::lock_guard lock(mutex);
            if (online) {
                AnnounceLocked();
            }
        }
        if (result != MOSQ_ERR_SUCCESS) {
            errno = resultErrno;
            return result;
        }
        const std::lock_guard lock(mutex);
        if (stopping) {
            if (!goodbyeQueued) {
                return MOSQ_ERR_SUCCESS;
            }
            if (!goodbyeEnd) {
                goodbyeEnd = Clock::now() + kGoodbyeTime;
            } else if (Clock::now() >= *goodbyeEnd) {
                return MOSQ_ERR_SUCCESS;
            }
        }
    }
}

ConnectionStatus MqttClient::Impl::Failure(const int result, const int resultErrno) const {
    const std::string broker = Where(settings.config.broker);
    if (connackCode != 0) {
        switch (connackCode) {
        case 4:
        case 5:
            return {ConnectionState::CredentialsRefused,
                    "the broker at " + broker +
                        (settings.config.user ? " refused the user or the password"
                                              : " wants a user and a password")};
        case 2:
            return {ConnectionState::Refused, "the broker at " + broker +
                                                  " refused the client id " +
                                                  settings.config.clientId};
        default:
            return {ConnectionState::Refused,
                    "the broker at " + broker +
                        " refused the connection: " + mosquitto_connack_string(connackCode)};
        }
    }
    if (connectedThisTry) {
        return {ConnectionState::Connecting,
                result == MOSQ_ERR_KEEPALIVE
                    ? "the broker at " + broker + " stopped answering; trying again"
                    : "the connection to the broker at " + broker + " was lost; trying again"};
    }
    std::string libraryError;
    {
        const std::lock_guard lock(logMutex);
        libraryError = lastLibraryError;
    }
    switch (result) {
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        return {ConnectionState::TlsFailed,
                "the TLS handshake with " + broker + " failed" +
                    (libraryError.empty() ? std::string() : " (" + libraryError + ")") +
                    ": is the broker's certificate signed by " +
                    (settings.config.caFile ? "the CA file"
                                            : "an authority the system trusts (or give ca_file)") +
                    ", and made for this name?"};
    case MOSQ_ERR_EAI:
        return {ConnectionState::Unreachable,
                "cannot find the broker's host " +
                    signtext::EscapeForTerminal(settings.config.broker.host)};
    case MOSQ_ERR_ERRNO:
        return {ConnectionState::Unreachable,
                "cannot reach the broker at " + broker + ": " +
                    std::error_code(resultErrno, std::generic_category()).message()};
    default:
        return {ConnectionState::Unreachable,
                "cannot reach the broker at " + broker + ": " + mosquitto_strerror(result)};
    }
}

void MqttClient::Impl::WaitBeforeRetry(const milliseconds wait) {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, wait, [this] { return stopping; });
}

void MqttClient::Impl::OnConnect(const int code) {
    if (code != 0) {
        connackCode = code;
        return;
    }
    connectedThisTry = true;
    connectedSince = Clock::now();
    {
        const std::lock_guard lock(mutex);
        if (stopping) {
            return; // the will says offline when the connection closes
        }
        std::vector<std::string> filters = {topics.HomeAssistantStatus(), topics.SignStateFilter()};
        for (const std::string& sign : signs) {
            std::ranges::move(topics.CommandFilters(topics.SignRoot(sign)),
                              std::back_inserter(filters));
        }
        for (const auto& [group, members] : groupMembers) {
            std::ranges::move(topics.CommandFilters(topics.GroupRoot(group)),
                              std::back_inserter(filters));
        }
        std::vector<char*> names;
        for (std::string& filter : filters) {
            names.push_back(filter.data());
        }
        subscribedFilters = filters.size();
        subscriptionId = -1;
        mosquitto_subscribe_multiple(mosq, &subscriptionId, static_cast<int>(names.size()),
                                     names.data(), kQos, 0, nullptr);
        online = true;
        removedSigns.clear();
        PublishLocked(topics.Availability(), "online", true);
        AnnounceLocked();
        while (!heldEvents.empty()) {
            PublishLocked(heldEvents.front().first, heldEvents.front().second, false);
            heldEvents.pop_front();
        }
    }
    // Connected is reported once the broker has the subscriptions (OnSubscribe): a command sent
    // from then on arrives.
}

void MqttClient::Impl::OnSubscribe(const int id, const int count, const int* granted) {
    if (id != subscriptionId) {
        return;
    }
    const int refused = static_cast<int>(std::count(granted, granted + count, 0x80));
    std::string detail = "connected to the broker at " + Where(settings.config.broker);
    if (refused > 0 || static_cast<std::size_t>(count) != subscribedFilters) {
        detail += "; it refused " + std::to_string(refused) + " of the " +
                  std::to_string(subscribedFilters) +
                  " subscriptions (its access rules?): some commands will not arrive";
    }
    Report({ConnectionState::Connected, std::move(detail)});
}

void MqttClient::Impl::OnDisconnect() {
    const std::lock_guard lock(mutex);
    online = false;
}

void MqttClient::Impl::OnLog(const int level, const char* text) {
    if ((level & MOSQ_LOG_ERR) != 0 && text != nullptr) {
        const std::lock_guard lock(logMutex);
        lastLibraryError = signtext::EscapeForTerminal(text);
    }
}

void MqttClient::Impl::ScheduleAnnounce() {
    const auto least = settings.announceDelayLeast.count();
    const auto most = std::max(settings.announceDelayMost.count(), least);
    std::uniform_int_distribution<long long> pick(least, most);
    const Clock::time_point at = Clock::now() + milliseconds(pick(random));
    if (!announceAt || at < *announceAt) {
        announceAt = at;
    }
}

void MqttClient::Impl::OnMessage(const mosquitto_message& message) {
    if (message.topic == nullptr) {
        return;
    }
    const std::string_view topic(message.topic);
    const std::string_view payload(
        static_cast<const char*>(message.payload),
        message.payload != nullptr ? static_cast<std::size_t>(message.payloadlen) : 0);
    const TopicScheme::Incoming incoming = topics.Classify(topic);
    using Kind = TopicScheme::Incoming::Kind;
    switch (incoming.kind) {
    case Kind::Other:
        return;
    case Kind::HomeAssistantStatus:
        // A retained status is old news: every connection announces anyway.
        if (payload == "online" && !message.retain) {
            ScheduleAnnounce();
        }
        return;
    case Kind::SignState:
        if (!payload.empty() && !signs.contains(incoming.name)) {
            const std::lock_guard lock(mutex);
            RemoveGoneSignLocked(incoming.name);
        }
        return;
    case Kind::SignCommand:
    case Kind::GroupCommand:
        break;
    }
    const std::string shownTopic = signtext::EscapeForTerminal(topic);
    if (message.retain) {
        // A retained command would run again at every connection.
        Refuse(shownTopic, "a retained command is not carried out (it would run again each "
                           "time the service connects); publish it without retain");
        return;
    }
    std::vector<std::string> targets;
    std::optional<std::string> group;
    if (incoming.kind == Kind::SignCommand) {
        if (!signs.contains(incoming.name)) {
            return;
        }
        targets.push_back(incoming.name);
    } else {
        const auto members = groupMembers.find(incoming.name);
        if (members == groupMembers.end()) {
            return;
        }
        targets = members->second;
        group = incoming.name;
    }
    CommandParse parsed = ParseCommandPayload(incoming.command, payload);
    if (auto* error = std::get_if<CommandError>(&parsed)) {
        Refuse(shownTopic, error->reason);
        return;
    }
    for (const std::string& sign : targets) {
        SignCommand command{sign, std::string(topic), group, std::get<ParsedCommand>(parsed)};
        executor.Post([&listener = listener, command = std::move(command)] {
            listener.CommandArrived(command);
        });
    }
}

void MqttClient::Impl::Refuse(const std::string& topic, const std::string& reason) {
    {
        const std::lock_guard lock(mutex);
        if (online) {
            PublishLocked(topics.Errors(), ErrorDocument(topic, reason), false);
        }
    }
    executor.Post([&listener = listener, refused = RefusedCommand{topic, reason}] {
        listener.CommandRefused(refused);
    });
}

void MqttClient::Impl::PublishLocked(const std::string& topic, const std::string& payload,
                                     const bool retain, const int qos) {
    mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), qos, retain);
}

void MqttClient::Impl::PublishStateLocked(const std::string& topic, const std::string& payload) {
    const auto found = published.find(topic);
    if (found != published.end() && found->second == payload) {
        return;
    }
    PublishLocked(topic, payload, true);
    published[topic] = payload;
}

void MqttClient::Impl::PublishSignLocked(const SignReport& report) {
    PublishStateLocked(topics.Slots(report.sign), SlotsDocument(report));
    PublishStateLocked(topics.SignState(report.sign),
                       kSignConditionNames[static_cast<std::size_t>(report.condition)]);
    if (report.lastOutcome) {
        PublishStateLocked(topics.Outcome(report.sign),
                           kDownloadOutcomeNames[static_cast<std::size_t>(*report.lastOutcome)]);
    }
}

void MqttClient::Impl::AnnounceLocked() {
    // The states first: Home Assistant finds them when it subscribes after the discovery, and a
    // sign whose discovery the broker holds has its retained state there too, by which a later
    // start without that sign finds it (RemoveGoneSignLocked).
    published.clear();
    for (const auto& [sign, report] : reports) {
        PublishSignLocked(report);
    }
    for (const auto& [sign, report] : reports) {
        PublishLocked(topics.Discovery(sign), DiscoveryDocument(topics, sign, settings.facts),
                      true);
    }
}

void MqttClient::Impl::RemoveGoneSignLocked(const std::string& sign) {
    if (!online || !removedSigns.insert(sign).second) {
        return;
    }
    // An empty retained message removes the device from Home Assistant and the states from the
    // broker, so neither comes back.
    for (const std::string& topic : {topics.Discovery(sign), topics.Slots(sign),
                                     topics.SignState(sign), topics.Outcome(sign)}) {
        PublishLocked(topic, {}, true);
    }
}

void MqttClient::Impl::Report(ConnectionStatus given) {
    {
        const std::lock_guard lock(mutex);
        if (given == status) {
            return;
        }
        status = given;
    }
    executor.Post(
        [&listener = listener, given = std::move(given)] { listener.ConnectionChanged(given); });
}

MqttClient::MqttClient(ClientSettings settings, Executor& executor, MqttListener& listener)
    : m_impl(std::make_unique<Impl>(std::move(settings), executor, listener)) {}

MqttClient::~MqttClient() {
    Stop();
}

std::optional<std::string> MqttClient::Start() {
    if (m_impl->thread.joinable() || m_impl->mosq != nullptr) {
        return std::nullopt;
    }
    if (auto problem = m_impl->Create()) {
        if (m_impl->mosq != nullptr) {
            mosquitto_destroy(m_impl->mosq);
            m_impl->mosq = nullptr;
        }
        return problem;
    }
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->Run(); });
    return std::nullopt;
}

void MqttClient::Stop() {
    if (!m_impl->thread.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
        if (m_impl->online) {
            // Ahead of the goodbye in the same queue; at QoS 0, so that no limit on messages
            // awaiting their acknowledgement can hold it back behind the goodbye. A goodbye
            // leaves the will unsent.
            m_impl->PublishLocked(m_impl->topics.Availability(), "offline", true, 0);
            mosquitto_disconnect(m_impl->mosq);
            m_impl->goodbyeQueued = true;
            m_impl->online = false;
        }
    }
    m_impl->wake.notify_all();
    m_impl->thread.join();
}

void MqttClient::SignChanged(const SignReport& report) {
    const std::lock_guard lock(m_impl->mutex);
    const auto found = m_impl->reports.find(report.sign);
    if (found == m_impl->reports.end()) {
        return;
    }
    found->second = report;
    if (m_impl->online) {
        m_impl->PublishSignLocked(report);
    }
}

void MqttClient::DownloadEnded(const DownloadEnd& end) {
    const std::lock_guard lock(m_impl->mutex);
    const auto found = m_impl->reports.find(end.sign);
    if (found == m_impl->reports.end()) {
        return;
    }
    found->second.lastOutcome = end.outcome;
    const std::string url =
        m_impl->settings.apiBase.empty()
            ? std::string()
            : m_impl->settings.apiBase + "/api/v1/jobs/" + std::to_string(end.job);
    const std::string topic = m_impl->topics.Events(end.sign);
    std::string event = DownloadEventDocument(end, url);
    if (m_impl->online) {
        m_impl->PublishSignLocked(found->second);
        m_impl->PublishLocked(topic, event, false);
        return;
    }
    m_impl->heldEvents.emplace_back(topic, std::move(event));
    while (m_impl->heldEvents.size() > m_impl->settings.keptEvents) {
        m_impl->heldEvents.pop_front();
    }
}

void MqttClient::CommandRefused(const SignCommand& command, const std::string& reason) {
    const std::lock_guard lock(m_impl->mutex);
    if (!m_impl->reports.contains(command.sign)) {
        return;
    }
    const std::string topic = signtext::EscapeForTerminal(command.topic);
    const std::string shown = "sign " + command.sign + ": " + reason;
    if (m_impl->online) {
        m_impl->PublishLocked(m_impl->topics.Errors(), ErrorDocument(topic, shown), false);
        m_impl->PublishLocked(m_impl->topics.Events(command.sign),
                              RefusedEventDocument(topic, reason), false);
    }
}

ConnectionStatus MqttClient::Status() const {
    const std::lock_guard lock(m_impl->mutex);
    return m_impl->status;
}

} // namespace ledsign::mqtt
