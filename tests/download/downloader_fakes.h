#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "download/downloader.h"

namespace ledsign::download_test {

// The line with a scripted sign behind it. Nothing takes real time: a reply becomes visible
// after a number of looks at the input count, and the downloader looks once per stall sleep.
// It starts open; OpenPort opens any port but those in `refusedPorts`.
class FakeLink final : public link::PortLink {
public:
    struct Reply {
        std::vector<std::uint8_t> bytes;
        int hiddenLooks = 0; // looks at the input count that still see nothing of it
    };
    // How the sign answers written byte number `index` (counted from 1 over every write).
    using Sign = std::function<Reply(int index, std::uint8_t byte)>;

    static Sign EchoAfterLooks(int looks) {
        return [looks](int, std::uint8_t byte) { return Reply{{byte}, looks}; };
    }
    static Sign SilentFrom(int first) {
        return [first](int index, std::uint8_t byte) {
            return index < first ? Reply{{byte}, 0} : Reply{};
        };
    }
    static Sign WrongEchoAt(int at) {
        return [at](int index, std::uint8_t byte) {
            return Reply{{static_cast<std::uint8_t>(index == at ? byte ^ 0xFF : byte)}, 0};
        };
    }
    static Sign SurplusAfter(int at, std::uint8_t extra) {
        return [at, extra](int index, std::uint8_t byte) {
            return index == at ? Reply{{byte, extra}, 0} : Reply{{byte}, 0};
        };
    }

    void OpenPort(const int port) override {
        ClosePort();
        ++openings;
        openedPorts.push_back(port);
        lastPortError.reset();
        if (refusedPorts.count(port) != 0) {
            lastPortError = link::PortError{};
            lastPortError->port = port;
            lastPortError->device = "COM" + std::to_string(port);
            lastPortError->reason = link::PortError::Reason::NotATerminal;
            return;
        }
        open = true;
    }
    void ClosePort() override {
        closes += open ? 1 : 0;
        open = false;
    }
    const std::optional<link::PortError>& LastPortError() const override { return lastPortError; }

    bool IsOpen() const override { return open; }
    std::uint32_t Openings() const override { return openings; }

    void WriteByte(const std::uint8_t byte) override {
        if (!open) {
            ++writesWithoutPort;
            return;
        }
        written.push_back(byte);
        if (sign) {
            Reply reply = sign(static_cast<int>(written.size()), byte);
            if (!reply.bytes.empty()) {
                m_pending.push_back(std::move(reply));
            }
        }
    }

    std::uint32_t InputCount() override {
        Look();
        return static_cast<std::uint32_t>(input.size());
    }

    // A read is a look too: it brings what the look reveals.
    std::size_t ReadInput(const std::span<std::uint8_t> buffer) override {
        ++reads;
        Look();
        if (starvedReadAfter != 0 && static_cast<int>(written.size()) == starvedReadAfter &&
            !m_starved) {
            m_starved = true;
            return 0; // the byte is there, the read brings nothing this once
        }
        std::size_t count = 0;
        while (count < buffer.size() && !input.empty()) {
            buffer[count++] = input.front();
            input.pop_front();
        }
        if (onRead) {
            onRead(count);
        }
        return count;
    }

    void PurgeInput() override {
        if (open) {
            purgedAt.push_back(written.size());
            input.clear();
        }
    }

    // The fast pace's wait: one quiet period, as one stall sleep is for the steady pace.
    bool AwaitInput(const std::chrono::milliseconds timeout) override {
        awaits.push_back(timeout);
        if (onAwait) {
            onAwait();
        }
        return !input.empty();
    }

    // Input that arrives later, independently of any write.
    void Arrive(std::vector<std::uint8_t> bytes, const int hiddenLooks) {
        m_pending.push_back(Reply{std::move(bytes), hiddenLooks});
    }

    std::optional<link::PortError> LineError() const override { return lineError; }

