// The Win32 window's layout table against the Designer form of the Qt window: both windows put
// every control at the same place, and the table lists each control of the form once.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include <QFile>
#include <QXmlStreamReader>

#include "window_win32/layout.h"

namespace {

// One widget as the form gives it; a widget with no geometry property keeps zeros, and one with no
// visible property counts as shown.
struct FormRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool hidden = false;
    // Empty for a direct child of the top-level dialog, otherwise the name of the innermost widget
    // that encloses it.
    std::string parent;
};

// Every named widget of the form below its top-level dialog, with its geometry and its parent.
std::map<std::string, FormRect> ReadDesignerForm(const QString& path) {
    QFile file(path);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&file);
    std::map<std::string, FormRect> rects;
    std::vector<std::string> widgets; // the open <widget> elements, innermost last
    std::string property;
    std::string field;
    while (!xml.atEnd()) {
        xml.readNext();
        const std::string name = xml.name().toString().toStdString();
        if (xml.isStartElement()) {
            if (name == "widget") {
                const std::string widget = xml.attributes().value("name").toString().toStdString();
                // The top-level dialog gets no entry of its own. Its geometry is never read, since
                // the character branch needs two open widgets.
                if (widgets.size() >= 1) {
                    rects[widget].parent = widgets.size() >= 2 ? widgets.back() : "";
                }
                widgets.push_back(widget);
            } else if (name == "property") {
                property = xml.attributes().value("name").toString().toStdString();
            } else if (widgets.size() >= 2) {
                // The innermost element inside a widget names which number the next text is, such
                // as x inside rect.
                field = name;
            }
        } else if (xml.isEndElement()) {
            if (name == "widget") {
                widgets.pop_back();
            } else if (name == "property") {
                property.clear();
            }
            // Every end tag clears the field, so only text directly inside x, y, width, height or
            // bool is taken.
            field.clear();
        } else if (xml.isCharacters() && !xml.isWhitespace() && widgets.size() >= 2) {
            FormRect& rect = rects[widgets.back()];
            const int value = xml.text().toInt();
            if (property == "geometry") {
                if (field == "x")
                    rect.x = value;
                if (field == "y")
                    rect.y = value;
                if (field == "width")
                    rect.width = value;
                if (field == "height")
                    rect.height = value;
            } else if (property == "visible" && field == "bool") {
                // Any text other than false, true included, leaves the control shown.
                rect.hidden = xml.text() == QStringLiteral("false");
            }
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return rects;
}

TEST(Win32Layout, HoldsTheRectanglesOfTheDesignerForm) {
    const std::map<std::string, FormRect> form = ReadDesignerForm(LEDSIGN_DESIGNER_FORM);
    ASSERT_FALSE(form.empty());
    std::set<std::string> placed;
    for (const ledsign::window_win32::Place& place : ledsign::window_win32::kPlaces) {
        const std::string name = ledsign::window_win32::ControlName(place.kind, place.number);
        // set::insert reports false for a name that is already placed.
        EXPECT_TRUE(placed.insert(name).second) << name << " is in the table twice";
        const auto found = form.find(name);
        ASSERT_NE(found, form.end()) << name << " is not in the Designer form";
        const FormRect& rect = found->second;
        // The Qt dialog's coordinates include the 10-pixel border; a child's are its parent's.
        const int border = rect.parent.empty() ? ledsign::window_win32::kBorderWidth : 0;
        EXPECT_EQ(place.x, rect.x - border) << name;
        EXPECT_EQ(place.y, rect.y - border) << name;
        EXPECT_EQ(place.width, rect.width) << name;
        EXPECT_EQ(place.height, rect.height) << name;
        EXPECT_EQ(place.shown, !rect.hidden) << name;
    }
    // The reverse check catches form widgets that the table lacks, nested ones included.
    for (const auto& [name, rect] : form) {
        EXPECT_TRUE(placed.contains(name)) << name << " of the Designer form is not in the table";
    }
}

} // namespace
