#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>

#include <QDialog>

#include "form/form.h"
#include "form/window_table.h"
#include "link/uucp_lock_posix.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QSlider;
class QTimer;

namespace Ui {
class EditorWindow;
}

namespace ledsign::window {

class HistoryListModel;
class SignEditor;

// The editor's one window in Qt: the Designer form with its controls (held against the window
// table, form/window_table.h, by a test), showing what the form (form::EditorForm) pushes, and
// every doing of the operator handed to the form's handler with its slot. Four message blocks,
// the progress display, the Download button and the port chooser.
class MainWindow final : public QDialog, private form::FormView {
    Q_OBJECT

public:
    // `folder` holds the history files and the COM1 ... COM4 entries (the executable's folder);
    // `portLockFolder` the lock files that mark a port as in use by some program.
    explicit MainWindow(const std::filesystem::path& folder,
                        const std::filesystem::path& portLockFolder = link::DefaultLockFolder(),
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    // The program is told to end (a termination signal).
    void CloseUnattended();

    // Escape does not close the window; only closing it does.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // A shown slot's controls.
    struct SlotControls {
        SignEditor* editor = nullptr;
        QComboBox* history = nullptr;
        QSlider* speed = nullptr;
        QSlider* luminance = nullptr;
        QLabel* counter = nullptr;
        QLabel* speedValue = nullptr;
        QLabel* luminanceValue = nullptr;
    };

    template <class Control> Control* Find(form::Role role, int slot = 0) const;
    SlotControls* ControlsOf(int slot);
    void ApplyFonts();
    void HandOnTheOperatorsDoings();

    // form::FormView
    void ShowText(int slot, std::string_view text, std::size_t caret) override;
    void ShowCounter(int slot, std::size_t count) override;
    void ShowLevel(int slot, form::Level level, int position) override;
    void ShowHistory(int slot, const form::HistoryList& list) override;
    void ShowPort(int port) override;
    void ShowProgress(const form::Progress& progress) override;
    void EnableInput(bool enabled) override;
    void RunIdleTimer(bool running) override;
    void ShowMessage(const form::Message& message) override;
    void StopWaitingForOperator() override;
    void ProcessEvents() override;
    void SleepStallPeriod() override;
    void CloseWindow() override;

    std::unique_ptr<Ui::EditorWindow> m_ui;
    QTimer* m_timer = nullptr; // the idle byte's
    std::array<SlotControls, form::kShownSlots> m_slots{};
    QComboBox* m_portChooser = nullptr;
    QLabel* m_progressCaption = nullptr;
    QProgressBar* m_progressBar = nullptr;

    form::EditorForm m_form;
    // Declared after the form, so they go before it.
    std::array<std::unique_ptr<HistoryListModel>, form::kShownSlots> m_historyModels;
};

} // namespace ledsign::window
