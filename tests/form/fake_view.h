#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "form/form.h"

namespace ledsign::form_test {

// One message the form showed, with what the window looked like at that moment.
struct ShownMessage {
    form::Message message;
    bool windowEnabled = false;
    bool idleTimerEnabled = false;
    bool answeredByItself = false; // shown after StopWaitingForOperator: nobody pressed OK
};

// The window as a plain struct, without a toolkit: it keeps what the form set, raises the
// form's handlers as a toolkit raises its events (a change only for a real change, never for
// a list's choice made from code), and plays the operator (Type, Paste, MoveSlider, Choose,
// ClickDownload, Tick, Close). Controls are kept at the index of their number.
struct FakeView final : form::FormView {
    form::TForm1* form = nullptr; // set once the form exists

    std::array<std::string, form::kSlotCount + 1> editors{};
    std::array<std::size_t, form::kSlotCount + 1> carets{};
    std::array<std::size_t, form::kSlotCount + 1> maxLengths{}; // 0: no limit set
    std::array<int, form::kSliderCount + 1> sliders = MakeFilled<form::kSliderCount + 1>(1);
    std::array<std::string, form::kLastLabel + 1> labels{};
    std::array<int, form::kLastLabel + 1> labelWrites{};
    std::array<int, form::kPortChooser + 1> itemIndex = MakeFilled<form::kPortChooser + 1>(-1);
    // What each history list shows, kept in step with the form's notifications.
    std::array<std::vector<std::string>, form::kSlotCount + 1> items{};
    std::string progressCaption = "Progress";
    std::vector<std::string> progressCaptions; // every caption set, in order
    int progressMaximum = 100;
    int progressPosition = 0;
    std::vector<int> progressPositions; // every position set, in order
    bool windowEnabled = true;
    bool idleTimerEnabled = false;
    bool unattended = false;
    bool closed = false;
    int closeRequests = 0;
    int eventsProcessed = 0;
    int sleeps = 0;
    bool realSleeps = false; // the echo wait's 50 ms, for a real line
    std::vector<ShownMessage> messages;
    // Every call that changes something, in order ("max 1 120", "index 9 0", "timer on", ...).
    std::vector<std::string> log;

    std::function<void(const form::Message&)> onMessage; // may throw, as a toolkit may
    std::function<void()> onProcessEvents;

    // ---- form::FormView
    std::string EditorText(int editor) const override { return editors.at(editor); }
    void SetEditorText(int editor, std::string_view text) override {
        if (editors.at(editor) == text) {
            return;
        }
        editors[editor] = text;
        carets[editor] = 0; // as a toolkit's editor puts it after its text is replaced
        form->RichEdit1Change(editor);
    }
    std::size_t EditorCaret(int editor) const override { return carets.at(editor); }
    void SetEditorCaret(int editor, std::size_t index) override {
        carets.at(editor) = std::min(index, editors[editor].size());
    }
    void SetEditorMaxLength(int editor, std::size_t length) override {
        log.push_back("max " + std::to_string(editor) + " " + std::to_string(length));
        maxLengths.at(editor) = length;
    }

    int SliderPosition(int slider) const override { return sliders.at(slider); }
    void SetSliderPosition(int slider, int position) override {
        position = std::clamp(position, 1, 9);
        if (sliders.at(slider) == position) {
            return;
        }
        sliders[slider] = position;
        (form->*form::TForm1::kTrackBarChange.at(slider - 1))();
    }

    void SetLabelCaption(int label, std::string_view caption) override {
        labels.at(label) = caption;
        ++labelWrites[label];
    }

    int ItemIndex(int list) const override { return itemIndex.at(list); }
    void SetItemIndex(int list, int index) override {
        log.push_back("index " + std::to_string(list) + " " + std::to_string(index));
        itemIndex.at(list) = index;
    }

