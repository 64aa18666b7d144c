#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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
#include "signtext/editor_text.h"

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

// The editor's window without its toolkit: every decision of its handlers, and the state its
// controls show (the slots' texts and levels, the history lists, the port, the progress). It
// holds the line to the sign, the download, the history lists and the lock on their folder,
// and shows itself only through its view.
//
// A window makes its form once its controls exist, runs Start, and hands each thing the
// operator does to the handler of that doing, with its slot.
class EditorForm final : private download::DownloadObserver,
                         private download::QuietPeriodInPlace,
                         private history::HistoryObserver {
public:
    // The ports are the serial ports that `folder` maps (its COM1 ... COM4, see
    // DevicePathForPort), marked in use with lock files in `portLockFolder` (empty for none);
    // the history files are kept in `folder` (none at all when it is not absolute).
    EditorForm(FormView& view, std::filesystem::path folder, std::filesystem::path portLockFolder);
    // The same on another line to the sign.
    EditorForm(FormView& view, std::filesystem::path folder, std::unique_ptr<link::PortLink> link);
    ~EditorForm() override;
    EditorForm(const EditorForm&) = delete;
    EditorForm& operator=(const EditorForm&) = delete;

    // ---- Start and end
    // The window shows the form's state, com1 is opened, the histories loaded and the idle
    // byte started. An error inside is shown and ends only Start.
    void Start();
    // The operator (or CloseUnattended) closes the window: true when it may close now, with
    // the port released; false while a download runs or a network port connects, and the
    // window closes once that has ended.
    bool CloseAsked();
    // As the window goes: the histories are saved. Nothing leaves it, whatever goes wrong.
    void End();
    // The program is told to end (a termination signal, the session's end) and nobody is at
    // the screen: no box waits for OK any more, and the window closes as by its close button.
    void CloseUnattended();

    // ---- What the operator does in a slot's controls
    // A character typed into the message editor, over the editor's selection.
    void KeyTyped(int slot, char32_t character, signtext::Selection selection);
    // Text that arrives whole (a paste, an input method's commit, a drop), over the selection.
    void TextPasted(int slot, std::string_view text, signtext::Selection selection);
    // The editor control changed its text by itself (the editing keys, cut, undo): its text
    // and caret now.
    void TextEdited(int slot, std::string_view text, std::size_t caret);
    void LevelMoved(int slot, Level level, int position);
    // The operator chose item `index` of the slot's history list (a recall, or the clear item),
    // also the one it already showed.
    void HistoryChosen(int slot, int index);

    // ---- The window's own controls
    void PortChosen(int port); // 1 to 4
    // Download: the window's input and the idle timer off, the port checked, the frames
    // built, the slots recorded, the frames sent, the outcome told; input and the timer back
    // on whatever happens.
    void DownloadClicked();
    // The idle byte, between downloads only.
    void IdleTick();

    // What port 1 to 4 leads to, for the port chooser's tooltips.
    std::string PortDescription(int port) const;

private:
    struct SlotState {
        std::string text;
        int speed = 1;
        int luminance = 1;
    };
    struct ListState {
        std::uint64_t generation = 0;
        int shown = -1;
    };

    void ShowEverything();
    void ShowSlotText(int slot, const signtext::EditedText& edited);
    void ShowCounters();
    void ShowHistory(int slot);
    void ShowProgress();
    void SetLevel(int slot, Level level, int position);
    void LoadHistories();
    void SaveHistories();
    void ShowFirstHistoryItems();
    void OpenPort(int port);
    // While a network port connects: the window disabled from the first call on, its events
    // processed.
    void WaitForConnection();
    SlotState& Slot(int slot);
    signtext::MessageSlot MessageOf(int slot) const;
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
    // Held from LoadHistories to End: without it this copy writes no history file.
    history::FolderLock m_historyLock;
    history::HistoryStore m_store;
    download::Downloader m_downloader;

    std::array<SlotState, kSlotCount> m_slots{};
    std::array<ListState, kSlotCount> m_lists{};
    std::uint64_t m_generations = 0; // the last generation given to a list
    int m_port = 1;
    std::string m_progressCaption{kProgressAtRest};
    int m_progressPosition = 0;
    int m_progressMaximum = 100;
    bool m_downloading = false;    // from DownloadClicked's start to its end, boxes included
    bool m_closeRequested = false; // a close that came while a download ran or a port opened
    // A network port is connecting, with the window disabled for it: the only time events
    // (a close among them) are processed while a port opens.
    bool m_connecting = false;
};

} // namespace ledsign::form
