#pragma once

#include <string_view>

namespace ledsign::serve {

// Tells the service manager how the service stands ("READY=1", "STOPPING=1"), with the notify
// protocol: one datagram to the socket named by $NOTIFY_SOCKET. Nothing when it is not set (not
// started by systemd, or not as Type=notify). False when the message could not be sent.
bool NotifyServiceManager(std::string_view state);

} // namespace ledsign::serve
