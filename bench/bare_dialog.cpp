// The yardstick of the editor's start (editor_start_bench): the barest Qt window of the
// editor's size, a fixed dialog of 841 x 438 with one label, shown as the editor shows its.

#include <QApplication>
#include <QDialog>
#include <QLabel>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Bare dialog"));
    dialog.setFixedSize(841, 438);
    QLabel label(QStringLiteral("Progress"), &dialog);
    label.move(42, 365);
    dialog.show();
    return QApplication::exec();
}
