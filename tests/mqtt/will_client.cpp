// A service's MQTT client alone, to be killed by a test: it connects to the broker on
// 127.0.0.1:PORT as USER with the password in PASSWORD_FILE, says "connected" on standard
// output once it is, and waits to be ended.
//   mqtt_will_client PORT USER PASSWORD_FILE CLIENT_ID
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mqtt/mqtt_client.h"

namespace {

using namespace ledsign::mqtt;

// Runs the work on the client's own thread: this program has no other.
class InlineExecutor final : public Executor {
public:
    void Post(std::function<void()> work) override { work(); }
};

class PrintingListener final : public MqttListener {
public:
    void CommandArrived(const SignCommand&) override {}
    void CommandRefused(const RefusedCommand&) override {}
    void ConnectionChanged(const ConnectionStatus& status) override {
        std::printf("%s: %s\n", ConnectionStateName(status.state), status.detail.c_str());
        std::fflush(stdout);
    }
};

} // namespace

int main(const int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: mqtt_will_client PORT USER PASSWORD_FILE CLIENT_ID\n");
        return 2;
    }
    ClientSettings settings;
    settings.config.broker = {false, "127.0.0.1", static_cast<std::uint16_t>(std::atoi(argv[1]))};
    settings.config.user = argv[2];
    settings.config.passwordFile = argv[3];
    settings.config.clientId = argv[4];
    settings.signs = {"lobby"};
    InlineExecutor executor;
    PrintingListener listener;
    MqttClient client(std::move(settings), executor, listener);
    if (const auto problem = client.Start()) {
        std::fprintf(stderr, "mqtt_will_client: %s\n", problem->c_str());
        return 1;
    }
    for (;;) {
        ::pause();
    }
}
