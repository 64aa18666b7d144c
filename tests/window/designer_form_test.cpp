// The Qt window's Designer form (src/window/main.ui) against the window table
// (form/window_table.h), from which the Windows window is made: both windows have the same
// controls under the same names, at the same places, with the same captions and looks, in the
// same keyboard order.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QFile>
#include <QXmlStreamReader>

#include "form/window_table.h"
#include "window/qt_class.h"

namespace ledsign::window_test {
namespace {

// Each component starts at -1 and stays there if the colour role carries no such element. The
// comparison with a table colour looks at red, green and blue only.
struct DesignedColour {
    int red = -1, green = -1, blue = -1;
    bool operator==(const form::Colour& colour) const {
        return red == colour.red && green == colour.green && blue == colour.blue;
    }
};

// A widget of the form, with what it says of itself.
struct DesignedWidget {
    std::string className;
    std::string parent; // empty for the dialog's own
    form::Rect geometry;
    std::map<std::string, std::string> properties; // text, visible, autoFillBackground, ...
    // The palette's colour of each role, as it is for the active window; each role must be
    // the same in all three groups.
    std::map<std::string, DesignedColour> palette;
    // Cleared when a colour role comes back in a later group with a different colour. The palette
    // keeps only the first colour seen for each role.
    bool paletteAgrees = true;
    std::vector<std::string> items; // of a combo box
};

// The outermost widget goes into `dialog`. Every nested widget goes into `widgets`, keyed by name,
// so a repeated name overwrites the earlier entry. Tab stops keep their document order.
struct DesignerForm {
    DesignedWidget dialog;
    std::map<std::string, DesignedWidget> widgets;
    std::vector<std::string> tabStops;
};

// Reads the whole form in one pass over the XML stream. Start tags set the context (the open
// widget, the current property, colour role or combo item), text nodes are routed by the innermost
// element, and end tags clear that context. A file that fails to open is recorded as a test
// failure, but the read still runs.
DesignerForm ReadDesignerForm(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&file);
    DesignerForm form;
    // `open` holds only the widget names. `elements` holds every open element, and its back is the
    // element that owns a text node.
    std::vector<std::string> open; // the open <widget> elements, innermost last
    std::vector<std::string> elements;
    std::string property, colourRole, group;
    DesignedColour colour;
    // Inside an `<item>`, property names are ignored, so a combo entry's text goes to `items` and
    // not to the widget's properties.
    bool inItem = false;
    // With zero or one widget open, this is the dialog. Otherwise it is the map entry of the
    // innermost widget, which is created if it is not there yet.
    const auto current = [&]() -> DesignedWidget& {
        return open.size() <= 1 ? form.dialog : form.widgets[open.back()];
    };
    while (!xml.atEnd()) {
        xml.readNext();
        const std::string name = xml.name().toString().toStdString();
        if (xml.isStartElement()) {
            elements.push_back(name);
            const auto attribute = [&xml](const char* key) {
                return xml.attributes().value(QLatin1String(key)).toString().toStdString();
            };
            if (name == "widget") {
                const std::string widget = attribute("name");
                // The outermost widget is the dialog itself, so it gets no map entry, and its
                // class and name are not recorded.
                if (!open.empty()) {
                    DesignedWidget& made = form.widgets[widget];
                    made.className = attribute("class");
                    // A size of 1 means only the dialog is open, so the parent is empty. With the
                    // bar inside `Panel5`, the stack is dialog, `Panel5`, and the bar's parent
                    // becomes "Panel5".
                    made.parent = open.size() >= 2 ? open.back() : "";
                }
                open.push_back(widget);
            } else if (name == "property" && !inItem) {
                property = attribute("name");
            } else if (name == "item") {
                inItem = true;
            } else if (name == "colorrole") {
                colourRole = attribute("role");
                // Clears the components, so a role that lacks an element cannot inherit it from
                // the previous role.
                colour = {};
            } else if (name == "active" || name == "inactive" || name == "disabled") {
                group = name;
            }
        } else if (xml.isEndElement()) {
            elements.pop_back();
            if (name == "widget") {
                open.pop_back();
            } else if (name == "property" && !inItem) {
                property.clear();
            } else if (name == "item") {
                inItem = false;
            } else if (name == "colorrole" && !open.empty()) {
                DesignedWidget& widget = current();
                const auto known = widget.palette.find(colourRole);
                if (known == widget.palette.end()) {
                    widget.palette[colourRole] = colour;
                } else if (known->second.red != colour.red || known->second.green != colour.green ||
                           known->second.blue != colour.blue) {
                    widget.paletteAgrees = false;
                }
            }
        } else if (xml.isCharacters() && !xml.isWhitespace()) {
            const std::string text = xml.text().toString().toStdString();
            const std::string& element = elements.back();
            // Tested before the `open.empty()` check, so tab stops are collected even when no
            // widget is open.
            if (element == "tabstop") {
                form.tabStops.push_back(text);
            } else if (open.empty()) {
                continue;
            } else if (inItem && element == "string") {
                current().items.push_back(text);
            } else if (element == "red" || element == "green" || element == "blue") {
                (element == "red"     ? colour.red
                 : element == "green" ? colour.green
                                      : colour.blue) = std::stoi(text);
            } else if (property == "geometry") {
                form::Rect& rect = current().geometry;
                (element == "x"       ? rect.x
                 : element == "y"     ? rect.y
                 : element == "width" ? rect.width
                                      : rect.height) = std::stoi(text);
            } else if (!property.empty()) {
                current().properties[property] = text;
            }
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return form;
}

class DesignerFormTest : public testing::Test {
protected:
    // Read afresh for each test from the path the `LEDSIGN_DESIGNER_FORM` macro names.
    const DesignerForm m_form = ReadDesignerForm(LEDSIGN_DESIGNER_FORM);
};

TEST_F(DesignerFormTest, HoldsTheWindowItself) {
    // The dialog's size adds a border on each side of the client area: width is client width plus
    // twice the border.
    EXPECT_EQ(m_form.dialog.geometry.width, form::kClientWidth + 2 * form::kBorderWidth);
    EXPECT_EQ(m_form.dialog.geometry.height, form::kClientHeight + 2 * form::kBorderWidth);
    EXPECT_EQ(m_form.dialog.properties.at("windowTitle"), "Plenvo LED Editor");
    EXPECT_TRUE(m_form.dialog.paletteAgrees);
    // `at` throws if the dialog has no Window role, and gtest reports the exception as a failure.
    EXPECT_TRUE(m_form.dialog.palette.at("Window") == form::kWindowColour);
}

// Every control of the table, and nothing else: its kind, its place (the dialog's coordinates
// include the border; the bar's are the panel's), shown, its caption and its look.
TEST_F(DesignerFormTest, HoldsEveryControlOfTheTableAsTheTableHasIt) {
    std::set<std::string> named;
    for (const form::Control& control : form::kControls) {
        const std::string name(control.name);
        SCOPED_TRACE(name);
        // `named` catches a name listed twice in the table. It also feeds the reverse check at the
        // end.
        EXPECT_TRUE(named.insert(name).second) << "in the table twice";
        const auto found = m_form.widgets.find(name);
        // `ASSERT` ends the whole test here, so controls after the first missing one go unchecked.
        ASSERT_NE(found, m_form.widgets.end()) << "not in the Designer form";
        const DesignedWidget& widget = found->second;
        const form::Kind kind = form::KindOf(control.role);
        EXPECT_EQ(widget.className, QtClassOf(kind));

        // Only top-level controls are shifted by the border. With a border of 4, a table x of 10
        // becomes 14 in the form, while a control inside `Panel5` keeps 10.
        const int border = widget.parent.empty() ? form::kBorderWidth : 0;
        EXPECT_EQ(widget.geometry.x, control.place.x + border);
        EXPECT_EQ(widget.geometry.y, control.place.y + border);
        EXPECT_EQ(widget.geometry.width, control.place.width);
        EXPECT_EQ(widget.geometry.height, control.place.height);
        EXPECT_EQ(widget.parent, kind == form::Kind::ProgressBar ? "Panel5" : "");
        // A shown widget carries no `visible` property, so any such entry would be a `visible` set
        // to false.
        EXPECT_FALSE(widget.properties.contains("visible")) << "every control is shown";

        // The caption is computed for every control but compared only for labels and buttons.
        const std::string caption = form::CaptionOf(control.role, control.slot);
        if (kind == form::Kind::Label || kind == form::Kind::Button) {
            EXPECT_EQ(widget.properties.at("text"), caption);
        }
        if (kind == form::Kind::Slider) {
            EXPECT_EQ(widget.properties.at("minimum"), "1");
            EXPECT_EQ(widget.properties.at("maximum"), "9");
            EXPECT_EQ(widget.properties.at("value"), "1");
        }
        if (kind == form::Kind::Label) {
            EXPECT_TRUE(widget.paletteAgrees);
            // Value labels fill their own background and colour. Caption labels must have no
            // Window role, so they take the dialog's.
            const bool value = form::LookOf(control.role) == form::Look::Value;
            EXPECT_TRUE(widget.palette.at("WindowText") ==
                        (value ? form::kValueColour : form::kCaptionColour));
            if (value) {
                EXPECT_TRUE(widget.palette.at("Window") == form::kValueBackground);
                EXPECT_EQ(widget.properties.at("autoFillBackground"), "true");
            } else {
                EXPECT_FALSE(widget.palette.contains("Window"));
            }
        }
    }
    // The reverse check: a widget only the form has fails here. The dialog is kept out of
    // `widgets`, so it needs no table entry.
    for (const auto& [name, widget] : m_form.widgets) {
        EXPECT_TRUE(named.contains(name)) << name << " of the Designer form is not in the table";
    }
}

TEST_F(DesignerFormTest, PortChooserOffersThePortsOfTheTable) {
    // `FindControl` is dereferenced without a check, so the table must hold a port chooser.
    const std::string chooser(form::FindControl(form::Role::PortChooser)->name);
    const std::vector<std::string> expected(form::kPortNames.begin(), form::kPortNames.end());
    EXPECT_EQ(m_form.widgets.at(chooser).items, expected);
}

// Lists, editors, sliders and buttons take focus, in the table's order. All other kinds are left
// out. The form's `<tabstop>` sequence must match that list exactly.
TEST_F(DesignerFormTest, KeyboardOrderIsTheTables) {
    std::vector<std::string> focusable;
    for (const form::Control& control : form::kControls) {
        switch (form::KindOf(control.role)) {
        case form::Kind::List:
        case form::Kind::Editor:
        case form::Kind::Slider:
        case form::Kind::Button:
            focusable.emplace_back(control.name);
            break;
        default:
            break;
        }
    }
    EXPECT_EQ(m_form.tabStops, focusable);
}

} // namespace
} // namespace ledsign::window_test