    void HistoryItemAboutToBeInserted(int) override {}
    void HistoryItemInserted(int list) override {
        items.at(list).insert(items[list].begin(),
                              form::ShownHistoryItem(form->HistoryItems(list).front()));
    }
    void HistoryListsAboutToBeReset() override {}
    void HistoryListsReset() override {
        log.emplace_back("lists reset");
        for (int list = 1; list <= form::kSlotCount; ++list) {
            items[list].clear();
            for (const std::string& item : form->HistoryItems(list)) {
                items[list].push_back(form::ShownHistoryItem(item));
            }
            itemIndex[list] = -1;
        }
    }

    void SetProgressCaption(std::string_view caption) override {
        progressCaption = caption;
        progressCaptions.emplace_back(caption);
    }
    void SetProgressMaximum(int maximum) override { progressMaximum = maximum; }
    void SetProgressPosition(int position) override {
        progressPosition = position;
        progressPositions.push_back(position);
    }

    void SetWindowEnabled(bool enabled) override {
        log.emplace_back(enabled ? "window on" : "window off");
        windowEnabled = enabled;
    }
    void SetIdleTimerEnabled(bool enabled) override {
        log.emplace_back(enabled ? "timer on" : "timer off");
        idleTimerEnabled = enabled;
    }
    void ShowMessage(const form::Message& message) override {
        log.push_back("message " + message.text);
        messages.push_back({message, windowEnabled, idleTimerEnabled, unattended});
        if (onMessage) {
            onMessage(message);
        }
    }
    void StopWaitingForOperator() override {
        log.emplace_back("unattended");
        unattended = true;
    }
    void ProcessEvents() override {
        ++eventsProcessed;
        if (onProcessEvents) {
            onProcessEvents();
        }
    }
    void SleepStallPeriod() override {
        ++sleeps;
        if (realSleeps) {
            std::this_thread::sleep_for(std::chrono::milliseconds(download::kStallSleepMs));
        }
    }
    void CloseWindow() override {
        ++closeRequests;
        if (form->FormClose()) {
            log.emplace_back("closed");
            closed = true;
        }
    }

    // ---- The operator
    // Types `text` into an editor key by key; each key passes the form's key filter, and a
    // full editor takes no more.
    void Type(int editor, std::string_view text) {
        for (const char typed : text) {
            char key = typed;
            form->RichEdit1KeyPress(editor, key);
            if (key == 0 ||
                (maxLengths[editor] != 0 && editors[editor].size() >= maxLengths[editor])) {
                continue;
            }
            editors[editor].insert(carets[editor]++, 1, key);
            form->RichEdit1Change(editor);
        }
    }
    // Pastes `text` at the caret, as much as the form lets in.
    void Paste(int editor, std::string_view text) {
        const std::size_t room =
            maxLengths[editor] - std::min(maxLengths[editor], editors[editor].size());
        const std::string accepted = form->RichEdit1Paste(editor, text, room);
        if (accepted.empty()) {
            return;
        }
        editors[editor].insert(carets[editor], accepted);
        carets[editor] += accepted.size();
        form->RichEdit1Change(editor);
    }
    void MoveSlider(int slider, int position) { SetSliderPosition(slider, position); }
    // Picks item `index` of a list, also the one already shown.
    void Choose(int list, int index) {
        itemIndex.at(list) = index;
        (form->*form::TForm1::kComboBoxChange.at(list - 1))();
    }
    void ClickDownload() { form->Button1Click(); }
    // A tick of Timer1, when it runs.
    void Tick() {
        if (idleTimerEnabled) {
            form->Timer1Timer();
        }
    }
    // The window's close button.
    void Close() { CloseWindow(); }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const ShownMessage& shown : messages) {
            texts.push_back(shown.message.text);
        }
        return texts;
    }

private:
    template <std::size_t N> static std::array<int, N> MakeFilled(int value) {
        std::array<int, N> values{};
        values.fill(value);
        return values;
    }
};

} // namespace ledsign::form_test