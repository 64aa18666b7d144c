#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "download/downloader.h"
#include "form/form_view.h"
#include "history/folder_lock.h"
#include "history/history_store.h"
#include "link/link.h"

namespace ledsign::form {

// The title of the window, and the caption of the operator's messages and the error box.
inline constexpr char kApplicationTitle[] = "Plenvo LED Editor";

// What Download tells the operator, UTF-8. "！" is the full-width exclamation mark U+FF01.
inline constexpr std::string_view kNoPortText = "COM no open,try again！";
inline constexpr std::string_view kNoResponseText = "No responsion,try again！";
inline constexpr std::string_view kResponseErrorText = "Responsion err,try again！";
inline constexpr std::string_view kDownloadOkText = "Download OK!";
// The progress caption between downloads; during one it names the frame ("Progress=2").
inline constexpr std::string_view kProgressAtRest = "Progress";

inline constexpr int kSlotCount = history::kSlotCount;
inline constexpr int kSliderCount = 2 * kSlotCount;
inline constexpr int kPortChooser = 9; // ComboBox9
inline constexpr int kLastLabel = 66;  // Label66; not every number below it is a label

// The window's wiring: the counter label of each slot, and the value label of each slider.
inline constexpr std::array<int, kSlotCount> kCounterLabels = {22, 23, 51, 52, 53, 54, 55, 56};
inline constexpr std::array<int, kSliderCount> kValueLabels = {26, 1,  11, 6,  9,  4,  57, 58,
                                                               59, 60, 61, 62, 63, 64, 65, 66};

// How many characters of a history entry a list shows at most.
inline constexpr std::size_t kShownItemLength = 200;

// A history entry as a list shows it, UTF-8: its first 200 characters, printable ASCII as it
// is, every other byte as \xHH, and "…" when the entry is longer. The entry itself is kept
// whole.
std::string ShownHistoryItem(std::string_view entry);

// What a catch block caught, as the error box says it: an exception's message, or no text
// for anything else.
Message CaughtErrorMessage();

// A box that nobody is there to answer, on a line of standard error instead: "CAPTION: TEXT",
// the text shown, never obeyed (it may name files and devices), its paragraphs kept.
void WriteUnattended(const Message& message);

// The editor's window TForm1 without its toolkit: every decision of its handlers. It holds
// the line to the sign, the download, the history lists and the lock on their folder, and
// shows itself only through its view. The slots' texts and values live in the view's
// controls, as the operator sees them.
//
// A window makes its form once its controls exist, runs FormCreate, and hands every event to
// the handler named after its control and event; the eight editors share the RichEdit1
// handlers, which take the editor's number.
class TForm1 final : private download::DownloadObserver,
                     private download::QuietPeriodInPlace,
                     private history::HistoryObserver {
public:
    // The ports are the serial ports that `folder` maps (its COM1 ... COM4, see
    // DevicePathForPort), marked in use with lock files in `portLockFolder` (empty for none);
    // the history files are kept in `folder` (none at all when it is not absolute).
    TForm1(FormView& view, std::filesystem::path folder, std::filesystem::path portLockFolder);
    // The same on another line to the sign.
    TForm1(FormView& view, std::filesystem::path folder, std::unique_ptr<link::PortLink> link);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // ---- Start and stop
    // The start: the editors' limit, com1 chosen and opened, the histories loaded, the idle
    // byte started. An error inside is shown and ends only FormCreate.
    void FormCreate();
    // The operator (or CloseUnattended) closes the window: true when it may close now, with
    // the port released; false while a download runs or a network port connects, and the
    // window closes once that has ended.
    bool FormClose();
    // As the window goes: the histories are saved. Nothing leaves it, whatever goes wrong.
    void FormDestroy();
    // The program is told to end (a termination signal, the session's end) and nobody is at
    // the screen: no box waits for OK any more, and the window closes as by its close button.
    void CloseUnattended();

    // ---- The editors
    // A typed character: replaced by what the editor takes, 0 for nothing.
    void RichEdit1KeyPress(int editor, char& key);
    // After every change of the editor's text: the clean-up, then all eight counters.
    void RichEdit1Change(int editor);
    void RichEdit1Enter(int editor);
    // Text that arrives whole (a paste, an input method's commit): what of it goes into the
    // editor where `room` characters are left.
    std::string RichEdit1Paste(int editor, std::string_view text, std::size_t room) const;

    // ---- The sliders: each shows its position in its value label.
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

    // ---- The lists: the operator chose an item of history list n (a recall, or the clear
    // item), or of the port chooser.
    void ComboBox1Change();
    void ComboBox2Change();
    void ComboBox3Change();
    void ComboBox4Change();
    void ComboBox5Change();
    void ComboBox6Change();
    void ComboBox7Change();
    void ComboBox8Change();
    void ComboBox9Change();

    // Download: the window and the idle timer off, the port checked, the frames built, the
    // slots recorded, the frames sent, the outcome told; the window and the timer back on
    // whatever happens.
    void Button1Click();
    // The idle byte, between downloads only.
    void Timer1Timer();

    // The handlers of TrackBar1 ... TrackBar16 and ComboBox1 ... ComboBox9, in order, for a
    // view that wires its controls by number.
    using Handler = void (TForm1::*)();
    static const std::array<Handler, kSliderCount> kTrackBarChange;
    static const std::array<Handler, kPortChooser> kComboBoxChange;

    // History list 1 to 8, the clear item last.
    const std::vector<std::string>& HistoryItems(int list) const;
    // What port 1 to 4 leads to, for the port chooser's tooltips.
    std::string PortDescription(int port) const;

private:
    void LoadHistories();
    void SaveHistories();
    void SelectFirstHistoryItems();
    void RecallOrClear(int slot);
    void RefreshCounters();
    void RefreshValueLabel(int slider);
    void OpenPort(int port);
    // While a network port connects: the window disabled from the first call on, its events
    // processed.
    void WaitForConnection();
    signtext::MessageSlot Slot(int slot) const;
    // Download between the window going off and coming back.
    void Download();
    void RecordHistories();
    void ShowOperatorMessage(std::string_view text);

    // download::DownloadObserver: the progress caption and bar.
    void FrameStarted(int frame, std::size_t bytes) override;
    void ByteSent(std::size_t position) override;
    void FrameEchoed(int frame) override;
    // download::QuietPeriodInPlace: the echo wait's 50 ms, then the window's events.
    void SpendQuietPeriod() override;

    // history::HistoryObserver
    void EntryAboutToBeInserted(int slot) override;
    void EntryInserted(int slot) override;
    void ListsAboutToBeReset() override;
    void ListsReset() override;

    FormView& m_view;
    std::filesystem::path m_folder;
    std::unique_ptr<link::PortLink> m_link;
    // Held from LoadHistories to FormDestroy: without it this copy writes no history file.
    history::FolderLock m_historyLock;
    history::HistoryStore m_store;
    download::Downloader m_downloader;
    // The item a history list showed before an entry went in above it.
    int m_shownBeforeInsert = -1;
    bool m_downloading = false;    // from Button1Click's start to its end, boxes included
    bool m_closeRequested = false; // a close that came while a download ran or a port opened
    // A network port is connecting, with the window disabled for it: the only time events
    // (a close among them) are processed while a port opens.
    bool m_connecting = false;
};

} // namespace ledsign::form