#include "form/form.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "link/port_listing.h"
#include "link/port_naming.h"
#include "link/serial_link.h"
#include "signtext/editor_text.h"
#include "signtext/terminal_text.h"

namespace ledsign::form {

namespace {

// Slot n has the speed slider 2n - 1 and the luminance slider 2n.
int SpeedSlider(int slot) {
    return 2 * slot - 1;
}
int LuminanceSlider(int slot) {
    return 2 * slot;
}

// Another editor holds the history folder for its whole run: a starting editor waits a
// moment for it, and for a sender (which holds it only while it saves) as long as a save
// takes, rather than fall back to keeping its history in memory.
constexpr std::chrono::milliseconds kHistoryLockPatience(1000);

// Everything the start found wrong with the history, for one message at start. A folder that
// is not absolute is no folder at all.
std::string HistoryStartNotice(const std::filesystem::path& folder, history::LockStatus lock,
                               const history::LockHolder& holder,
                               const history::LoadReport& report) {
    std::string notice;
    const auto add = [&notice](const std::string& paragraph) {
        notice.append(notice.empty() ? "" : "\n\n").append(paragraph);
    };
    if (!folder.is_absolute()) {
        add("No folder for the message history can be found (neither the editor's own folder "
            "nor a home folder), so the message history cannot be kept: no history file is "
            "read, and what this run records is not saved.");
    } else if (lock == history::LockStatus::Busy) {
        add("The message history in " + folder.string() + " is in use by " +
            history::DescribeHolder(holder) +
            ". This copy keeps its history in memory only and saves nothing of it.");
    } else if (lock == history::LockStatus::Failed) {
        add("The message history in " + folder.string() +
            " cannot be locked for this copy. It keeps its history in memory only and saves "
            "nothing of it.");
    }
    if (!report.unreadable.empty()) {
        add(report.unreadable.Message(
            "These history files could not be read; they will be left as they are:"));
    }
    if (!report.endedByNul.empty()) {
        add(report.endedByNul.Message(
            lock == history::LockStatus::Held
                ? "These history files end early at a NUL byte; what follows it will not be "
                  "kept:"
                : "These history files end early at a NUL byte; what follows it is not shown:"));
    }
    return notice;
}

// A port's trouble in one line on standard error: "ledsign-editor: com1 (...): reason".
void PrintLineReason(const link::PortError& error) {
    std::fprintf(stderr, "ledsign-editor: %s\n", link::DescribePortError(error).c_str());
    std::fflush(stderr);
}

Message ErrorMessage(std::string text) {
    return {MessageKind::Error, std::move(text), kApplicationTitle};
}

} // namespace

std::string ShownHistoryItem(std::string_view entry) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    // A hand-made line may be megabytes long; only its start is shown (a line the editor
    // writes is at most 123 characters), and the ellipsis says there is more.
    const bool elided = entry.size() > kShownItemLength;
    entry = entry.substr(0, kShownItemLength);
    std::string shown;
    shown.reserve(entry.size() + 3);
    for (const char character : entry) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte >= 0x20 && byte < 0x7F) {
            shown.push_back(character);
        } else {
            shown.append("\\x");
            shown.push_back(kHexDigits[byte >> 4]);
            shown.push_back(kHexDigits[byte & 0x0F]);
        }
    }
    if (elided) {
        shown.append("\u2026");
    }
    return shown;
}

Message CaughtErrorMessage() {
    try {
        throw;
    } catch (const std::exception& error) {
        return ErrorMessage(error.what());
    } catch (...) {
        return ErrorMessage({});
    }
}

