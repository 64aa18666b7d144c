#include "message_seam.h"

#include <utility>

#include <QMessageBox>

namespace editor {
namespace {

MessageSeam::Handler& CurrentHandler() {
    static MessageSeam::Handler handler;
    return handler;
}

void ShowModalBox(const Message& message) {
    // No parent: the box centres itself on the screen, like the system's own message box.
    QMessageBox box(message.kind == MessageKind::Error ? QMessageBox::Critical
                                                       : QMessageBox::NoIcon,
                    message.caption, message.text, QMessageBox::Ok);
    box.exec();
}

} // namespace

void MessageSeam::SetHandler(Handler handler) {
    CurrentHandler() = std::move(handler);
}

void MessageSeam::Show(const Message& message) {
    // A copy, so a handler that replaces itself while it runs stays alive until it returns.
    const Handler handler = CurrentHandler();
    if (handler) {
        handler(message);
    } else {
        ShowModalBox(message);
    }
}

void MessageSeam::ShowOperator(const QString& text) {
    Show({MessageKind::Operator, text, QString::fromUtf8(kApplicationTitle)});
}

void MessageSeam::ShowPortError(const QString& text, const QString& caption) {
    Show({MessageKind::PortError, text, caption});
}

void MessageSeam::ShowError(const QString& text) {
    Show({MessageKind::Error, text, QString::fromUtf8(kApplicationTitle)});
}

} // namespace editor
