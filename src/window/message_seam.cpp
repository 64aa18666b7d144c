#include "message_seam.h"

#include <string>
#include <utility>
#include <vector>

#include <QMessageBox>
#include <QPointer>

#include "form/form.h"

namespace ledsign::window {
namespace {

MessageSeam::Handler& CurrentHandler() {
    static MessageSeam::Handler handler;
    return handler;
}

bool g_unattended = false;
// The boxes that wait for OK, innermost last (a box's own event loop may bring up another),
// each with the message it shows.
std::vector<std::pair<QPointer<QMessageBox>, const Message*>> g_openBoxes;

void ShowModalBox(const Message& message, QWidget* owner) {
    if (g_unattended) {
        form::WriteUnattended(message);
        return;
    }
    const std::unique_ptr<QMessageBox> box = MessageSeam::MakeBox(message, owner);
    g_openBoxes.emplace_back(box.get(), &message);
    box->exec();
    g_openBoxes.pop_back();
}

} // namespace

std::unique_ptr<QMessageBox> MessageSeam::MakeBox(const Message& message, QWidget* owner) {
    // A box with an owner centres itself over it; without one, on the screen.
    auto box = std::make_unique<QMessageBox>(
        message.kind == MessageKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
        QString::fromStdString(message.caption), QString::fromStdString(message.text),
        QMessageBox::Ok, owner);
    box->setWindowModality(Qt::ApplicationModal);
    // An owner whose input is off (a download ends with a box) would keep the box's OK off too.
    box->setEnabled(true);
    return box;
}

void MessageSeam::SetHandler(Handler handler) {
    CurrentHandler() = std::move(handler);
}

void MessageSeam::Show(const Message& message, QWidget* owner) {
    // A copy, so a handler that replaces itself while it runs stays alive until it returns.
    const Handler handler = CurrentHandler();
    if (handler) {
        handler(message);
    } else {
        ShowModalBox(message, owner);
    }
}

void MessageSeam::ShowCaughtException() {
    Show(form::CaughtErrorMessage());
}

void MessageSeam::SetUnattended(bool unattended) {
    g_unattended = unattended;
    if (!unattended) {
        return;
    }
    // An outer box's loop returns as soon as the inner ones' loops have returned to it.
    for (const auto& [box, message] : g_openBoxes) {
        if (box) {
            form::WriteUnattended(*message);
            box->accept();
        }
    }
}

} // namespace ledsign::window