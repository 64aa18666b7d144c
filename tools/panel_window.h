#pragma once

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include "panel/panel_model.h"

class QApplication;
class QLabel;

namespace ledsign::tools {

using panel::PanelFrame;
using panel::PanelModel;
using panel::Time;

using Clock = std::function<Time()>;
using DownloadSlots = std::span<const signtext::MessageSlot, signtext::kDownloadSlotCount>;

// Paints the panel model as round LEDs. It repaints only when the frame changes, woken by a
// timer set for the model's next step, and not at all while the panel stands still.
class PanelView final : public QWidget {
    Q_OBJECT

public:
    // Without a clock it goes by the steady clock.
    explicit PanelView(Clock clock = {}, QWidget* parent = nullptr);

    void ShowDownload(DownloadSlots messages);
    // The frame painted last.
    const PanelFrame& ShownFrame() const { return m_shown; }
    // True while the panel moves and a timer waits for its next step.
    bool Stepping() const { return m_stepTimer.isActive(); }
    // The middle of one LED, in the view's own coordinates.
    QPoint LedCentre(int column, int row) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Step();
    void ScheduleStep();
    const QPixmap& LitLed(int luminance);

    Clock m_clock;
    PanelModel m_model;
    PanelFrame m_shown;
    QTimer m_stepTimer;
    int m_pitch = 1; // pixels from one LED to the next
    QPoint m_origin; // top left corner of the first LED's square
    QPixmap m_background;
    std::array<QPixmap, 9> m_litLeds; // one per luminance, for the current pitch
};

// The simulator's window: the panel, and below it one status line with the terminal and its
// link, the time of the last complete download and the last fault seen.
class SignPanelWindow final : public QWidget {
    Q_OBJECT

public:
    SignPanelWindow(std::string terminalPath, std::string linkPath, Clock clock = {},
                    QWidget* parent = nullptr);

    void ShowDownload(DownloadSlots messages);
    void ShowFault(const std::string& description);

    PanelView& Panel() { return *m_panel; }
    QString StatusText() const;

private:
    void UpdateStatus();

    std::string m_terminalPath;
    std::string m_linkPath;
    QString m_lastDownload;
    QString m_lastFault;
    PanelView* m_panel;
    QLabel* m_status;
};

// The Qt side of the simulator's --show: the application object and the window. Made on the
// main thread; the Post and Quit functions may be called from any thread.
class PanelApplication final {
public:
    PanelApplication();
    ~PanelApplication();
    PanelApplication(const PanelApplication&) = delete;
    PanelApplication& operator=(const PanelApplication&) = delete;

    // Opens the window; before anything is posted.
    void Open(std::string terminalPath, std::string linkPath);
    // Runs the event loop until the window is closed or Quit is called.
    void Run();

    void PostDownload(DownloadSlots messages);
    void PostFault(std::string description);
    void Quit();

private:
    std::unique_ptr<QApplication> m_application;
    std::unique_ptr<SignPanelWindow> m_window;
};

} // namespace ledsign::tools