// The window's controls as they stand after start-up: names, kinds, captions, start values,
// positions, the keyboard order.

#include <QAbstractItemView>
#include <QApplication>
#include <QFrame>
#include <QProgressBar>
#include <QPushButton>

#include "form/window_table.h"
#include "window/qt_class.h"
#include "window_fixture.h"

namespace ledsign::window_test {
namespace {

// Every control of the window table under its name, shown, and no other widget of the window's
// own; the slots the window does not show have no controls at all.
TEST_F(WindowTest, HasEveryControlOfTheTableShownAndNothingMore) {
    OpenWindow();
    // Each table entry must be found by name anywhere below the window, be of the Qt class its
    // role's kind maps to, and be shown.
    for (const form::Control& control : form::kControls) {
        const std::string name(control.name);
        const auto* found = m_window->findChild<QWidget*>(QString::fromStdString(name));
        ASSERT_NE(found, nullptr) << name;
        EXPECT_TRUE(found->inherits(QtClassOf(form::KindOf(control.role)))) << name;
        EXPECT_TRUE(found->isVisible()) << name;
    }
    EXPECT_TRUE(Timer().isActive());
    // children() lists only direct children, while findChild above also searches nested widgets,
    // so the bar, a child of the panel, is found there but not counted here.
    int directWidgets = 0;
    for (const QObject* child : m_window->children()) {
        directWidgets += child->isWidgetType() ? 1 : 0;
    }
    EXPECT_EQ(directWidgets,
              static_cast<int>(form::kControls.size()) - 1); // the bar is in the panel
    // One editor name past RichEdit4 is checked to have no widget at all.
    EXPECT_EQ(m_window->findChild<QWidget*>(QStringLiteral("RichEdit5")), nullptr);
}

TEST_F(WindowTest, StartsWithEmptyCountersUnitValuesAndCom1) {
    OpenWindow();
    EXPECT_EQ(m_window->windowTitle(), "Plenvo LED Editor");
    // The window has a fixed size, its minimum equal to its maximum, and offers neither a minimize
    // nor a maximize button.
    EXPECT_EQ(m_window->size(), QSize(841, 438));
    EXPECT_EQ(m_window->minimumSize(), m_window->maximumSize());
    EXPECT_FALSE(m_window->windowFlags() &
                 (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    for (const char* counter : {"Label22", "Label23", "Label51", "Label52"}) {
        EXPECT_EQ(Label(counter).text(), "0") << counter;
        EXPECT_TRUE(Label(counter).isVisible()) << counter;
    }
    // The value labels start at "1", matching the sliders below, which each start at their minimum
    // of 1 on a range of 1 to 9.
    for (const char* value :
         {"Label26", "Label1", "Label11", "Label6", "Label9", "Label4", "Label57", "Label58"}) {
        EXPECT_EQ(Label(value).text(), "1") << value;
        EXPECT_TRUE(Label(value).isVisible()) << value;
    }
    for (int n = 1; n <= 8; ++n) {
        const QSlider& slider = Slider(("TrackBar" + std::to_string(n)).c_str());
        EXPECT_EQ(slider.value(), 1);
        EXPECT_EQ(slider.minimum(), 1);
        EXPECT_EQ(slider.maximum(), 9);
        EXPECT_EQ(slider.tickPosition(), QSlider::TicksBelow);
    }
    for (int n = 1; n <= 4; ++n) {
        EXPECT_TRUE(Editor(("RichEdit" + std::to_string(n)).c_str()).toPlainText().isEmpty());
        // No history files yet: every list holds and shows only the clear item.
        const std::string list = "ComboBox" + std::to_string(n);
        EXPECT_EQ(Items(list.c_str()), std::vector<QString>{kClearItem});
        EXPECT_EQ(List(list.c_str()).currentText(), kClearItem);
    }
    // The port chooser holds four lower-case port names and starts on the first.
    EXPECT_EQ(Items("ComboBox9"), (std::vector<QString>{"com1", "com2", "com3", "com4"}));
    EXPECT_EQ(List("ComboBox9").currentText(), "com1");

    const std::vector<std::pair<const char*, const char*>> captions = {
        {"Label2", "History"},     {"Label3", "Message(1)"},  {"Label18", "Message(2)"},
        {"Label20", "Message(3)"}, {"Label24", "Message(4)"}, {"Label19", "No. Of Char="},
        {"Label40", "Speed="},     {"Label46", "LUM="},       {"Label21", "Progress"}};
    for (const auto& [name, caption] : captions) {
        EXPECT_EQ(Label(name).text(), caption) << name;
    }
    EXPECT_EQ(Find<QPushButton>("Button1").text(), "Download");
    const QProgressBar& bar = Find<QProgressBar>("ProgressBar1");
    EXPECT_EQ(bar.value(), 0);
    EXPECT_EQ(bar.maximum(), 100);
    EXPECT_TRUE(Timer().isActive());
    // The timer is already running at start with a 500 ms interval, before any download.
    EXPECT_EQ(Timer().interval(), 500);
    // No message box has been asked for during start-up.
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(WindowTest, PlacesControlsInTheClientAreaInsideTheBorder) {
    OpenWindow();
    struct Placed {
        const char* name;
        QRect rect; // in the client area; the bar in its panel
    };
    const Placed placed[] = {
        {"Label2", {32, 32, 56, 14}},       {"ComboBox1", {144, 32, 249, 20}},
        {"RichEdit1", {144, 56, 249, 55}},  {"Label22", {120, 80, 7, 16}},
        {"TrackBar1", {136, 112, 225, 15}}, {"TrackBar2", {136, 128, 225, 15}},
        {"ComboBox2", {536, 32, 249, 20}},  {"RichEdit3", {144, 216, 249, 55}},
        {"Label57", {480, 272, 7, 16}},     {"TrackBar8", {528, 288, 225, 15}},
        {"Panel5", {144, 359, 393, 10}},    {"Button1", {560, 352, 97, 33}},
        {"ComboBox9", {696, 352, 89, 21}},
    };
    for (const Placed& control : placed) {
        // Child geometry is relative to the window widget, whose client area starts 10 px in past
        // the border, so Label2, laid out at (32, 32), sits at (42, 42) before this shift.
        const QRect geometry = Find<QWidget>(control.name).geometry().translated(-10, -10);
        EXPECT_EQ(geometry.topLeft(), control.rect.topLeft()) << control.name;
        // Labels grow with their text; nothing is smaller than laid out.
        EXPECT_GE(geometry.width(), control.rect.width()) << control.name;
        EXPECT_GE(geometry.height(), control.rect.height()) << control.name;
        // Only labels may exceed their laid-out size; every other control must match it exactly.
        if (!Find<QWidget>(control.name).inherits("QLabel")) {
            EXPECT_EQ(geometry.size(), control.rect.size()) << control.name;
        }
    }
    // The bar is checked in the panel's own coordinates, untranslated: as wide as the panel and
    // one pixel less high.
    EXPECT_EQ(Find<QWidget>("ProgressBar1").geometry(), QRect(0, 0, 393, 9));
}

TEST_F(WindowTest, TabVisitsTheVisibleControlsInTheirOrder) {
    OpenWindow();
    // The window must be active for focus changes and key clicks to reach it; without that the tab
    // checks would mean nothing, hence the assert.
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    // The list starts and ends with ComboBox1 so the last Tab proves focus wraps around; TrackBar8
    // comes before TrackBar7 and TrackBar2 comes last.
    const std::vector<QString> order = {
        "ComboBox1", "RichEdit1", "TrackBar1", "ComboBox2", "RichEdit2", "ComboBox3", "RichEdit3",
        "TrackBar3", "ComboBox4", "RichEdit4", "TrackBar4", "Button1",   "TrackBar5", "TrackBar6",
        "TrackBar8", "TrackBar7", "ComboBox9", "TrackBar2", "ComboBox1"};
    Find<QWidget>("ComboBox1").setFocus();
    for (std::size_t i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Asserted before the next line dereferences the focus widget.
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), order[i])
            << "after " << order[i - 1].toStdString();
    }
}

TEST_F(WindowTest, EscapeAndEnterNeitherCloseNorDownload) {
    OpenWindow();
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    // Escape and Return go to a list, a slider and an editor in turn; after each pair the window
    // must still be shown.
    for (const char* focused : {"ComboBox9", "TrackBar1", "RichEdit2"}) {
        Find<QWidget>(focused).setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_TRUE(m_window->isVisible()) << focused;
    }
    EXPECT_TRUE(m_messages.empty()); // a download would have said something
}

TEST_F(WindowTest, PortChooserItemsNameTheirDevicesReadAfreshWhenTheListOpens) {
    OpenWindow(); // COM1 is a pseudo-terminal
    QComboBox& chooser = List("ComboBox9");
    // Opens and closes the popup, since the tooltips are read on opening, and then returns the
    // first item's tooltip.
    const auto tooltipOfCom1 = [&chooser] {
        chooser.showPopup();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(chooser.view()->window()));
        chooser.hidePopup();
        return chooser.itemData(0, Qt::ToolTipRole).toString();
    };
    const QString pty = QString::fromStdString(m_line->SlavePath().string());
    // COM1 is a link to the pseudo-terminal, so the tooltip is its slave path followed by ",
    // pseudo-terminal".
    EXPECT_EQ(tooltipOfCom1(), pty + ", pseudo-terminal");

    // Replacing the link with an empty regular file changes the tooltip at the next opening, which
    // shows the device is read each time the list opens; the new text begins with COM1's own path.
    std::filesystem::remove(Folder() / "COM1");
    WriteFileBytes(Folder() / "COM1", "");
    EXPECT_NE(tooltipOfCom1(), pty + ", pseudo-terminal");
    EXPECT_TRUE(tooltipOfCom1().startsWith(QString::fromStdString((Folder() / "COM1").string())));
}

} // namespace
} // namespace ledsign::window_test
