#pragma once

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
        ++looks;
        std::vector<Reply> stillHidden;
        for (Reply& reply : m_pending) {
            if (reply.hiddenLooks == 0) {
                input.insert(input.end(), reply.bytes.begin(), reply.bytes.end());
            } else {
                --reply.hiddenLooks;
                stillHidden.push_back(std::move(reply));
            }
        }
        m_pending = std::move(stillHidden);
        return static_cast<std::uint32_t>(input.size());
    }

    std::size_t ReadInput(const std::span<std::uint8_t> buffer) override {
        ++reads;
        if (static_cast<int>(written.size()) == starvedReadAfter) {
            return 0; // the count said a byte was there, the read brings nothing
        }
        std::size_t count = 0;
        while (count < buffer.size() && !input.empty()) {
            buffer[count++] = input.front();
            input.pop_front();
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
    int starvedReadAfter = 0; // the read after this write delivers nothing (0: never)
    std::function<void()> onAwait;
    std::set<int> refusedPorts;
    std::vector<int> openedPorts; // every OpenPort, in order
    int closes = 0;               // of an open port
    std::optional<link::PortError> lastPortError;

private:
    std::vector<Reply> m_pending;
};

// The window as the downloader sees it, recording every call in order.
class FakeHost final : public download::DownloadHost {
public:
    std::array<signtext::MessageSlot, signtext::kDownloadSlotCount> DownloadSlots() override {
        events.emplace_back("slots");
        return slots;
    }
    void RecordHistories() override {
        events.emplace_back("record");
        ++recordings;
        if (onRecord) {
            onRecord();
        }
    }
    void SetProgressText(const std::string_view text) override {
        events.push_back("text " + std::string(text));
        progressTexts.emplace_back(text);
        progressText = text;
    }
    void SetProgressMaximum(const int maximum) override {
        events.push_back("max " + std::to_string(maximum));
        maxima.push_back(maximum);
    }
    void SetProgressPosition(const int position) override {
        positions.push_back(position);
        this->position = position;
    }
    void ShowMessage(const std::string_view text) override {
        events.push_back("message " + std::string(text));
        messages.emplace_back(text);
        if (onMessage) {
            onMessage(text);
        }
    }
    void ProcessEvents() override {
        events.emplace_back("events");
        if (onProcessEvents) {
            onProcessEvents();
        }
    }
    void SetWindowEnabled(const bool enabled) override {
        events.emplace_back(enabled ? "window on" : "window off");
        windowEnabled = enabled;
    }
    void SetIdleTimerEnabled(const bool enabled) override {
        events.emplace_back(enabled ? "timer on" : "timer off");
        idleTimerEnabled = enabled;
    }
    void SleepStallPeriod() override {
        events.emplace_back("sleep");
        ++sleeps;
    }

    std::array<signtext::MessageSlot, signtext::kDownloadSlotCount> slots{};
    std::function<void()> onRecord;
    std::function<void(std::string_view)> onMessage;
    std::function<void()> onProcessEvents;

    std::vector<std::string> events;
    std::vector<std::string> messages;
    std::vector<std::string> progressTexts;
    std::vector<int> maxima;
    std::vector<int> positions;
    std::string progressText{download::kProgressAtRest};
    int position = 0;
    int recordings = 0;
    int sleeps = 0;
    bool windowEnabled = true;
    bool idleTimerEnabled = true;
};

// What a toolkit operation throws in the tests that check the way back to rest.
struct ToolkitError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace ledsign::download_test