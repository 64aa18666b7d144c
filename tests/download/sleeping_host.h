#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "download/downloader.h"
#include "signtext/frames.h"

namespace ledsign::link_test {

// The window as far as a download needs it, with the real 50 ms pause of the echo wait:
// it hands out its slots and keeps what the download told it.
class SleepingHost final : public download::DownloadHost {
public:
    std::array<signtext::MessageSlot, signtext::kDownloadSlotCount> DownloadSlots() override {
        return slots;
    }
    void RecordHistories() override { ++recordings; }
    void SetProgressText(const std::string_view text) override {
        progressText = text;
        if (text == "Progress=1") {
            sleepsBeforeFrames = sleeps;
        }
    }
    void SetProgressMaximum(int) override {}
    void SetProgressPosition(const int position) override {
        this->position = position;
        if (onProgress) {
            onProgress();
        }
    }
    void ShowMessage(const std::string_view text) override { messages.emplace_back(text); }
    void ProcessEvents() override {}
    void SetWindowEnabled(bool) override {}
    void SetIdleTimerEnabled(bool) override {}
    void SleepStallPeriod() override {
        ++sleeps;
        std::this_thread::sleep_for(std::chrono::milliseconds(download::kStallSleepMs));
    }

    std::array<signtext::MessageSlot, signtext::kDownloadSlotCount> slots{};
    std::vector<std::string> messages;
    std::string progressText;
    int position = 0;
    int recordings = 0;
    int sleeps = 0;
    int sleepsBeforeFrames = -1; // spent waiting before frame 1 (for idle echoes)
    // Called after each step of the progress bar: a byte has just been written.
    std::function<void()> onProgress;
};

} // namespace ledsign::link_test