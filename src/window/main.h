#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <QDialog>

#include "form/form.h"
#include "link/uucp_lock_posix.h"

class QComboBox;
class QLabel;
class QSlider;
class QTimer;

namespace Ui {
class TForm1;
}

namespace ledsign::window {

class HistoryListModel;
class SignEditor;

// The editor's one window in Qt: the Designer form TForm1 with its controls, shown as the form
// (form::TForm1) tells it, every event handed on to the form's handler. Four message blocks
// (slots 1 to 4; slots 5 to 8 exist hidden), the progress display, the Download button and
// the port chooser.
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
    void ApplyFonts();
    void WireHandlers();

    // form::FormView
    std::string EditorText(int editor) const override;
    void SetEditorText(int editor, std::string_view text) override;
    std::size_t EditorCaret(int editor) const override;
    void SetEditorCaret(int editor, std::size_t index) override;
    void SetEditorMaxLength(int editor, std::size_t length) override;
    int SliderPosition(int slider) const override;
    void SetSliderPosition(int slider, int position) override;
    void SetLabelCaption(int label, std::string_view caption) override;
    int ItemIndex(int list) const override;
    void SetItemIndex(int list, int index) override;
    void HistoryItemAboutToBeInserted(int list) override;
    void HistoryItemInserted(int list) override;
    void HistoryListsAboutToBeReset() override;
    void HistoryListsReset() override;
    void SetProgressCaption(std::string_view caption) override;
    void SetProgressMaximum(int maximum) override;
    void SetProgressPosition(int position) override;
    void SetWindowEnabled(bool enabled) override;
    void SetIdleTimerEnabled(bool enabled) override;
    void ShowMessage(const form::Message& message) override;
    void StopWaitingForOperator() override;
    void ProcessEvents() override;
    void SleepStallPeriod() override;
    void CloseWindow() override;

    std::unique_ptr<Ui::TForm1> m_ui;
    QTimer* m_timer = nullptr; // Timer1: the idle byte
    // The controls by their numbers, from 1 (index 0 unused).
    std::array<SignEditor*, form::kSlotCount + 1> m_editors{};
    std::array<QSlider*, form::kSliderCount + 1> m_sliders{};
    std::array<QComboBox*, form::kPortChooser + 1> m_lists{};
    std::array<QLabel*, form::kLastLabel + 1> m_labels{};

    form::TForm1 m_form;
    // Declared after the form, so they go before it.
    std::array<std::unique_ptr<HistoryListModel>, form::kSlotCount + 1> m_historyModels;
};

} // namespace ledsign::window