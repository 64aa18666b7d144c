#pragma once

#include <functional>
#include <memory>

#include <QString>

class QMessageBox;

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
    // Called from a catch block: shows what was caught in the error box. Anything that is not
    // an exception has no message, so its box has no text.
    static void ShowCaughtException();

    // Nobody is there to press OK any more (the program was told to end): the boxes that are
    // up and every later one close by themselves as if OK were pressed. Their texts go to
    // standard error, so nothing they said is lost. (Tests switch it off again.)
    static void SetUnattended(bool unattended);

    // The box a message becomes, not yet shown.
    static std::unique_ptr<QMessageBox> MakeBox(const Message& message);
};

} // namespace editor
