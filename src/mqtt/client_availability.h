#pragma once

#include <string_view>

namespace ledsign::mqtt {

// Whether this build has the MQTT client (mqtt_client.h). The Windows build does not: Debian
// ships no MinGW build of libmosquitto, nor the OpenSSL its TLS would need.
#ifdef LEDSIGN_HAVE_MQTT_CLIENT
inline constexpr bool kClientInThisBuild = true;
#else
inline constexpr bool kClientInThisBuild = false;
#endif

// What the service says, in one line, when its configuration has [mqtt] and this build has no
// client.
inline constexpr std::string_view kNotInThisBuild =
    "MQTT is not in this build (the Windows build has no MQTT client); [mqtt] is not used";

} // namespace ledsign::mqtt
