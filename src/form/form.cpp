#include "form/form.h"

#include <algorithm>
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

EditorForm::EditorForm(FormView& view, std::filesystem::path folder,
                       std::filesystem::path portLockFolder)
    : EditorForm(view, folder,
                 std::make_unique<link::SerialLink>(folder, std::move(portLockFolder), nullptr)) {}

EditorForm::EditorForm(FormView& view, std::filesystem::path folder,
                       std::unique_ptr<link::PortLink> link)
    : m_view(view), m_folder(std::move(folder)), m_link(std::move(link)),
      m_downloader(*m_link, download::EchoPace::Steady, *this) {
    m_store.SetObserver(this);
    // A network port may take seconds to connect: meanwhile the window repaints and takes
    // no input, as during a download's echo wait.
    m_link->SetConnectWait([this] { WaitForConnection(); });
}

EditorForm::~EditorForm() {
    m_store.SetObserver(nullptr);
}

// ---- Start and end ---------------------------------------------------------------------------

void EditorForm::Start() {
    // An error inside ends Start only: it is shown, the steps after the failing one do not run
    // (so the idle timer stays off until a download turns it on), and the window opens all the
    // same.
    try {
        ShowEverything();
        OpenPort(m_port);
        LoadHistories();
        m_view.RunIdleTimer(true);
    } catch (...) {
        m_view.ShowMessage(CaughtErrorMessage());
    }
}

void EditorForm::ShowEverything() {
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        const SlotState& state = Slot(slot);
        m_view.ShowText(slot, state.text, state.text.size());
        m_view.ShowLevel(slot, Level::Speed, state.speed);
        m_view.ShowLevel(slot, Level::Luminance, state.luminance);
        ShowHistory(slot);
    }
    ShowCounters();
    m_view.ShowPort(m_port);
    ShowProgress();
}

bool EditorForm::CloseAsked() {
    if (m_downloading || m_connecting) {
        // DownloadClicked or OpenPort closes the window once the download or the connect has
        // ended.
        m_closeRequested = true;
        return false;
    }
    m_link->ClosePort();
    return true;
}

void EditorForm::End() {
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

void EditorForm::SaveHistories() {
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

void EditorForm::CloseUnattended() {
    m_view.StopWaitingForOperator();
    m_view.CloseWindow();
}

// ---- The slots' texts and levels ---------------------------------------------------------------

EditorForm::SlotState& EditorForm::Slot(int slot) {
    return m_slots.at(static_cast<std::size_t>(slot - 1));
}

void EditorForm::KeyTyped(int slot, char32_t character, signtext::Selection selection) {
    if (const auto typed = signtext::TypeCharacter(Slot(slot).text, selection, character)) {
        ShowSlotText(slot, *typed);
    }
}

void EditorForm::TextPasted(int slot, std::string_view text, signtext::Selection selection) {
    ShowSlotText(slot, signtext::PasteText(Slot(slot).text, selection, text));
}

void EditorForm::TextEdited(int slot, std::string_view text, std::size_t caret) {
    // Whatever reached the control by its own ways is cleaned and cut; the caret keeps its
    // index.
    const signtext::CleanedText cleaned = signtext::CleanEditorText(text, caret);
    ShowSlotText(slot, {cleaned.text, cleaned.caret});
}

void EditorForm::ShowSlotText(int slot, const signtext::EditedText& edited) {
    Slot(slot).text = edited.text;
    m_view.ShowText(slot, edited.text, edited.caret);
    ShowCounters();
}

void EditorForm::ShowCounters() {
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        m_view.ShowCounter(slot, Slot(slot).text.size());
    }
}

void EditorForm::LevelMoved(int slot, Level level, int position) {
    SetLevel(slot, level, position);
}

void EditorForm::SetLevel(int slot, Level level, int position) {
    position = std::clamp(position, signtext::kMinLevel, signtext::kMaxLevel);
    SlotState& state = Slot(slot);
    (level == Level::Speed ? state.speed : state.luminance) = position;
    m_view.ShowLevel(slot, level, position);
}

// ---- History lists -----------------------------------------------------------------------------

void EditorForm::HistoryChosen(int slot, int index) {
    ListState& list = m_lists.at(static_cast<std::size_t>(slot - 1));
    if (index < 0 || static_cast<std::size_t>(index) >= m_store.List(slot).size()) {
        ShowHistory(slot); // nothing there: the list shows what it showed
        return;
    }
    list.shown = index;
    history::RecalledSlot recalled;
    if (!m_store.Choose(slot, static_cast<std::size_t>(index), recalled)) {
        ShowFirstHistoryItems(); // the clear item: all lists were emptied
        return;
    }
    ShowHistory(slot);
    // A recall is cleaned and cut like any text that reaches an editor.
    const signtext::CleanedText cleaned = signtext::CleanEditorText(recalled.text, 0);
    ShowSlotText(slot, {cleaned.text, 0});
    if (recalled.speed) {
        SetLevel(slot, Level::Speed, *recalled.speed);
    }
    if (recalled.luminance) {
        SetLevel(slot, Level::Luminance, *recalled.luminance);
    }
}

void EditorForm::ShowHistory(int slot) {
    const ListState& list = m_lists.at(static_cast<std::size_t>(slot - 1));
    m_view.ShowHistory(slot, {m_store.List(slot), list.generation, list.shown});
}

void EditorForm::ShowFirstHistoryItems() {
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        m_lists[static_cast<std::size_t>(slot - 1)].shown = 0;
        ShowHistory(slot);
    }
}

