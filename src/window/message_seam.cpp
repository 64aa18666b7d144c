#include "message_seam.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QMessageBox>
#include <QPointer>

#include "form/form.h"
#include "signtext/terminal_text.h"

namespace editor {
namespace {

MessageSeam::Handler& CurrentHandler() {
    static MessageSeam::Handler handler;
    return handler;
}

bool g_unattended = false;
// The boxes that wait for OK, innermost last: a box's own event loop may bring up another.
std::vector<QPointer<QMessageBox>> g_openBoxes;

void WriteToStandardError(const QString& caption, const QString& text) {
    // The text may name files and devices: shown, never obeyed; its paragraphs stay.
    const QByteArray line = (caption + QStringLiteral(": ") + text).toUtf8();
    const std::string shown = signtext::EscapeForTerminal(
        std::string_view(line.constData(), static_cast<std::size_t>(line.size())),
        signtext::LineBreaks::Keep);
    std::fprintf(stderr, "%s\n", shown.c_str());
}

void ShowModalBox(const Message& message) {
    if (g_unattended) {
        WriteToStandardError(QString::fromStdString(message.caption),
                             QString::fromStdString(message.text));
        return;
    }
    const std::unique_ptr<QMessageBox> box = MessageSeam::MakeBox(message);
    g_openBoxes.emplace_back(box.get());
    box->exec();
    g_openBoxes.pop_back();
}

} // namespace

std::unique_ptr<QMessageBox> MessageSeam::MakeBox(const Message& message) {
    // No parent: the box centres itself on the screen, like the system's own message box.
    return std::make_unique<QMessageBox>(message.kind == MessageKind::Error ? QMessageBox::Critical
                                                                            : QMessageBox::NoIcon,
                                         QString::fromStdString(message.caption),
                                         QString::fromStdString(message.text), QMessageBox::Ok);
}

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

void MessageSeam::ShowCaughtException() {
    Show(form::CaughtErrorMessage());
}

void MessageSeam::SetUnattended(bool unattended) {
    g_unattended = unattended;
    if (!unattended) {
        return;
    }
    // An outer box's loop returns as soon as the inner ones' loops have returned to it.
    for (const QPointer<QMessageBox>& box : g_openBoxes) {
        if (box) {
            WriteToStandardError(box->windowTitle(), box->text());
            box->accept();
        }
    }
}

} // namespace editor
