#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace ledsign::link {

// Why a port could not be opened, as plain data: every front end says it in the same line
// (DescribePortError) and maps the reason to its own outcome.
struct PortError {
    enum class Reason {
        NoSuchPort,           // a port number outside 1 to 4
        NoSuchDevice,         // nothing there, or a symbolic link that leads nowhere
        LinkLoop,             // a symbolic link that leads back to itself, never to a device
        OwnTerminal,          // the terminal the program runs in; `detail` says which stream
        PermissionDenied,     // `group`: the device's group, which the user has to join
        HeldByProcess,        // `owner`: the process named by the lock file `lockFile`,
                              // `program` its name where the system tells
        HeldByAnotherProgram, // in exclusive use; `lockFile` when a lock says so but no process
        NotATerminal,         // a file, a folder, a pipe or a device that is no serial port
        SettingsRefused,      // the port does not take the sign's line settings; `detail`
                              // says which when a network server refused them
        OpenFailed,           // any other refusal; `detail` holds the system's words
        // Network ports only:
        NotAPortUrl,       // `detail`: what is wrong with the address (socket://HOST:PORT)
        HostNotFound,      // the host name is unknown
        ConnectionRefused, // nothing takes connections at that address
        NoAnswer,          // connecting or the server's answers took more than `seconds`
        ConnectionClosed,  // the server ended the connection (also once the port was open)
        ProtocolError,     // the server broke the Telnet protocol; `detail` says how
        Stopped,           // a stop was asked for while opening (`stage`); `detail` names who
                           // asked (a signal's name), when anyone says
        // A serial port that opened:
        DeviceFailed, // a read or write failed, or the terminal hung up (a USB adapter
                      // pulled out, a pseudo-terminal whose other side went); `detail` holds
                      // the system's words
    };
    // How far opening a network port had got.
    enum class Stage {
        LookingUpHost,
        Connecting,
        AgreeingSettings, // the Telnet session with an RFC 2217 server
    };

    int port = 0; // as asked for: 1 to 4 are com1 to com4, 0 a device by path
    // What the port maps to; empty for NoSuchPort. A network port named directly is its URL.
    std::filesystem::path device;
    // Where `device` leads when it is a symbolic link, or the URL that a COMp file holds.
    std::filesystem::path target;
    Reason reason = Reason::NoSuchDevice;
    std::string group;              // PermissionDenied; empty when unknown
    std::int64_t owner = 0;         // HeldByProcess
    std::string program;            // HeldByProcess: the owner's name, empty when unknown
    std::filesystem::path lockFile; // HeldByProcess, HeldByAnotherProgram
    std::string detail; // OpenFailed, NotAPortUrl, SettingsRefused, ProtocolError, OwnTerminal,
                        // Stopped, DeviceFailed
    int seconds = 0;    // NoAnswer
    Stage stage = Stage::Connecting; // Stopped
};

// One line without its newline, for standard error, for example
// "com1 (/opt/ledsign/COM1 -> /dev/ttyUSB0): permission denied (join the group "dialout" ...)",
// or for a device named directly "/dev/ttyUSB0: no such device".
std::string DescribePortError(const PortError& error);

// The reason alone, escaped the same way: "connection closed by the server".
std::string DescribePortErrorReason(const PortError& error);

#ifdef _WIN32
// Sets `error.reason` for a COM port that Windows refused to open, from the refusal's error
// code (GetLastError); a code without a reason of its own gives OpenFailed with the system's
// words in `detail`.
void SetOpenRefusal(PortError& error, unsigned long systemError);

// The system's words for an error code, in UTF-8, without the full stop and line end.
std::string SystemErrorText(unsigned long systemError);
#endif

} // namespace ledsign::link