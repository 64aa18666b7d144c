#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace ledsign::test_support {

// A TCP server on 127.0.0.1 of the test's own, for servers that real ones are not: it takes
// one connection, sends `opening`, and then, as told, hangs up, or sends `answer` once the
// client has sent the byte `cue`, then sends `stream` again and again for as long as the
// client stays, or just waits; meanwhile it reads what the client sends, or never reads
// anything (so what the client sends piles up in the two sockets' buffers until they are
// full).
class ScriptedServer final {
public:
    struct Script {
        std::vector<std::uint8_t> opening{};
        // Sent once the client has sent `cue` (only when the server reads): for bytes that
        // must come when the client is ready for them.
        std::optional<std::uint8_t> cue{};
        std::vector<std::uint8_t> answer{};
        // Sent again and again after the opening until the client goes; empty for nothing.
        std::vector<std::uint8_t> stream{};
        bool reads = true;
        // Closes the connection right after the opening.
        bool hangUp = false;
    };

    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t Port() const { return m_port; }

private:
    void Serve();
    // Waits until `fd` is ready for `events` or the server is told to stop; false then.
    bool AwaitReady(int fd, short events) const;

    Script m_script;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

} // namespace ledsign::test_support
