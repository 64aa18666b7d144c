#pragma once

#include <functional>
#include <memory>

#include "form/form_view.h"

class QMessageBox;
class QWidget;

namespace ledsign::window {

using form::Message;
using form::MessageKind;

// Every modal message of the program goes through here, so tests can answer them without a
// person. By default a message is a modal box that returns once the operator has pressed OK:
// over the middle of its owner, the editor's window, which takes no input meanwhile; without
// one (the boxes of the start, before the window shows) over the middle of the screen.
class MessageSeam final {
public:
    using Handler = std::function<void(const Message&)>;

    // An empty handler brings back the modal box.
    static void SetHandler(Handler handler);

    static void Show(const Message& message, QWidget* owner = nullptr);
    // Called from a catch block: shows what was caught in the error box. Anything that is not
    // an exception has no message, so its box has no text.
    static void ShowCaughtException();

    // Nobody is there to press OK any more (the program was told to end): the boxes that are
    // up and every later one close by themselves as if OK were pressed. Their texts go to
    // standard error, so nothing they said is lost. (Tests switch it off again.)
    static void SetUnattended(bool unattended);

    // The box a message becomes, not yet shown.
    static std::unique_ptr<QMessageBox> MakeBox(const Message& message, QWidget* owner = nullptr);
};

} // namespace ledsign::window