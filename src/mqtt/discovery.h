#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mqtt/service_side.h"
#include "mqtt/topics.h"

// The payloads Home Assistant reads: each sign's device-based discovery document, and the states
// its entities show. A text entity refuses a state that its `pattern` or `max` does not accept,
// so every text state goes out through TextState.
namespace ledsign::mqtt {

// What the discovery tells of the program and the service.
struct DeviceFacts {
    std::string softwareVersion;
    // The service's page, when it listens beyond loopback (Home Assistant links the device
    // to it); none otherwise.
    std::optional<std::string> configurationUrl;
};

// The pattern of a slot's text: exactly the sign's characters (from its table), any number of
// them, anchored at both ends (Home Assistant anchors only the start), with no line break at
// the end either. It holds only escapes that Python's `re` and every flavour of JavaScript's
// RegExp take alike.
const std::string& TextPattern();

// `text` as the sign would show it, in a form the pattern and the 120 limit accept: cleaned as
// a message from outside is, and cut at the limit (only a text that never came through the
// service's own checks, such as a hand-edited history file, can be longer).
std::string TextState(std::string_view text);

// The discovery document of sign `sign` (JSON): the device, the origin, availability through
// the service's will, and the components (four texts, eight levels, the download button, the
// state and outcome sensors, the outcome event and the message for slot 1).
std::string DiscoveryDocument(const TopicScheme& topics, std::string_view sign,
                              const DeviceFacts& facts);

// {"slots": [{"slot": 1, "text": "...", "speed": 1, "luminance": 1}, ...]}: the state of the
// texts and levels, one retained document (an empty retained text would read as "no state").
std::string SlotsDocument(const SignReport& report);

// The event of a download's end: {"event_type": "delivered", "job": 12, "url": ..., "detail": ...}.
std::string DownloadEventDocument(const DownloadEnd& end, const std::string& jobUrl);

// The event and the error document of a command that was refused.
std::string RefusedEventDocument(std::string_view topic, std::string_view reason);
std::string ErrorDocument(std::string_view topic, std::string_view reason);

} // namespace ledsign::mqtt
