#include "main.h"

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

#include "history_list_model.h"
#include "message_seam.h"
#include "port_tooltips.h"
#include "sign_editor.h"
#include "ui_main.h"
#include "wheel_guard.h"

namespace ledsign::window {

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
void SetCaption(QLabel& label, std::string_view caption) {
    label.setText(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
    label.adjustSize();
}

// The controls named `prefix` 1 to N - 1 of `window`, at the index of their number.
template <class Control, std::size_t N>
void CollectNumbered(const QWidget& window, const char* prefix, std::array<Control*, N>& controls) {
    for (std::size_t number = 1; number < N; ++number) {
        controls[number] =
            window.findChild<Control*>(QString::fromLatin1(prefix) + QString::number(number));
    }
}

} // namespace

MainWindow::MainWindow(const std::filesystem::path& folder,
                       const std::filesystem::path& portLockFolder, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::TForm1>()), m_form(*this, folder, portLockFolder) {
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(size());

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(download::kIdleIntervalMs);

    CollectNumbered(*this, "RichEdit", m_editors);
    CollectNumbered(*this, "TrackBar", m_sliders);
    CollectNumbered(*this, "ComboBox", m_lists);
    CollectNumbered(*this, "Label", m_labels);
    ApplyFonts();
    // Labels size themselves to their text, never below the size they were laid out with.
    for (QLabel* label : findChildren<QLabel*>()) {
        label->setMinimumSize(label->size());
        label->adjustSize();
    }
    // Asks for single-byte alphanumeric input where an input method offers more.
    m_editors[1]->setInputMethodHints(Qt::ImhLatinOnly);

    for (int list = 1; list <= form::kSlotCount; ++list) {
        m_historyModels[list] = std::make_unique<HistoryListModel>(m_form, list);
        m_lists[list]->setModel(m_historyModels[list].get());
        // Lists are never trimmed; one line height for all keeps a long list quick to open.
        if (auto* view = qobject_cast<QListView*>(m_lists[list]->view())) {
            view->setUniformItemSizes(true);
        }
    }

    // A wheel turned over a list or an unfocused slider while the pointer merely passes by
    // must not recall, clear, switch the port or move a value.
    auto* wheelGuard = new WheelGuard(this);
    for (QComboBox* list : findChildren<QComboBox*>()) {
        list->installEventFilter(wheelGuard);
    }
    for (QSlider* slider : findChildren<QSlider*>()) {
        slider->installEventFilter(wheelGuard);
    }

    new PortTooltips(*m_lists[form::kPortChooser], [this](int port) {
        return QString::fromStdString(m_form.PortDescription(port));
    });

    WireHandlers();
    // FormCreate runs before the window is shown: a port error box comes up before it.
    m_form.FormCreate();
}

MainWindow::~MainWindow() {
    hide();
    m_form.FormDestroy();
    m_timer->stop();
    // The controls outlive this part of the window; nothing of theirs may reach it any more.
    for (QObject* child : findChildren<QObject*>()) {
        QObject::disconnect(child, nullptr, this, nullptr);
    }
}

void MainWindow::CloseUnattended() {
    m_form.CloseUnattended();
}

void MainWindow::reject() {}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->setAccepted(m_form.FormClose());
}

void MainWindow::ApplyFonts() {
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
    // The counters and the sliders' value labels.
    const QFont value = PixelFont(kSansFace, 13, false);
    for (QLabel* label : {ui.Label22, ui.Label23, ui.Label51, ui.Label52, ui.Label53, ui.Label54,
                          ui.Label55, ui.Label56, ui.Label26, ui.Label1,  ui.Label11, ui.Label6,
                          ui.Label9,  ui.Label4,  ui.Label57, ui.Label58, ui.Label59, ui.Label60,
                          ui.Label61, ui.Label62, ui.Label63, ui.Label64, ui.Label65, ui.Label66}) {
        label->setFont(value);
    }
    const QFont text = PixelFont(kCjkFace, 12, false);
    for (int editor = 1; editor <= form::kSlotCount; ++editor) {
        m_editors[editor]->setFont(text);
    }
    for (int list = 1; list <= 4; ++list) {
        m_lists[list]->setFont(text); // the hidden lists keep the window font
    }
    ui.Label21->setFont(PixelFont(kSansFace, 16, true));
    ui.Button1->setFont(PixelFont(kSansFace, 13, true));
}