void WriteUnattended(const Message& message) {
    const std::string line = message.caption + ": " +
                             signtext::EscapeForTerminal(message.text, signtext::LineBreaks::Keep) +
                             "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

const std::array<TForm1::Handler, kSliderCount> TForm1::kTrackBarChange = {
    &TForm1::TrackBar1Change,  &TForm1::TrackBar2Change,  &TForm1::TrackBar3Change,
    &TForm1::TrackBar4Change,  &TForm1::TrackBar5Change,  &TForm1::TrackBar6Change,
    &TForm1::TrackBar7Change,  &TForm1::TrackBar8Change,  &TForm1::TrackBar9Change,
    &TForm1::TrackBar10Change, &TForm1::TrackBar11Change, &TForm1::TrackBar12Change,
    &TForm1::TrackBar13Change, &TForm1::TrackBar14Change, &TForm1::TrackBar15Change,
    &TForm1::TrackBar16Change};

const std::array<TForm1::Handler, kPortChooser> TForm1::kComboBoxChange = {
    &TForm1::ComboBox1Change, &TForm1::ComboBox2Change, &TForm1::ComboBox3Change,
    &TForm1::ComboBox4Change, &TForm1::ComboBox5Change, &TForm1::ComboBox6Change,
    &TForm1::ComboBox7Change, &TForm1::ComboBox8Change, &TForm1::ComboBox9Change};

TForm1::TForm1(FormView& view, std::filesystem::path folder, std::filesystem::path portLockFolder)
    : TForm1(view, folder,
             std::make_unique<link::SerialLink>(folder, std::move(portLockFolder), nullptr)) {}

TForm1::TForm1(FormView& view, std::filesystem::path folder, std::unique_ptr<link::PortLink> link)
    : m_view(view), m_folder(std::move(folder)), m_link(std::move(link)),
      m_downloader(*m_link, download::EchoPace::Steady, *this) {
    m_store.SetObserver(this);
    // A network port may take seconds to connect: meanwhile the window repaints and takes
    // no input, as during a download's echo wait.
    m_link->SetConnectWait([this] { WaitForConnection(); });
}

TForm1::~TForm1() {
    m_store.SetObserver(nullptr);
}

// ---- Start and stop -------------------------------------------------------------------------

void TForm1::FormCreate() {
    // An error inside ends FormCreate only: it is shown, the steps after the failing one do
    // not run (so the idle timer stays off until a download turns it on), and the window opens
    // all the same.
    try {
        for (int editor = 1; editor <= kSlotCount; ++editor) {
            m_view.SetEditorMaxLength(editor, signtext::kMaxMessageLength);
        }
        m_view.SetItemIndex(kPortChooser, 0); // from code: no ComboBox9Change
        OpenPort(m_view.ItemIndex(kPortChooser) + 1);
        LoadHistories();
        m_view.SetIdleTimerEnabled(true);
    } catch (...) {
        m_view.ShowMessage(CaughtErrorMessage());
    }
}

bool TForm1::FormClose() {
    if (m_downloading || m_connecting) {
        // Button1Click or OpenPort closes the window once the download or the connect has
        // ended.
        m_closeRequested = true;
        return false;
    }
    m_link->ClosePort();
    return true;
}

void TForm1::FormDestroy() {
    // Runs as the window goes: an error while saving is shown, and nothing leaves, so the
    // program ends as usual whatever the box does.
    try {
        try {
            SaveHistories();
        } catch (...) {
            m_view.ShowMessage(CaughtErrorMessage());
        }
    } catch (...) {
    }
}

void TForm1::SaveHistories() {
    // Only the holder of the folder writes its files; another copy's history stays in memory.
    if (!m_historyLock.IsHeld()) {
        return;
    }
    const history::FileProblems problems = m_store.SaveHistories(m_historyLock.Folder());
    m_historyLock.Release();
    if (!problems.empty()) {
        m_view.ShowMessage(ErrorMessage(problems.Message(
            "These history files could not be written; each keeps its earlier content:")));
    }
}

void TForm1::CloseUnattended() {
    m_view.StopWaitingForOperator();
    m_view.CloseWindow();
}

// ---- Editors --------------------------------------------------------------------------------

void TForm1::RichEdit1KeyPress(int /*editor*/, char& key) {
    key = signtext::FilterTypedKey(key);
}

void TForm1::RichEdit1Change(int editor) {
    const signtext::CleanedText cleaned =
        signtext::CleanEditorText(m_view.EditorText(editor), m_view.EditorCaret(editor));
    if (cleaned.changed) {
        m_view.SetEditorText(editor, cleaned.text); // runs this handler again, which finds it clean
    }
    m_view.SetEditorCaret(editor, cleaned.caret);
    RefreshCounters();
}

void TForm1::RichEdit1Enter(int /*editor*/) {
    // Entering an editor changes nothing on the window.
}

std::string TForm1::RichEdit1Paste(int /*editor*/, std::string_view text, std::size_t room) const {
    // Cleaned first and then cut, so characters the sign cannot show take no room.
    return signtext::CleanPastedText(text, room);
}

void TForm1::RefreshCounters() {
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        m_view.SetLabelCaption(kCounterLabels[slot - 1],
                               std::to_string(m_view.EditorText(slot).size()));
    }
}

// ---- Sliders --------------------------------------------------------------------------------

void TForm1::RefreshValueLabel(int slider) {
    m_view.SetLabelCaption(kValueLabels[slider - 1], std::to_string(m_view.SliderPosition(slider)));
}

