#pragma once

#include <cstdio>
#include <string>

namespace ledsign::link {

// What a UUCP lock file of process `pid` holds: ten right-aligned digits and a newline.
inline std::string LockText(const long long pid) {
    char text[32];
    std::snprintf(text, sizeof text, "%10lld\n", pid);
    return text;
}

} // namespace ledsign::link