#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "link/link.h"

namespace signlink {

inline constexpr std::string_view kPortErrorText = "COM err,try again!!";
inline constexpr std::string_view kPortErrorCaption = "Comm Error";

// The one serial port to the sign: 9600 baud 8N1, raw, no flow control, DTR and RTS off,
// held for exclusive use. Opening trouble is reported once through the error reporter;
// nothing else the link does is reported.
class SerialLink final : public Link {
public:
    using ErrorReporter = std::function<void(std::string_view text, std::string_view caption)>;

    SerialLink(std::filesystem::path deviceFolder, ErrorReporter reportError);
    ~SerialLink() override;
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    // Closes any open port first, then opens port 1 to 4; on failure reports and leaves no port.
    void OpenPort(int port);
    void ClosePort();

    bool IsOpen() const override;
    void WriteByte(std::uint8_t byte) override;
    std::uint32_t InputCount() override;
    std::size_t ReadInput(std::span<std::uint8_t> buffer) override;
    void PurgeInput() override;

private:
    bool Configure();

    std::filesystem::path m_deviceFolder;
    ErrorReporter m_reportError;
    int m_fd = -1;
};

} // namespace signlink