void TForm1::TrackBar1Change() {
    RefreshValueLabel(1);
}
void TForm1::TrackBar2Change() {
    RefreshValueLabel(2);
}
void TForm1::TrackBar3Change() {
    RefreshValueLabel(3);
}
void TForm1::TrackBar4Change() {
    RefreshValueLabel(4);
}
void TForm1::TrackBar5Change() {
    RefreshValueLabel(5);
}
void TForm1::TrackBar6Change() {
    RefreshValueLabel(6);
}
void TForm1::TrackBar7Change() {
    RefreshValueLabel(7);
}
void TForm1::TrackBar8Change() {
    RefreshValueLabel(8);
}
void TForm1::TrackBar9Change() {
    RefreshValueLabel(9);
}
void TForm1::TrackBar10Change() {
    RefreshValueLabel(10);
}
void TForm1::TrackBar11Change() {
    RefreshValueLabel(11);
}
void TForm1::TrackBar12Change() {
    RefreshValueLabel(12);
}
void TForm1::TrackBar13Change() {
    RefreshValueLabel(13);
}
void TForm1::TrackBar14Change() {
    RefreshValueLabel(14);
}
void TForm1::TrackBar15Change() {
    RefreshValueLabel(15);
}
void TForm1::TrackBar16Change() {
    RefreshValueLabel(16);
}

// ---- History lists --------------------------------------------------------------------------

void TForm1::ComboBox1Change() {
    RecallOrClear(1);
}
void TForm1::ComboBox2Change() {
    RecallOrClear(2);
}
void TForm1::ComboBox3Change() {
    RecallOrClear(3);
}
void TForm1::ComboBox4Change() {
    RecallOrClear(4);
}
void TForm1::ComboBox5Change() {
    RecallOrClear(5);
}
void TForm1::ComboBox6Change() {
    RecallOrClear(6);
}
void TForm1::ComboBox7Change() {
    RecallOrClear(7);
}
void TForm1::ComboBox8Change() {
    RecallOrClear(8);
}

void TForm1::RecallOrClear(int slot) {
    const int position = m_view.ItemIndex(slot);
    if (position < 0) {
        return;
    }
    history::RecalledSlot recalled;
    if (!m_store.Choose(slot, static_cast<std::size_t>(position), recalled)) {
        SelectFirstHistoryItems(); // the clear item: all lists were emptied
        return;
    }
    // Each write that changes a control runs that control's own change handling: the clean-up
    // (and its cut to 120 characters) and the counters, the value labels.
    m_view.SetEditorText(slot, recalled.text);
    if (recalled.speed) {
        m_view.SetSliderPosition(SpeedSlider(slot), *recalled.speed);
    }
    if (recalled.luminance) {
        m_view.SetSliderPosition(LuminanceSlider(slot), *recalled.luminance);
    }
}

void TForm1::SelectFirstHistoryItems() {
    for (int list = 1; list <= kSlotCount; ++list) {
        m_view.SetItemIndex(list, 0); // from code: no recall
    }
}

void TForm1::LoadHistories() {
    history::LoadReport report;
    history::LockStatus lock = history::LockStatus::Failed;
    if (!m_folder.is_absolute()) {
        // No folder of our own (an empty path included): never the working directory, whose
        // files are not ours. The lists start empty.
        m_store.ClearHistories();
    } else {
        lock = m_historyLock.TryLockFor(m_folder, kHistoryLockPatience);
        if (lock == history::LockStatus::Held) {
            history::RemoveInterruptedSaves(m_historyLock);
        }
        report = m_store.LoadHistories(m_folder);
    }
    SelectFirstHistoryItems();
    const std::string notice = HistoryStartNotice(m_folder, lock, m_historyLock.Holder(), report);
    if (!notice.empty()) {
        m_view.ShowMessage(ErrorMessage(notice));
    }
}

const std::vector<std::string>& TForm1::HistoryItems(int list) const {
    return m_store.List(list);
}

void TForm1::EntryAboutToBeInserted(int slot) {
    m_shownBeforeInsert = m_view.ItemIndex(slot);
    m_view.HistoryItemAboutToBeInserted(slot);
}

void TForm1::EntryInserted(int slot) {
    m_view.HistoryItemInserted(slot);
    // The list keeps showing the item it showed, which has moved down by one.
    if (m_shownBeforeInsert >= 0) {
        m_view.SetItemIndex(slot, m_shownBeforeInsert + 1);
    }
}

void TForm1::ListsAboutToBeReset() {
    m_view.HistoryListsAboutToBeReset();
}

void TForm1::ListsReset() {
    m_view.HistoryListsReset();
}

// ---- Port, download and idle byte ----------------------------------------------------------

void TForm1::ComboBox9Change() {
    OpenPort(m_view.ItemIndex(kPortChooser) + 1);
}

