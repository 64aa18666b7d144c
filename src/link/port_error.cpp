#include "link/port_error.h"

#include "signtext/terminal_text.h"

namespace ledsign::link {

namespace {

std::string StageText(const PortError::Stage stage) {
    switch (stage) {
    case PortError::Stage::LookingUpHost:
        return "looking up the host";
    case PortError::Stage::Connecting:
        return "connecting";
    case PortError::Stage::AgreeingSettings:
        return "agreeing the settings";
    }
    return "opening";
}

std::string Reason(const PortError& error) {
    using R = PortError::Reason;
    switch (error.reason) {
    case R::NoSuchPort:
        return "no such port (com1 to com4)";
    case R::NoSuchDevice:
        return "no such device";
    case R::LinkLoop:
        return "a link that loops";
    case R::OwnTerminal:
        return "the terminal this program runs in (" + error.detail + "), never a sign's line";
    case R::PermissionDenied:
        if (error.group.empty()) {
            return "permission denied";
        }
        return "permission denied (join the group \"" + error.group + "\" and log in again)";
    case R::HeldByProcess:
        if (!error.program.empty()) {
            return "held by " + error.program + " (process " + std::to_string(error.owner) +
                   ", lock file " + error.lockFile.string() + ")";
        }
        return "held by process " + std::to_string(error.owner) + " (lock file " +
               error.lockFile.string() + ")";
    case R::HeldByAnotherProgram:
        if (error.lockFile.empty()) {
            return "held by another program";
        }
        return "held by another program (lock file " + error.lockFile.string() +
               " names no process)";
    case R::NotATerminal:
        return "not a terminal";
    case R::SettingsRefused:
        return "settings refused (" + (error.detail.empty() ? "9600 baud 8N1 raw" : error.detail) +
               ")";
    case R::OpenFailed:
        return "cannot be opened: " + error.detail;
    case R::NotAPortUrl:
        return "not a network port: " + error.detail;
    case R::HostNotFound:
        return "host not found";
    case R::ConnectionRefused:
        return "connection refused";
    case R::NoAnswer:
        return "no answer within " + std::to_string(error.seconds) + " s";
    case R::ConnectionClosed:
        return "connection closed by the server";
    case R::ProtocolError:
        return "protocol error (" + error.detail + ")";
    case R::Stopped:
        return (error.detail.empty() ? "stopped" : "stopped by " + error.detail) + " while " +
               StageText(error.stage);
    case R::DeviceFailed:
        return "device failed (" + error.detail + ")";
    }
    return "cannot be opened";
}

std::string Line(const PortError& error) {
    std::string device = error.device.string();
    if (!error.target.empty() && error.target != error.device) {
        device += " -> " + error.target.string();
    }
    // A device named directly is its own name; a port says where it leads.
    if (error.port == 0 && !error.device.empty()) {
        return device + ": " + Reason(error);
    }
    std::string line = "com" + std::to_string(error.port);
    if (!error.device.empty()) {
        line += " (" + device + ")";
    }
    return line + ": " + Reason(error);
}

} // namespace

std::string DescribePortError(const PortError& error) {
    // Names and the system's words come from outside: the line is shown, never obeyed.
    return signtext::EscapeForTerminal(Line(error));
}

std::string DescribePortErrorReason(const PortError& error) {
    return signtext::EscapeForTerminal(Reason(error));
}

} // namespace ledsign::link