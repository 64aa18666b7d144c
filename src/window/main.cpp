#include "main.h"

#include <string>

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFont>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QThread>
#include <QTimer>

#include "history_list_model.h"
#include "message_seam.h"
#include "port_tooltips.h"
#include "sign_editor.h"
#include "slider_keys.h"
#include "ui_main.h"
#include "wheel_guard.h"

namespace ledsign::window {

namespace {

using form::Role;

// Stand-ins for the faces the layout was drawn with, at the same pixel heights: a CJK face for
// the captions, lists and editors, and a plain sans face for the rest.
QFont FontOf(form::Font font) {
    const form::FontSpec spec = form::SpecOf(font);
    QFont made(
        QString::fromLatin1(spec.face == form::Face::Cjk ? "WenQuanYi Zen Hei" : "DejaVu Sans"));
    made.setStyleHint(QFont::SansSerif);
    made.setPixelSize(spec.pixels);
    made.setBold(spec.bold);
    return made;
}

// A label sizes itself to its text (see the constructor).
void SetCaption(QLabel& label, const QString& caption) {
    if (label.text() != caption) {
        label.setText(caption);
        label.adjustSize();
    }
}

} // namespace

template <class Control> Control* MainWindow::Find(Role role, int slot) const {
    const form::Control* control = form::FindControl(role, slot);
    return control == nullptr
               ? nullptr
               : findChild<Control*>(QString::fromLatin1(
                     control->name.data(), static_cast<qsizetype>(control->name.size())));
}

MainWindow::MainWindow(const std::filesystem::path& folder,
                       const std::filesystem::path& portLockFolder, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::EditorWindow>()),
      m_form(*this, folder, portLockFolder) {
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(size());

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(download::kIdleIntervalMs);

    for (int slot = 1; slot <= form::kShownSlots; ++slot) {
        m_slots[slot - 1] = {
            Find<SignEditor>(Role::MessageEditor, slot), Find<QComboBox>(Role::HistoryList, slot),
            Find<QSlider>(Role::SpeedSlider, slot),      Find<QSlider>(Role::LuminanceSlider, slot),
            Find<QLabel>(Role::Counter, slot),           Find<QLabel>(Role::SpeedValue, slot),
            Find<QLabel>(Role::LuminanceValue, slot)};
    }
    m_portChooser = Find<QComboBox>(Role::PortChooser);
    m_progressCaption = Find<QLabel>(Role::ProgressCaption);
    m_progressBar = Find<QProgressBar>(Role::ProgressBar);
    ApplyFonts();
    // Labels size themselves to their text, never below the size they were laid out with.
    for (QLabel* label : findChildren<QLabel*>()) {
        label->setMinimumSize(label->size());
        label->adjustSize();
    }
    Find<SignEditor>(Role::MessageEditor, form::kLatinInputSlot)
        ->setInputMethodHints(Qt::ImhLatinOnly);

    for (std::size_t index = 0; index < m_slots.size(); ++index) {
        m_historyModels[index] = std::make_unique<HistoryListModel>();
        m_slots[index].history->setModel(m_historyModels[index].get());
        // Lists are never trimmed; one line height for all keeps a long list quick to open.
        if (auto* view = qobject_cast<QListView*>(m_slots[index].history->view())) {
            view->setUniformItemSizes(true);
        }
    }

    // A wheel turned over a list or an unfocused slider while the pointer merely passes by
    // must not recall, clear, switch the port or move a value.
    auto* wheelGuard = new WheelGuard(this);
    for (QComboBox* list : findChildren<QComboBox*>()) {
        list->installEventFilter(wheelGuard);
    }
    auto* sliderKeys = new SliderKeys(this);
    for (QSlider* slider : findChildren<QSlider*>()) {
        slider->installEventFilter(wheelGuard);
        slider->installEventFilter(sliderKeys);
    }

    new PortTooltips(*m_portChooser, [this](int port) {
        return QString::fromStdString(m_form.PortDescription(port));
    });

    HandOnTheOperatorsDoings();
    // The form starts before the window is shown: a port error box comes up before it.
    m_form.Start();
}

MainWindow::~MainWindow() {
    hide();
    m_form.End();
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
    event->setAccepted(m_form.CloseAsked());
}

void MainWindow::ApplyFonts() {
    // The window font, for every control without one of its own.
    setFont(FontOf(form::Font::Window));
    for (const form::Control& control : form::kControls) {
        const form::Font font = form::FontOf(control.role);
        if (font != form::Font::Window) {
            Find<QWidget>(control.role, control.slot)->setFont(FontOf(font));
        }
    }
}

MainWindow::SlotControls* MainWindow::ControlsOf(int slot) {
    return slot >= 1 && slot <= form::kShownSlots ? &m_slots[static_cast<std::size_t>(slot - 1)]
                                                  : nullptr;
}

// Every doing of the operator goes to the form's handler, with its slot. A list's choice is
// QComboBox::activated: every choice the operator makes, also of the item already shown, and
// never one made here.
void MainWindow::HandOnTheOperatorsDoings() {
    for (int slot = 1; slot <= form::kShownSlots; ++slot) {
        const SlotControls& controls = m_slots[static_cast<std::size_t>(slot - 1)];
        controls.editor->OnKeyTyped(
            [this, slot](char32_t character, signtext::Selection selection) {
                m_form.KeyTyped(slot, character, selection);
            });
        controls.editor->OnTextPasted(
            [this, slot](std::string_view text, signtext::Selection selection) {
                m_form.TextPasted(slot, text, selection);
            });
        controls.editor->OnTextEdited([this, slot](std::string_view text, std::size_t caret) {
            m_form.TextEdited(slot, text, caret);
        });
        connect(controls.speed, &QSlider::valueChanged, this, [this, slot](int position) {
            m_form.LevelMoved(slot, form::Level::Speed, position);
        });
        connect(controls.luminance, &QSlider::valueChanged, this, [this, slot](int position) {
            m_form.LevelMoved(slot, form::Level::Luminance, position);
        });
        connect(controls.history, &QComboBox::activated, this,
                [this, slot](int index) { m_form.HistoryChosen(slot, index); });
    }
    connect(m_portChooser, &QComboBox::activated, this,
            [this](int index) { m_form.PortChosen(index + 1); });
    connect(Find<QPushButton>(Role::DownloadButton), &QPushButton::clicked, this,
            [this] { m_form.DownloadClicked(); });
    connect(m_timer, &QTimer::timeout, this, [this] { m_form.IdleTick(); });
}

// ---- form::FormView -------------------------------------------------------------------------

void MainWindow::ShowText(int slot, std::string_view text, std::size_t caret) {
    if (SlotControls* controls = ControlsOf(slot)) {
        controls->editor->Show(text, caret);
    }
}

void MainWindow::ShowCounter(int slot, std::size_t count) {
    if (SlotControls* controls = ControlsOf(slot)) {
        SetCaption(*controls->counter, QString::number(count));
    }
}

void MainWindow::ShowLevel(int slot, form::Level level, int position) {
    SlotControls* controls = ControlsOf(slot);
    if (controls == nullptr) {
        return;
    }
    const bool speed = level == form::Level::Speed;
    QSlider& slider = *(speed ? controls->speed : controls->luminance);
    if (slider.value() != position) {
        const QSignalBlocker shownNotMoved(slider);
        slider.setValue(position);
    }
    SetCaption(*(speed ? controls->speedValue : controls->luminanceValue),
               QString::number(position));
}

void MainWindow::ShowHistory(int slot, const form::HistoryList& list) {
    if (SlotControls* controls = ControlsOf(slot)) {
        m_historyModels[static_cast<std::size_t>(slot - 1)]->Show(list);
        controls->history->setCurrentIndex(list.shown);
    }
}

void MainWindow::ShowPort(int port) {
    m_portChooser->setCurrentIndex(port - 1);
}

void MainWindow::ShowProgress(const form::Progress& progress) {
    SetCaption(*m_progressCaption,
               QString::fromUtf8(progress.caption.data(),
                                 static_cast<qsizetype>(progress.caption.size())));
    m_progressCaption->repaint();
    m_progressBar->setMaximum(progress.maximum);
    m_progressBar->setValue(progress.position);
}

void MainWindow::EnableInput(bool enabled) {
    setEnabled(enabled);
}
void MainWindow::RunIdleTimer(bool running) {
    if (running) {
        m_timer->start(); // the interval starts anew
    } else {
        m_timer->stop();
    }
}
void MainWindow::ShowMessage(const form::Message& message) {
    // Over the window once it is shown; the boxes of the start come before it.
    MessageSeam::Show(message, isVisible() ? this : nullptr);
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