void TForm1::OpenPort(int port) {
    // However the open ends, a window the connect disabled is enabled again.
    const auto endOpening = [this] {
        if (std::exchange(m_connecting, false)) {
            m_view.SetWindowEnabled(true);
        }
    };
    try {
        m_link->OpenPort(port);
    } catch (...) {
        endOpening();
        throw;
    }
    endOpening();
    const std::optional<link::PortError>& error = m_link->LastPortError();
    if (error) {
        // The box says only that the port failed; the reason goes to standard error, one
        // line, where a user who started the editor from a terminal (or its journal) can read
        // it.
        PrintLineReason(*error);
    }
    if (m_closeRequested) {
        // The operator left while the port connected: no box waits for them.
        m_closeRequested = false;
        m_view.CloseWindow();
        return;
    }
    if (error) {
        m_view.ShowMessage({MessageKind::PortError, std::string(link::kPortErrorText),
                            std::string(link::kPortErrorCaption)});
    }
}

void TForm1::WaitForConnection() {
    if (!m_connecting) {
        m_connecting = true;
        m_view.SetWindowEnabled(false);
    }
    m_view.ProcessEvents();
}

std::string TForm1::PortDescription(int port) const {
    return link::DescribePort(port, m_folder);
}

void TForm1::Button1Click() {
    // Whatever happens inside, the operator must get the window and the idle byte back; an
    // error from the window itself still travels on to the application's error box.
    const auto backToRest = [this] {
        m_view.SetIdleTimerEnabled(true);
        m_view.SetWindowEnabled(true);
        m_downloading = false;
    };
    m_downloading = true;
    try {
        m_view.SetWindowEnabled(false);
        m_view.SetIdleTimerEnabled(false);
        Download();
    } catch (...) {
        backToRest();
        throw;
    }
    backToRest();
    if (m_closeRequested) {
        m_closeRequested = false;
        m_view.CloseWindow();
    }
}

void TForm1::Download() {
    if (!m_link->IsOpen()) {
        ShowOperatorMessage(kNoPortText);
        return;
    }
    std::array<signtext::MessageSlot, signtext::kDownloadSlotCount> slots;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        slots[i] = Slot(static_cast<int>(i) + 1);
    }
    signtext::DownloadFrames frames;
    const signtext::BuildResult built = signtext::BuildDownloadFrames(slots, frames);
    if (!built.ok()) {
        ShowOperatorMessage(signtext::BuildFailureMessage(built));
        return;
    }
    // Recorded before the first byte goes out: a download that then fails on the line still
    // leaves its messages in the history.
    RecordHistories();

    const download::DownloadOutcome outcome = m_downloader.Download(frames, this);
    switch (outcome.kind) {
    case download::DownloadOutcome::Kind::Delivered:
        m_view.SetProgressCaption(kProgressAtRest);
        ShowOperatorMessage(kDownloadOkText);
        break;
    case download::DownloadOutcome::Kind::NoResponse:
        // A network server that closed the connection is why no echo came: the boxes say
        // what they say for a silent sign, standard error says why.
        if (outcome.lineError) {
            PrintLineReason(*outcome.lineError);
        }
        ShowOperatorMessage(kNoResponseText);
        ShowOperatorMessage(kResponseErrorText);
        break;
    case download::DownloadOutcome::Kind::WrongEcho:
        ShowOperatorMessage(kResponseErrorText);
        break;
    }
    // After a stop the caption keeps showing the frame that failed.
}

void TForm1::Timer1Timer() {
    // The timer is off during a download; a tick that still slips through the echo wait's
    // event processing or a box's own loop must not put a byte between the bytes of a
    // frame, nor before the box of its outcome is dismissed.
    if (!m_downloading) {
        m_downloader.SendIdleByte();
    }
}

signtext::MessageSlot TForm1::Slot(int slot) const {
    return {m_view.EditorText(slot), m_view.SliderPosition(SpeedSlider(slot)),
            m_view.SliderPosition(LuminanceSlider(slot))};
}

void TForm1::RecordHistories() {
    std::array<signtext::MessageSlot, kSlotCount> values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = Slot(static_cast<int>(i) + 1);
    }
    m_store.RecordHistories(values);
}

void TForm1::ShowOperatorMessage(std::string_view text) {
    m_view.ShowMessage({MessageKind::Operator, std::string(text), kApplicationTitle});
}

void TForm1::FrameStarted(int frame, std::size_t bytes) {
    m_view.SetProgressCaption("Progress=" + std::to_string(frame));
    m_view.SetProgressMaximum(static_cast<int>(bytes));
    m_view.SetProgressPosition(0);
}
void TForm1::ByteSent(std::size_t position) {
    m_view.SetProgressPosition(static_cast<int>(position));
}
void TForm1::FrameEchoed(int) {
    m_view.SetProgressPosition(0);
}
// The only sleep on the window's thread: the echo wait's pace, which the sign may rely on.
// The window repaints and takes events after each one.
void TForm1::SpendQuietPeriod() {
    m_view.SleepStallPeriod();
    m_view.ProcessEvents();
}

} // namespace ledsign::form