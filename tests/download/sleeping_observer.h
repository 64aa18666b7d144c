#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>

#include "download/downloader.h"
#include "signtext/frames.h"

namespace ledsign::download_test {

// A download on a real line, as far as the tests and benchmarks follow it: its quiet periods
// slept for real (50 ms) and counted, and where it got to.
class SleepingObserver final : public download::DownloadObserver,
                               public download::QuietPeriodInPlace {
public:
    void SpendQuietPeriod() override {
        ++sleeps;
        std::this_thread::sleep_for(std::chrono::milliseconds(download::kStallSleepMs));
    }
    void FrameStarted(const int frame, std::size_t) override {
        this->frame = frame;
        position = 0;
        if (frame == 1) {
            sleepsBeforeFrames = sleeps;
        }
    }
    void ByteSent(const std::size_t position) override {
        this->position = static_cast<int>(position);
        if (onByteSent) {
            onByteSent();
        }
    }

    int sleeps = 0;
    int sleepsBeforeFrames = -1; // spent waiting before frame 1 (for idle echoes)
    int frame = 0;               // the frame that started last
    int position = 0;            // its byte that went out last
    // Called after each byte has gone out.
    std::function<void()> onByteSent;
};

// The frames of `slots`, which the tests take to be valid.
inline signtext::DownloadFrames
FramesOf(const std::array<signtext::MessageSlot, signtext::kDownloadSlotCount>& slots) {
    signtext::DownloadFrames frames{};
    static_cast<void>(signtext::BuildDownloadFrames(slots, frames));
    return frames;
}

} // namespace ledsign::download_test
