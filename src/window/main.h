#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <QDialog>

#include "history/folder_lock.h"
#include "history/history_store.h"
#include "link/downloader.h"
#include "link/serial_link.h"
#include "link/uucp_lock.h"

class QComboBox;
class QLabel;
class QSlider;
class QTimer;
class SignEditor;

namespace Ui {
class TForm1;
}

namespace editor {
class HistoryListModel;
}

// The editor's one window: four message blocks (slots 1 to 4; slots 5 to 8 exist hidden),
// the progress display, the Download button and the port chooser. The controls hold the
// slots' state; the handlers forward to the sign text, link and history libraries.
class TForm1 final : public QDialog,
                     private signlink::DownloadHost,
                     private history::HistoryObserver {
    Q_OBJECT

public:
    static constexpr int kSlotCount = history::kSlotCount;

    // `folder` holds the history files and the COM1 ... COM4 entries (the executable's folder);
    // `portLockFolder` the lock files that mark a port as in use by some program.
    explicit TForm1(const std::filesystem::path& folder,
                    const std::filesystem::path& portLockFolder = signlink::DefaultLockFolder(),
                    QWidget* parent = nullptr);
    ~TForm1() override;

    // Escape does not close the window; only closing it does.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Start and stop.
    void FormCreate();
    void FormClose();
    void FormDestroy();

    // The eight editors share these.
    void RichEdit1KeyPress(SignEditor& sender, char& key);
    void RichEdit1Change(SignEditor& sender);
    void RichEdit1Enter(SignEditor& sender);

    void TrackBar1Change();
    void TrackBar2Change();
    void TrackBar3Change();
    void TrackBar4Change();
    void TrackBar5Change();
    void TrackBar6Change();
    void TrackBar7Change();
    void TrackBar8Change();
    void TrackBar9Change();
    void TrackBar10Change();
    void TrackBar11Change();
    void TrackBar12Change();
    void TrackBar13Change();
    void TrackBar14Change();
    void TrackBar15Change();
    void TrackBar16Change();

    // The operator chose `position` in a history list.
    void ComboBox1Change(int position);
    void ComboBox2Change(int position);
    void ComboBox3Change(int position);
    void ComboBox4Change(int position);
    void ComboBox5Change(int position);
    void ComboBox6Change(int position);
    void ComboBox7Change(int position);
    void ComboBox8Change(int position);
    // The operator chose a port.
    void ComboBox9Change(int index);

    void Button1Click();
    void Timer1Timer();

    void CollectControls();
    void ApplyFonts();
    void WireHandlers();

    // Slot 1 to 8.
    SignEditor& Editor(int slot) const;
    QSlider& SpeedSlider(int slot) const;
    QSlider& LuminanceSlider(int slot) const;
    signtext::MessageSlot Slot(int slot) const;

    void RefreshCounters();
    void RefreshValueLabel(int slider); // 1 to 16
    void RecallOrClear(int slot, int position);
    void SelectFirstHistoryItems();
    void LoadHistories();

    // signlink::DownloadHost
    std::array<signtext::MessageSlot, signtext::kDownloadSlotCount> DownloadSlots() override;
    void RecordHistories() override;
    void SetProgressText(std::string_view text) override;
    void SetProgressMaximum(int maximum) override;
    void SetProgressPosition(int position) override;
    void ShowMessage(std::string_view text) override;
    void ProcessEvents() override;
    void SetWindowEnabled(bool enabled) override;
    void SetIdleTimerEnabled(bool enabled) override;
    void SleepStallPeriod() override;

    // history::HistoryObserver
    void EntryAboutToBeInserted(int slot) override;
    void EntryInserted(int slot) override;
    void ListsAboutToBeReset() override;
    void ListsReset() override;

    std::filesystem::path m_folder;
    std::unique_ptr<Ui::TForm1> m_ui;
    QTimer* m_timer = nullptr; // Timer1: the idle byte
    signlink::SerialLink m_link;
    // Held from LoadHistories to FormDestroy: without it this copy writes no history file.
    history::FolderLock m_historyLock;
    history::HistoryStore m_store;
    // Declared after the store, so they go before it.
    std::array<std::unique_ptr<editor::HistoryListModel>, kSlotCount> m_historyModels;
    signlink::Downloader m_downloader;

    std::array<SignEditor*, kSlotCount> m_editors{};
    std::array<QComboBox*, kSlotCount> m_historyLists{};
    std::array<QLabel*, kSlotCount> m_counterLabels{};
    std::array<QSlider*, 2 * kSlotCount> m_sliders{};    // TrackBar1 ... TrackBar16
    std::array<QLabel*, 2 * kSlotCount> m_valueLabels{}; // the label of each slider

    bool m_closeRequested = false; // a close that came while a download ran
};
