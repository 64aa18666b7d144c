#include "main.h"

#include <chrono>
#include <string>

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFont>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QThread>
#include <QTimer>

#include <cstdio>

#include "history_list_model.h"
#include "link/port_listing.h"
#include "message_seam.h"
#include "port_tooltips.h"
#include "sign_editor.h"
#include "signtext/editor_text.h"
#include "ui_main.h"
#include "wheel_guard.h"

namespace {

// Stand-ins for the faces the layout was drawn with: a CJK face for the captions, lists and
// editors, and a plain sans face for the rest, at the same pixel heights.
constexpr char kCjkFace[] = "WenQuanYi Zen Hei";
constexpr char kSansFace[] = "DejaVu Sans";

QFont PixelFont(const char* family, int pixels, bool bold) {
    QFont font(QString::fromLatin1(family));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// A label sizes itself to its text (see the constructor).
void SetCaption(QLabel& label, const QString& caption) {
    label.setText(caption);
    label.adjustSize();
}

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The box says only that the port failed; the reason goes to standard error, one line, where
// a user who started the editor from a terminal (or its journal) can read it.
void ReportPortError(const signlink::PortError& error) {
    std::fprintf(stderr, "ledsign-editor: %s\n", signlink::DescribePortError(error).c_str());
    std::fflush(stderr);
    editor::MessageSeam::ShowPortError(FromUtf8(signlink::kPortErrorText),
                                       FromUtf8(signlink::kPortErrorCaption));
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
        add("The editor's folder cannot be found, so the message history cannot be kept: no "
            "history file is read, and what this run records is not saved.");
    } else if (lock == history::LockStatus::Busy) {
        add(history::BusyFolderNotice(folder, holder));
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

} // namespace

TForm1::TForm1(const std::filesystem::path& folder, const std::filesystem::path& portLockFolder,
               QWidget* parent)
    : QDialog(parent), m_folder(folder), m_ui(std::make_unique<Ui::TForm1>()),
      m_link(folder, portLockFolder, ReportPortError), m_downloader(m_link, *this) {
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(size());

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(signlink::kIdleIntervalMs);

    CollectControls();
    ApplyFonts();
    // Labels size themselves to their text, never below the size they were laid out with.
    for (QLabel* label : findChildren<QLabel*>()) {
        label->setMinimumSize(label->size());
        label->adjustSize();
    }
    // Asks for single-byte alphanumeric input where an input method offers more.
    m_editors[0]->setInputMethodHints(Qt::ImhLatinOnly);

    for (int slot = 1; slot <= kSlotCount; ++slot) {
        auto model = std::make_unique<editor::HistoryListModel>(m_store, slot);
        m_historyLists[slot - 1]->setModel(model.get());
        // Lists are never trimmed; one line height for all keeps a long list quick to open.
        if (auto* view = qobject_cast<QListView*>(m_historyLists[slot - 1]->view())) {
            view->setUniformItemSizes(true);
        }
        m_historyModels[slot - 1] = std::move(model);
    }
    m_store.SetObserver(this);

    // A wheel turned over a list or an unfocused slider while the pointer merely passes by
    // must not recall, clear, switch the port or move a value.
    auto* wheelGuard = new editor::WheelGuard(this);
    for (QComboBox* list : findChildren<QComboBox*>()) {
        list->installEventFilter(wheelGuard);
    }
    for (QSlider* slider : m_sliders) {
        slider->installEventFilter(wheelGuard);
    }

    new editor::PortTooltips(*m_ui->ComboBox9, [this](int port) {
        return QString::fromStdString(signlink::DescribePort(port, m_folder));
    });

    WireHandlers();
    // An error inside FormCreate ends FormCreate only: it is shown, the steps after the failing
    // one do not run (so the idle timer stays off until a download turns it on), and the window
    // opens all the same.
    try {
        FormCreate();
    } catch (...) {
        editor::MessageSeam::ShowCaughtException();
    }
}

TForm1::~TForm1() {
    hide();
    // Nothing may leave a destructor: an error while saving is shown and the program ends as
    // usual.
    try {
        FormDestroy();
    } catch (...) {
        try {
            editor::MessageSeam::ShowCaughtException();
        } catch (...) {
        }
    }
    m_timer->stop();
    m_store.SetObserver(nullptr);
    // The controls outlive this part of the window; nothing of theirs may reach it any more.
    for (QObject* child : findChildren<QObject*>()) {
        QObject::disconnect(child, nullptr, this, nullptr);
    }
}

void TForm1::reject() {}

void TForm1::closeEvent(QCloseEvent* event) {
    if (m_downloader.IsRunning()) {
        // The window closes once the download has ended (Button1Click).
        m_closeRequested = true;
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TForm1::CollectControls() {
    Ui::TForm1& ui = *m_ui;
    m_editors = {ui.RichEdit1, ui.RichEdit2, ui.RichEdit3, ui.RichEdit4,
                 ui.RichEdit5, ui.RichEdit6, ui.RichEdit7, ui.RichEdit8};
    m_historyLists = {ui.ComboBox1, ui.ComboBox2, ui.ComboBox3, ui.ComboBox4,
                      ui.ComboBox5, ui.ComboBox6, ui.ComboBox7, ui.ComboBox8};
    m_counterLabels = {ui.Label22, ui.Label23, ui.Label51, ui.Label52,
                       ui.Label53, ui.Label54, ui.Label55, ui.Label56};
    m_sliders = {ui.TrackBar1,  ui.TrackBar2,  ui.TrackBar3,  ui.TrackBar4,
                 ui.TrackBar5,  ui.TrackBar6,  ui.TrackBar7,  ui.TrackBar8,
                 ui.TrackBar9,  ui.TrackBar10, ui.TrackBar11, ui.TrackBar12,
                 ui.TrackBar13, ui.TrackBar14, ui.TrackBar15, ui.TrackBar16};
    m_valueLabels = {ui.Label26, ui.Label1,  ui.Label11, ui.Label6,  ui.Label9,  ui.Label4,
                     ui.Label57, ui.Label58, ui.Label59, ui.Label60, ui.Label61, ui.Label62,
                     ui.Label63, ui.Label64, ui.Label65, ui.Label66};
}

void TForm1::ApplyFonts() {
    Ui::TForm1& ui = *m_ui;
    // The window font, for every control without one of its own.
    setFont(PixelFont(kSansFace, 11, false));

    const QFont caption = PixelFont(kCjkFace, 14, true);
    for (QLabel* label : {ui.Label2, ui.Label3, ui.Label5, ui.Label14, ui.Label7, ui.Label18,
                          ui.Label38, ui.Label31, ui.Label8, ui.Label20, ui.Label39, ui.Label45,
                          ui.Label10, ui.Label24, ui.Label40, ui.Label46}) {
        label->setFont(caption);
    }
    const QFont countCaption = PixelFont(kCjkFace, 12, true);
    for (QLabel* label : {ui.Label19, ui.Label30, ui.Label32, ui.Label33}) {
        label->setFont(countCaption);
    }
    const QFont value = PixelFont(kSansFace, 13, false);
    for (QLabel* label : m_counterLabels) {
        label->setFont(value);
    }
    for (QLabel* label : m_valueLabels) {
        label->setFont(value);
    }
    const QFont text = PixelFont(kCjkFace, 12, false);
    for (SignEditor* editor : m_editors) {
        editor->setFont(text);
    }
    for (int slot = 1; slot <= 4; ++slot) {
        m_historyLists[slot - 1]->setFont(text); // the hidden lists keep the window font
    }
    ui.Label21->setFont(PixelFont(kSansFace, 16, true));
    ui.Button1->setFont(PixelFont(kSansFace, 13, true));
}

void TForm1::WireHandlers() {
    for (SignEditor* editor : m_editors) {
        editor->SetKeyFilter(
            [this](SignEditor& sender, char& key) { RichEdit1KeyPress(sender, key); });
        connect(editor, &SignEditor::textChanged, this,
                [this, editor] { RichEdit1Change(*editor); });
        connect(editor, &SignEditor::Entered, this, [this, editor] { RichEdit1Enter(*editor); });
    }

    static constexpr std::array<void (TForm1::*)(), 2 * kSlotCount> kSliderHandlers = {
        &TForm1::TrackBar1Change,  &TForm1::TrackBar2Change,  &TForm1::TrackBar3Change,
        &TForm1::TrackBar4Change,  &TForm1::TrackBar5Change,  &TForm1::TrackBar6Change,
        &TForm1::TrackBar7Change,  &TForm1::TrackBar8Change,  &TForm1::TrackBar9Change,
        &TForm1::TrackBar10Change, &TForm1::TrackBar11Change, &TForm1::TrackBar12Change,
        &TForm1::TrackBar13Change, &TForm1::TrackBar14Change, &TForm1::TrackBar15Change,
        &TForm1::TrackBar16Change};
    for (std::size_t i = 0; i < m_sliders.size(); ++i) {
        connect(m_sliders[i], &QSlider::valueChanged, this, kSliderHandlers[i]);
    }

    // A recall runs on every choice the operator makes, also of the item already shown, and
    // never on a selection made from code: that is QComboBox::activated.
    static constexpr std::array<void (TForm1::*)(int), kSlotCount> kListHandlers = {
        &TForm1::ComboBox1Change, &TForm1::ComboBox2Change, &TForm1::ComboBox3Change,
        &TForm1::ComboBox4Change, &TForm1::ComboBox5Change, &TForm1::ComboBox6Change,
        &TForm1::ComboBox7Change, &TForm1::ComboBox8Change};
    for (std::size_t i = 0; i < m_historyLists.size(); ++i) {
        connect(m_historyLists[i], &QComboBox::activated, this, kListHandlers[i]);
    }
    connect(m_ui->ComboBox9, &QComboBox::activated, this, &TForm1::ComboBox9Change);
    connect(m_ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(m_timer, &QTimer::timeout, this, &TForm1::Timer1Timer);
}

// ---- Start and stop -------------------------------------------------------------------------

void TForm1::FormCreate() {
    for (SignEditor* editor : m_editors) {
        editor->SetMaxLength(signtext::kMaxMessageLength);
    }
    m_ui->ComboBox9->setCurrentIndex(0); // from code: no ComboBox9Change
    m_link.OpenPort(m_ui->ComboBox9->currentIndex() + 1);
    LoadHistories();
    m_timer->start();
}

void TForm1::FormClose() {
    m_link.ClosePort();
}

void TForm1::FormDestroy() {
    // Only the holder of the folder writes its files; another copy's history stays in memory.
    if (!m_historyLock.IsHeld()) {
        return;
    }
    const history::FileProblems problems = m_store.SaveHistories(m_historyLock.Folder());
    m_historyLock.Release();
    if (!problems.empty()) {
        editor::MessageSeam::ShowError(FromUtf8(problems.Message(
            "These history files could not be written; each keeps its earlier content:")));
    }
}

// ---- Editors --------------------------------------------------------------------------------

void TForm1::RichEdit1KeyPress(SignEditor& /*sender*/, char& key) {
    key = signtext::FilterTypedKey(key);
}

void TForm1::RichEdit1Change(SignEditor& sender) {
    const signtext::CleanedText cleaned =
        signtext::CleanEditorText(sender.SignText(), sender.CaretIndex(), sender.MaxLength());
    if (cleaned.changed) {
        sender.SetSignText(cleaned.text); // runs this handler again, which finds it clean
    }
    sender.PlaceCaret(cleaned.caret);
    RefreshCounters();
}

void TForm1::RichEdit1Enter(SignEditor& /*sender*/) {
    // Entering an editor changes nothing on the window.
}

void TForm1::RefreshCounters() {
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        SetCaption(*m_counterLabels[slot - 1], QString::number(Editor(slot).SignText().size()));
    }
}

// ---- Sliders --------------------------------------------------------------------------------

void TForm1::RefreshValueLabel(int slider) {
    SetCaption(*m_valueLabels[slider - 1], QString::number(m_sliders[slider - 1]->value()));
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

void TForm1::ComboBox1Change(int position) {
    RecallOrClear(1, position);
}
void TForm1::ComboBox2Change(int position) {
    RecallOrClear(2, position);
}
void TForm1::ComboBox3Change(int position) {
    RecallOrClear(3, position);
}
void TForm1::ComboBox4Change(int position) {
    RecallOrClear(4, position);
}
void TForm1::ComboBox5Change(int position) {
    RecallOrClear(5, position);
}
void TForm1::ComboBox6Change(int position) {
    RecallOrClear(6, position);
}
void TForm1::ComboBox7Change(int position) {
    RecallOrClear(7, position);
}
void TForm1::ComboBox8Change(int position) {
    RecallOrClear(8, position);
}

void TForm1::RecallOrClear(int slot, int position) {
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
    Editor(slot).SetSignText(recalled.text);
    if (recalled.speed) {
        SpeedSlider(slot).setValue(*recalled.speed);
    }
    if (recalled.luminance) {
        LuminanceSlider(slot).setValue(*recalled.luminance);
    }
}

void TForm1::SelectFirstHistoryItems() {
    for (QComboBox* list : m_historyLists) {
        list->setCurrentIndex(0); // from code: no recall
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
        editor::MessageSeam::ShowError(FromUtf8(notice));
    }
}

void TForm1::EntryAboutToBeInserted(int slot) {
    m_historyModels[slot - 1]->BeginInsertEntry();
}
void TForm1::EntryInserted(int slot) {
    m_historyModels[slot - 1]->EndInsertEntry();
}

void TForm1::ListsAboutToBeReset() {
    for (const auto& model : m_historyModels) {
        model->BeginReset();
    }
}

void TForm1::ListsReset() {
    for (const auto& model : m_historyModels) {
        model->EndReset();
    }
}

// ---- Port, download and idle byte ----------------------------------------------------------

void TForm1::ComboBox9Change(int index) {
    m_link.OpenPort(index + 1);
}

void TForm1::Button1Click() {
    m_downloader.Button1Click();
    if (m_closeRequested) {
        m_closeRequested = false;
        close();
    }
}

void TForm1::Timer1Timer() {
    m_downloader.Timer1Timer();
}

std::array<signtext::MessageSlot, signtext::kDownloadSlotCount> TForm1::DownloadSlots() {
    std::array<signtext::MessageSlot, signtext::kDownloadSlotCount> values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = Slot(static_cast<int>(i) + 1);
    }
    return values;
}

void TForm1::RecordHistories() {
    std::array<signtext::MessageSlot, kSlotCount> values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = Slot(static_cast<int>(i) + 1);
    }
    m_store.RecordHistories(values);
}

void TForm1::SetProgressText(std::string_view text) {
    SetCaption(*m_ui->Label21, FromUtf8(text));
    m_ui->Label21->repaint();
}

void TForm1::SetProgressMaximum(int maximum) {
    m_ui->ProgressBar1->setMaximum(maximum);
}
void TForm1::SetProgressPosition(int position) {
    m_ui->ProgressBar1->setValue(position);
}
void TForm1::ShowMessage(std::string_view text) {
    editor::MessageSeam::ShowOperator(FromUtf8(text));
}
void TForm1::ProcessEvents() {
    QCoreApplication::processEvents();
}
void TForm1::SetWindowEnabled(bool enabled) {
    setEnabled(enabled);
}

void TForm1::SetIdleTimerEnabled(bool enabled) {
    if (enabled) {
        m_timer->start(); // the interval starts anew
    } else {
        m_timer->stop();
    }
}

// The only sleep on the window's thread: the echo wait's pace, which the sign may rely on.
void TForm1::SleepStallPeriod() {
    QThread::msleep(signlink::kStallSleepMs);
}

// ---- Slots ----------------------------------------------------------------------------------

SignEditor& TForm1::Editor(int slot) const {
    return *m_editors[slot - 1];
}
QSlider& TForm1::SpeedSlider(int slot) const {
    return *m_sliders[2 * slot - 2];
}
QSlider& TForm1::LuminanceSlider(int slot) const {
    return *m_sliders[2 * slot - 1];
}

signtext::MessageSlot TForm1::Slot(int slot) const {
    return {Editor(slot).SignText(), SpeedSlider(slot).value(), LuminanceSlider(slot).value()};
}
