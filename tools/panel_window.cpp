#include "panel_window.h"

#include <algorithm>

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QRadialGradient>
#include <QTime>
#include <QVBoxLayout>

#include "panel/panel_colours.h"

namespace ledsign::tools {

using panel::kPanelColumns;
using panel::kPanelRows;

namespace {

// One pitch of dark border around the LEDs.
constexpr int kBorder = 1;
constexpr int kDefaultPitch = 8;
constexpr int kSmallestPitch = 3;

QColor Colour(const panel::Rgb colour) {
    return {colour.red, colour.green, colour.blue};
}

const QColor kPanelColour = Colour(panel::kPanelColour);

QColor Mix(const QColor& from, const QColor& to, const int percent) {
    return Colour(panel::Mix({from.red(), from.green(), from.blue()},
                             {to.red(), to.green(), to.blue()}, percent));
}

// One LED in a square of `pitch` pixels: a round dot, its middle `shine` percent whiter.
QPixmap Led(const int pitch, const QColor& colour, const int shine) {
    QPixmap pixmap(pitch, pitch);
    pixmap.fill(kPanelColour);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre(pitch / 2.0, pitch / 2.0);
    const double radius = pitch * 0.4;
    QRadialGradient gradient(centre, radius);
    gradient.setColorAt(0, Mix(colour, Qt::white, shine));
    gradient.setColorAt(0.6, colour);
    gradient.setColorAt(1, colour.darker(120));
    painter.setBrush(gradient);
    painter.drawEllipse(centre, radius, radius);
    return pixmap;
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

Time SteadyNow() {
    return std::chrono::steady_clock::now();
}

} // namespace

PanelView::PanelView(Clock clock, QWidget* parent)
    : QWidget(parent), m_clock(clock ? std::move(clock) : SteadyNow),
      m_shown(m_model.FrameAt(m_clock())) {
    setObjectName(QStringLiteral("panel"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize((kPanelColumns + 2 * kBorder) * kSmallestPitch,
                   (kPanelRows + 2 * kBorder) * kSmallestPitch);
    m_stepTimer.setSingleShot(true);
    m_stepTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_stepTimer, &QTimer::timeout, this, &PanelView::Step);
}

QSize PanelView::sizeHint() const {
    return {(kPanelColumns + 2 * kBorder) * kDefaultPitch,
            (kPanelRows + 2 * kBorder) * kDefaultPitch};
}

void PanelView::ShowDownload(const DownloadSlots messages) {
    m_model.ShowDownload(messages, m_clock());
    Step();
}

QPoint PanelView::LedCentre(const int column, const int row) const {
    return m_origin + QPoint(column * m_pitch + m_pitch / 2, row * m_pitch + m_pitch / 2);
}

void PanelView::Step() {
    if (m_model.FrameAt(m_clock()) != m_shown) {
        update();
    }
    ScheduleStep();
}

void PanelView::ScheduleStep() {
    const Time now = m_clock();
    const std::optional<Time> next = m_model.NextStep(now);
    if (!next) {
        m_stepTimer.stop();
        return;
    }
    // Rounded up, so the timer never fires before the step and finds nothing new.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
    m_stepTimer.start(std::max<int>(1, static_cast<int>(wait.count())));
}

void PanelView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_pitch = std::max(1, std::min(width() / (kPanelColumns + 2 * kBorder),
                                   height() / (kPanelRows + 2 * kBorder)));
    m_origin =
        QPoint((width() - kPanelColumns * m_pitch) / 2, (height() - kPanelRows * m_pitch) / 2);
    m_litLeds = {};

    // Every LED dark; the lit ones are stamped over it.
    m_background = QPixmap(size());
    m_background.fill(kPanelColour);
    QPainter painter(&m_background);
    // Dark LEDs hardly shine, so that even the dimmest lit ones stand out.
    const QPixmap dark = Led(m_pitch, Colour(panel::kDarkLed), 5);
    for (int row = 0; row < kPanelRows; ++row) {
        for (int column = 0; column < kPanelColumns; ++column) {
            painter.drawPixmap(m_origin + QPoint(column * m_pitch, row * m_pitch), dark);
        }
    }
}

const QPixmap& PanelView::LitLed(const int luminance) {
    QPixmap& led = m_litLeds[static_cast<std::size_t>(std::clamp(luminance, 1, 9) - 1)];
    if (led.isNull()) {
        led = Led(m_pitch, Colour(panel::LitLedColour(luminance)), 25);
    }
    return led;
}

void PanelView::paintEvent(QPaintEvent*) {
    m_shown = m_model.FrameAt(m_clock());
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_background);
    const QPixmap& lit = LitLed(m_shown.luminance);
    for (int column = 0; column < kPanelColumns; ++column) {
        if (m_shown.columns[column] == 0) {
            continue;
        }
        for (int row = 0; row < kPanelRows; ++row) {
            if (m_shown.Lit(column, row)) {
                painter.drawPixmap(m_origin + QPoint(column * m_pitch, row * m_pitch), lit);
            }
        }
    }
}

SignPanelWindow::SignPanelWindow(std::string terminalPath, std::string linkPath, Clock clock,
                                 QWidget* parent)
    : QWidget(parent), m_terminalPath(std::move(terminalPath)), m_linkPath(std::move(linkPath)) {
    setWindowTitle(QStringLiteral("LED sign simulator"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    m_panel = new PanelView(std::move(clock), this);
    layout->addWidget(m_panel, 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setTextFormat(Qt::PlainText);
    // A long fault or path is cut off rather than widening the window; the tip shows it all.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_status);
    UpdateStatus();
}

void SignPanelWindow::ShowDownload(const DownloadSlots messages) {
    m_panel->ShowDownload(messages);
    m_lastDownload = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    UpdateStatus();
}

void SignPanelWindow::ShowFault(const std::string& description) {
    m_lastFault = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" ") +
                  Text(description);
    UpdateStatus();
}

QString SignPanelWindow::StatusText() const {
    return m_status->text();
}

void SignPanelWindow::UpdateStatus() {
    const QString text =
        QStringLiteral("%1 linked as %2  |  last download: %3  |  last fault: %4")
            .arg(Text(m_terminalPath), Text(m_linkPath),
                 m_lastDownload.isEmpty() ? QStringLiteral("none yet") : m_lastDownload,
                 m_lastFault.isEmpty() ? QStringLiteral("none") : m_lastFault);
    m_status->setText(text);
    m_status->setToolTip(text);
}

namespace {

// Qt gets a command line of its own: the simulator's options are not Qt's to read.
int g_argc = 1;
char g_programName[] = "ledsign-sim";
char* g_argv[] = {g_programName, nullptr};

} // namespace

PanelApplication::PanelApplication()
    : m_application(std::make_unique<QApplication>(g_argc, g_argv)) {}

PanelApplication::~PanelApplication() = default;

void PanelApplication::Open(std::string terminalPath, std::string linkPath) {
    m_window = std::make_unique<SignPanelWindow>(std::move(terminalPath), std::move(linkPath));
    // Its full size, which the toolkit would cut to two thirds of a small screen.
    m_window->resize(m_window->sizeHint());
    m_window->show();
}

void PanelApplication::Run() {
    QApplication::exec();
}

void PanelApplication::PostDownload(const DownloadSlots messages) {
    std::array<signtext::MessageSlot, signtext::kDownloadSlotCount> copy;
    std::copy(messages.begin(), messages.end(), copy.begin());
    SignPanelWindow* const window = m_window.get();
    QMetaObject::invokeMethod(
        window, [window, copy] { window->ShowDownload(copy); }, Qt::QueuedConnection);
}

void PanelApplication::PostFault(std::string description) {
    SignPanelWindow* const window = m_window.get();
    QMetaObject::invokeMethod(
        window, [window, description = std::move(description)] { window->ShowFault(description); },
        Qt::QueuedConnection);
}

void PanelApplication::Quit() {
    QMetaObject::invokeMethod(m_application.get(), &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace ledsign::tools