void EditorForm::LoadHistories() {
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
    ShowFirstHistoryItems();
    const std::string notice = HistoryStartNotice(m_folder, lock, m_historyLock.Holder(), report);
    if (!notice.empty()) {
        m_view.ShowMessage(ErrorMessage(notice));
    }
}

void EditorForm::EntryAboutToBeInserted(int /*slot*/) {}

void EditorForm::EntryInserted(int slot) {
    // The list keeps showing the item it showed, which has moved down by one.
    ListState& list = m_lists.at(static_cast<std::size_t>(slot - 1));
    if (list.shown >= 0) {
        ++list.shown;
    }
    ShowHistory(slot);
}

void EditorForm::ListsAboutToBeReset() {}

void EditorForm::ListsReset() {
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        m_lists[static_cast<std::size_t>(slot - 1)] = {++m_generations, -1};
        ShowHistory(slot);
    }
}

// ---- Port, download and idle byte --------------------------------------------------------------

void EditorForm::PortChosen(int port) {
    m_port = port;
    m_view.ShowPort(port);
    OpenPort(port);
}

void EditorForm::OpenPort(int port) {
    // However the open ends, a window the connect disabled is enabled again.
    const auto endOpening = [this] {
        if (std::exchange(m_connecting, false)) {
            m_view.EnableInput(true);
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

void EditorForm::WaitForConnection() {
    if (!m_connecting) {
        m_connecting = true;
        m_view.EnableInput(false);
    }
    m_view.ProcessEvents();
}

std::string EditorForm::PortDescription(int port) const {
    return link::DescribePort(port, m_folder);
}

void EditorForm::DownloadClicked() {
    // Whatever happens inside, the operator must get the window and the idle byte back; an
    // error from the window itself still travels on to the application's error box.
    const auto backToRest = [this] {
        m_view.RunIdleTimer(true);
        m_view.EnableInput(true);
        m_downloading = false;
    };
    m_downloading = true;
    try {
        m_view.EnableInput(false);
        m_view.RunIdleTimer(false);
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

void EditorForm::Download() {
    if (!m_link->IsOpen()) {
        ShowOperatorMessage(kNoPortText);
        return;
    }
    std::array<signtext::MessageSlot, signtext::kDownloadSlotCount> slots;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        slots[i] = MessageOf(static_cast<int>(i) + 1);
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
        m_progressCaption = kProgressAtRest;
        ShowProgress();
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

void EditorForm::IdleTick() {
    // The timer is off during a download; a tick that still slips through the echo wait's
    // event processing or a box's own loop must not put a byte between the bytes of a
    // frame, nor before the box of its outcome is dismissed.
    if (!m_downloading) {
        m_downloader.SendIdleByte();
    }
}

signtext::MessageSlot EditorForm::MessageOf(int slot) const {
    const SlotState& state = m_slots.at(static_cast<std::size_t>(slot - 1));
    return {state.text, state.speed, state.luminance};
}

void EditorForm::RecordHistories() {
    std::array<signtext::MessageSlot, kSlotCount> values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = MessageOf(static_cast<int>(i) + 1);
    }
    m_store.RecordHistories(values);
}

void EditorForm::ShowProgress() {
    m_view.ShowProgress({m_progressCaption, m_progressPosition, m_progressMaximum});
}
void EditorForm::ShowOperatorMessage(std::string_view text) {
    m_view.ShowMessage({MessageKind::Operator, std::string(text), kApplicationTitle});
}

void EditorForm::FrameStarted(int frame, std::size_t bytes) {
    m_progressCaption = "Progress=" + std::to_string(frame);
    m_progressMaximum = static_cast<int>(bytes);
    m_progressPosition = 0;
    ShowProgress();
}
void EditorForm::ByteSent(std::size_t position) {
    m_progressPosition = static_cast<int>(position);
    ShowProgress();
}
void EditorForm::FrameEchoed(int) {
    m_progressPosition = 0;
    ShowProgress();
}
// The only sleep on the window's thread: the echo wait's pace, which the sign may rely on.
// The window repaints and takes events after each one.
void EditorForm::SpendQuietPeriod() {
    m_view.SleepStallPeriod();
    m_view.ProcessEvents();
}

} // namespace ledsign::form
