#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include "main.h"
#include "message_seam.h"
#include "sign_editor.h"
#include "support/file_bytes.h"
#include "support/pty_pair.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace ledsign::window_test {

// One message the window showed.
struct ShownMessage {
    window::MessageKind kind = window::MessageKind::Operator;
    QString text;
    QString caption;
};

using test_support::ReadFileBytes;
using test_support::WriteFileBytes;
using window::SignEditor;

// The Qt window over a folder of its own (history files, COM1). Every message is answered at
// once and kept, so no test waits on a box.
class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        window::MessageSeam::SetHandler([this](const window::Message& message) {
            m_messages.push_back({message.kind, QString::fromStdString(message.text),
                                  QString::fromStdString(message.caption)});
        });
    }

    void TearDown() override {
        m_window.reset();
        window::MessageSeam::SetHandler({});
        window::MessageSeam::SetUnattended(false);
    }

    std::filesystem::path Folder() const { return m_folder.Path(); }

    // COM1 beside the window: a pseudo-terminal, unless the test put something there already.
    window::MainWindow& OpenWindow() {
        const std::filesystem::path com1 = m_folder / "COM1";
        if (!std::filesystem::exists(std::filesystem::symlink_status(com1))) {
            m_line.emplace();
            std::filesystem::create_symlink(m_line->SlavePath(), com1);
        }
        // Lock files of the ports go to a folder of the test's own, not the system's.
        std::filesystem::create_directories(m_folder / "locks");
        m_window = std::make_unique<window::MainWindow>(Folder(), m_folder / "locks");
        m_window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        return *m_window;
    }

    test_support::SimProcess& StartSimulator(std::vector<std::string> extraArgs = {}) {
        m_simulator.emplace(m_folder / "COM1", std::move(extraArgs));
        return *m_simulator;
    }

    // Destroys the window the way the program ends: the history files are written.
    void CloseAndDestroyWindow() {
        m_window->close();
        m_window.reset();
    }

    template <class Control> Control& Find(const char* name) const {
        auto* control = m_window->findChild<Control*>(QString::fromLatin1(name));
        if (control == nullptr) {
            throw std::runtime_error(std::string("no control named ") + name);
        }
        return *control;
    }
    SignEditor& Editor(const char* name) const { return Find<SignEditor>(name); }
    QLabel& Label(const char* name) const { return Find<QLabel>(name); }
    QSlider& Slider(const char* name) const { return Find<QSlider>(name); }
    QComboBox& List(const char* name) const { return Find<QComboBox>(name); }
    QTimer& Timer() const { return Find<QTimer>("Timer1"); }

    // The operator chooses item `index` of a list, as the opened list reports it.
    void Choose(const char* list, int index) const {
        List(list).setCurrentIndex(index);
        emit List(list).activated(index);
    }

    std::vector<QString> Items(const char* list) const {
        std::vector<QString> items;
        const QComboBox& box = List(list);
        for (int i = 0; i < box.count(); ++i) {
            items.push_back(box.itemText(i));
        }
        return items;
    }

    test_support::TempDir m_folder;
    std::optional<test_support::PtyPair> m_line;
    std::optional<test_support::SimProcess> m_simulator;
    std::unique_ptr<window::MainWindow> m_window;
    std::vector<ShownMessage> m_messages;
};

inline const QString kClearItem = QStringLiteral("Clear Message History");

// For tests that let real message boxes come up: a box still waiting for OK after 20 s is
// closed, and the test learns that it waited, instead of hanging until CTest gives up.
class BoxWatchdog final {
public:
    BoxWatchdog() {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    m_fired = true;
                    box->accept();
                }
            }
            m_timer.start();
        });
        m_timer.start(20'000);
    }
    bool Fired() const { return m_fired; }

private:
    QTimer m_timer;
    bool m_fired = false;
};

} // namespace ledsign::window_test