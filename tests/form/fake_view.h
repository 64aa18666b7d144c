#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "form/form.h"

namespace ledsign::form_test {

using form::Level;

// One message the form showed, with what the window looked like at that moment.
struct ShownMessage {
    form::Message message;
    bool inputEnabled = false;
    bool idleTimerRunning = false;
    bool answeredByItself = false; // shown after StopWaitingForOperator: nobody pressed OK
};

// The window as a plain struct, without a toolkit: it keeps what the form shows, applying it
// as a window does, and plays the operator (Type, Paste, Edit, MoveSlider, Choose, ChoosePort,
// ClickDownload, Tick, Close). Slots are kept at the index of their number.
struct FakeView final : form::FormView {
    form::EditorForm* form = nullptr; // set once the form exists

    struct SlotView {
        std::string text;
        std::size_t caret = 0;
        std::size_t counter = 0;
        int counterWrites = 0;
        std::array<int, 2> levels{1, 1}; // by Level
        std::array<int, 2> levelWrites{};
        std::vector<std::string> items; // as the list shows them
        std::uint64_t generation = 0;
        int shown = -1;
    };
    std::array<SlotView, form::kSlotCount + 1> slots{};
    int port = 0;
    std::string progressCaption;
    std::vector<std::string> progressCaptions; // every caption shown, in order
    int progressMaximum = 0;
    int progressPosition = 0;
    std::vector<int> progressPositions; // the bar's position at every push, in order
    bool inputEnabled = true;
    bool idleTimerRunning = false;
    bool unattended = false;
    bool closed = false;
    int closeRequests = 0;
    int eventsProcessed = 0;
    int sleeps = 0;
    bool realSleeps = false; // the echo wait's 50 ms, for a real line
    std::vector<ShownMessage> messages;
    // The calls that tell the window's course, in order ("port 1", "history 3", "timer on",
    // "input off", "message TEXT", ...).
    std::vector<std::string> log;

    std::function<void(const form::Message&)> onMessage; // may throw, as a toolkit may
    std::function<void()> onProcessEvents;
    std::function<void()> onShowProgress; // after the progress shown has changed

    // ---- form::FormView
    void ShowText(int slot, std::string_view text, std::size_t caret) override {
        slots.at(slot).text = text;
        slots[slot].caret = caret;
    }
    void ShowCounter(int slot, std::size_t count) override {
        slots.at(slot).counter = count;
        ++slots[slot].counterWrites;
    }
    void ShowLevel(int slot, Level level, int position) override {
        slots.at(slot).levels[static_cast<std::size_t>(level)] = position;
        ++slots[slot].levelWrites[static_cast<std::size_t>(level)];
    }
    // As a window's list does: a new generation fills it anew, a longer list of the same one
    // gets its new entries at the top.
    void ShowHistory(int slot, const form::HistoryList& list) override {
        SlotView& view = slots.at(slot);
        if (list.generation != view.generation) {
            log.push_back("history " + std::to_string(slot));
            view.items.clear();
            for (const std::string& entry : list.entries) {
                view.items.push_back(form::ShownHistoryItem(entry));
            }
            view.generation = list.generation;
        } else {
            const std::size_t added = list.entries.size() - view.items.size();
            for (std::size_t i = added; i > 0; --i) {
                view.items.insert(view.items.begin(), form::ShownHistoryItem(list.entries[i - 1]));
            }
        }
        view.shown = list.shown;
    }
    void ShowPort(int shown) override {
        if (port != shown) {
            log.push_back("port " + std::to_string(shown));
        }
        port = shown;
    }
    void ShowProgress(const form::Progress& progress) override {
        if (progressCaption != progress.caption) {
            progressCaptions.emplace_back(progress.caption);
        }
        progressCaption = progress.caption;
        progressPosition = progress.position;
        progressPositions.push_back(progress.position);
        progressMaximum = progress.maximum;
        if (onShowProgress) {
            onShowProgress();
        }
    }
    void EnableInput(bool enabled) override {
        log.emplace_back(enabled ? "input on" : "input off");
        inputEnabled = enabled;
    }
    void RunIdleTimer(bool running) override {
        log.emplace_back(running ? "timer on" : "timer off");
        idleTimerRunning = running;
    }
    void ShowMessage(const form::Message& message) override {
        log.push_back("message " + message.text);
        messages.push_back({message, inputEnabled, idleTimerRunning, unattended});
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
        if (form->CloseAsked()) {
            log.emplace_back("closed");
            closed = true;
        }
    }

    // ---- The operator
    // Types `text` into a slot's editor key by key, at the caret.
    void Type(int slot, std::string_view text) {
        for (const char typed : text) {
            const std::size_t caret = slots.at(slot).caret;
            form->KeyTyped(slot, static_cast<unsigned char>(typed), {caret, caret});
        }
    }
    // Pastes `text` over the selection, the caret alone by default.
    void Paste(int slot, std::string_view text) {
        const std::size_t caret = slots.at(slot).caret;
        form->TextPasted(slot, text, {caret, caret});
    }
    // The editor control changes its text by itself (Backspace, cut, undo, a drop).
    void Edit(int slot, std::string_view text, std::size_t caret) {
        slots.at(slot).text = text;
        slots[slot].caret = caret;
        form->TextEdited(slot, text, caret);
    }
    void MoveSlider(int slot, Level level, int position) {
        form->LevelMoved(slot, level, position);
    }
    // Picks item `index` of a history list, also the one already shown.
    void Choose(int slot, int index) {
        slots.at(slot).shown = index;
        form->HistoryChosen(slot, index);
    }
    void ChoosePort(int chosen) {
        port = chosen;
        form->PortChosen(chosen);
    }
    void ClickDownload() { form->DownloadClicked(); }
    // A tick of the idle timer, when it runs.
    void Tick() {
        if (idleTimerRunning) {
            form->IdleTick();
        }
    }
    // The window's close button.
    void Close() { CloseWindow(); }

    const std::string& Text(int slot) const { return slots.at(slot).text; }
    int SpeedOf(int slot) const { return slots.at(slot).levels[0]; }
    int LuminanceOf(int slot) const { return slots.at(slot).levels[1]; }
    const std::vector<std::string>& Items(int slot) const { return slots.at(slot).items; }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const ShownMessage& shown : messages) {
            texts.push_back(shown.message.text);
        }
        return texts;
    }
};

} // namespace ledsign::form_test
