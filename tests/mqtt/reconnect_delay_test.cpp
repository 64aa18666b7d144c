#include <gtest/gtest.h>

#include "mqtt/reconnect_delay.h"

namespace ledsign::mqtt {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(ReconnectDelayTest, DoublesUpToTheLongestAndStartsAfreshAfterAConnectionThatStood) {
    ReconnectDelay delay; // 1 s to 60 s
    std::vector<milliseconds> waits;
    for (int i = 0; i < 9; ++i) {
        waits.push_back(delay.Next());
    }
    EXPECT_EQ(waits, (std::vector<milliseconds>{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));

    // Taken away at once (another client with the same id): the waits go on growing.
    ReconnectDelay flapping;
    flapping.Next();
    flapping.Next();
    flapping.ConnectionEnded(5s);
    EXPECT_EQ(flapping.Next(), 4s);
    // A connection that stood a while: the next loss is tried again after the first wait.
    flapping.ConnectionEnded(10min);
    EXPECT_EQ(flapping.Next(), 1s);
    EXPECT_EQ(flapping.Next(), 2s);
}

} // namespace
} // namespace ledsign::mqtt
