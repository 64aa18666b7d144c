#pragma once

#include <functional>

#include <QString>

namespace editor {

// The application's title: the caption of operator messages and of the error box.
inline constexpr char kApplicationTitle[] = "Plenvo LED Editor";

enum class MessageKind {
    Operator,  // the download's and the encoder's messages: no icon, one OK button
    PortError, // the serial port's box, with its own caption
    Error,     // something went wrong that the operator must know: error icon
};

struct Message {
    MessageKind kind = MessageKind::Operator;
    QString text;
    QString caption;
};

// Every modal message of the program goes through here, so tests can answer them without a
// person. By default a message is a modal box centred on the screen that returns once the
// operator has pressed OK.
class MessageSeam final {
public:
    using Handler = std::function<void(const Message&)>;

    // An empty handler brings back the modal box.
    static void SetHandler(Handler handler);

    static void Show(const Message& message);
    static void ShowOperator(const QString& text);
    static void ShowPortError(const QString& text, const QString& caption);
    static void ShowError(const QString& text);
};

} // namespace editor