    bool open = true;
    std::uint32_t openings = 1;
    Sign sign = EchoAfterLooks(0);
    std::deque<std::uint8_t> input;                // what the downloader could read now
    std::vector<std::uint8_t> written;             // every byte on the line, in order
    std::vector<std::size_t> purgedAt;             // bytes written before each purge
    std::vector<std::chrono::milliseconds> awaits; // the timeout of each AwaitInput
    int looks = 0;
    int reads = 0;
    int writesWithoutPort = 0;
    int starvedReadAfter = 0; // the first read after this write delivers nothing (0: never)
    // Bytes the line's input holds at most; what arrives beyond is lost, as a driver's full
    // queue loses it (0: no limit).
    std::size_t capacity = 0;
    std::size_t mostWaiting = 0; // the most input that ever waited at once
    std::function<void()> onAwait;
    std::function<void(std::size_t)> onRead; // after each read, with the bytes it brought
    std::set<int> refusedPorts;
    std::vector<int> openedPorts; // every OpenPort, in order
    int closes = 0;               // of an open port
    std::optional<link::PortError> lastPortError;
    std::optional<link::PortError> lineError;

private:
    // A look at the line: replies whose time has come arrive, the others come a look closer.
    void Look() {
        ++looks;
        std::vector<Reply> stillHidden;
        for (Reply& reply : m_pending) {
            if (reply.hiddenLooks == 0) {
                for (const std::uint8_t byte : reply.bytes) {
                    if (capacity == 0 || input.size() < capacity) {
                        input.push_back(byte);
                    }
                }
            } else {
                --reply.hiddenLooks;
                stillHidden.push_back(std::move(reply));
            }
        }
        m_pending = std::move(stillHidden);
        mostWaiting = std::max(mostWaiting, input.size());
    }

    std::vector<Reply> m_pending;
    bool m_starved = false;
};

// What the download told, in order: "frame 2 of 3 bytes", "sent 1", "echoed 2", "finished".
// Each quiet period spent in place is noted too ("sleep"; the fast pace's waits are the
// line's "await"), where a test hands the same list to FakePause and FakeLink.
class FakeObserver final : public download::DownloadObserver {
public:
    explicit FakeObserver(std::vector<std::string>& events) : m_events(events) {}

    void FrameStarted(const int frame, const std::size_t bytes) override {
        m_events.push_back("frame " + std::to_string(frame) + " of " + std::to_string(bytes) +
                           " bytes");
        frames.push_back(frame);
        sizes.push_back(static_cast<int>(bytes));
    }
    void ByteSent(const std::size_t position) override {
        m_events.push_back("sent " + std::to_string(position));
        positions.push_back(static_cast<int>(position));
        if (onByteSent) {
            onByteSent();
        }
    }
    void FrameEchoed(const int frame) override {
        m_events.push_back("echoed " + std::to_string(frame));
        echoedFrames.push_back(frame);
    }
    void Finished(const download::DownloadOutcome& outcome) override {
        m_events.emplace_back("finished");
        finished.push_back(outcome);
    }

    std::vector<int> frames;
    std::vector<int> sizes;
    std::vector<int> positions; // every byte sent, by its place in its frame
    std::vector<int> echoedFrames;
    std::vector<download::DownloadOutcome> finished;
    std::function<void()> onByteSent;

private:
    std::vector<std::string>& m_events;
};

// The quiet periods of a download run straight through, counted instead of slept.
class FakePause final : public download::QuietPeriodInPlace {
public:
    explicit FakePause(std::vector<std::string>& events) : m_events(events) {}

    void SpendQuietPeriod() override {
        m_events.emplace_back("sleep");
        ++sleeps;
        if (onSleep) {
            onSleep();
        }
    }

    int sleeps = 0;
    std::function<void()> onSleep;

private:
    std::vector<std::string>& m_events;
};

// What a toolkit operation throws in the tests that check the way back to rest.
struct ToolkitError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace ledsign::download_test