// Every event goes to the form's handler of its control.
void MainWindow::WireHandlers() {
    for (int editor = 1; editor <= form::kSlotCount; ++editor) {
        SignEditor& control = *m_editors[editor];
        control.SetKeyFilter([this, editor](char& key) { m_form.RichEdit1KeyPress(editor, key); });
        control.SetPasteFilter([this, editor](std::string_view text, std::size_t room) {
            return m_form.RichEdit1Paste(editor, text, room);
        });
        connect(&control, &SignEditor::textChanged, this,
                [this, editor] { m_form.RichEdit1Change(editor); });
        connect(&control, &SignEditor::Entered, this,
                [this, editor] { m_form.RichEdit1Enter(editor); });
    }
    for (int slider = 1; slider <= form::kSliderCount; ++slider) {
        const form::TForm1::Handler handler = form::TForm1::kTrackBarChange[slider - 1];
        connect(m_sliders[slider], &QSlider::valueChanged, this,
                [this, handler] { (m_form.*handler)(); });
    }
    // A list's change runs on every choice the operator makes, also of the item already shown,
    // and never on a selection made from code: that is QComboBox::activated.
    for (int list = 1; list <= form::kPortChooser; ++list) {
        const form::TForm1::Handler handler = form::TForm1::kComboBoxChange[list - 1];
        connect(m_lists[list], &QComboBox::activated, this,
                [this, handler] { (m_form.*handler)(); });
    }
    connect(m_ui->Button1, &QPushButton::clicked, this, [this] { m_form.Button1Click(); });
    connect(m_timer, &QTimer::timeout, this, [this] { m_form.Timer1Timer(); });
}

// ---- form::FormView -------------------------------------------------------------------------

std::string MainWindow::EditorText(int editor) const {
    return m_editors[editor]->SignText();
}
void MainWindow::SetEditorText(int editor, std::string_view text) {
    m_editors[editor]->SetSignText(text);
}
std::size_t MainWindow::EditorCaret(int editor) const {
    return m_editors[editor]->CaretIndex();
}
void MainWindow::SetEditorCaret(int editor, std::size_t index) {
    m_editors[editor]->PlaceCaret(index);
}
void MainWindow::SetEditorMaxLength(int editor, std::size_t length) {
    m_editors[editor]->SetMaxLength(length);
}

int MainWindow::SliderPosition(int slider) const {
    return m_sliders[slider]->value();
}
void MainWindow::SetSliderPosition(int slider, int position) {
    m_sliders[slider]->setValue(position);
}

void MainWindow::SetLabelCaption(int label, std::string_view caption) {
    SetCaption(*m_labels.at(static_cast<std::size_t>(label)), caption);
}

int MainWindow::ItemIndex(int list) const {
    return m_lists[list]->currentIndex();
}
void MainWindow::SetItemIndex(int list, int index) {
    m_lists[list]->setCurrentIndex(index);
}

void MainWindow::HistoryItemAboutToBeInserted(int list) {
    m_historyModels[list]->BeginInsertEntry();
}
void MainWindow::HistoryItemInserted(int list) {
    m_historyModels[list]->EndInsertEntry();
}
void MainWindow::HistoryListsAboutToBeReset() {
    for (int list = 1; list <= form::kSlotCount; ++list) {
        m_historyModels[list]->BeginReset();
    }
}
void MainWindow::HistoryListsReset() {
    for (int list = 1; list <= form::kSlotCount; ++list) {
        m_historyModels[list]->EndReset();
    }
}

void MainWindow::SetProgressCaption(std::string_view caption) {
    SetCaption(*m_ui->Label21, caption);
    m_ui->Label21->repaint();
}
void MainWindow::SetProgressMaximum(int maximum) {
    m_ui->ProgressBar1->setMaximum(maximum);
}
void MainWindow::SetProgressPosition(int position) {
    m_ui->ProgressBar1->setValue(position);
}

void MainWindow::SetWindowEnabled(bool enabled) {
    setEnabled(enabled);
}
void MainWindow::SetIdleTimerEnabled(bool enabled) {
    if (enabled) {
        m_timer->start(); // the interval starts anew
    } else {
        m_timer->stop();
    }
}
void MainWindow::ShowMessage(const form::Message& message) {
    MessageSeam::Show(message);
}
void MainWindow::StopWaitingForOperator() {
    MessageSeam::SetUnattended(true);
}
void MainWindow::ProcessEvents() {
    QCoreApplication::processEvents();
}
void MainWindow::SleepStallPeriod() {
    QThread::msleep(download::kStallSleepMs);
}
void MainWindow::CloseWindow() {
    close();
}

} // namespace ledsign::window