#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "download/downloader_fakes.h"
#include "fake_view.h"
#include "form/form.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace ledsign::form_test {

using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

inline const std::string kClearItem = "Clear Message History";
inline const std::string kTitle = "Plenvo LED Editor";

// The form over a folder of its own (its history files) and the fake view, on the scripted
// line; the sign echoes every byte at once unless a test tells it otherwise.
class FormTest : public testing::Test {
protected:
    std::filesystem::path Folder() const { return m_folder.Path(); }
    std::filesystem::path HistoryFile(int slot) const {
        return Folder() / ("HistoryMsg" + std::to_string(slot) + ".ini");
    }

    // Makes the form, as a window does once its controls exist, and runs Start.
    void Start(const std::filesystem::path& folder) {
        auto link = std::make_unique<download_test::FakeLink>();
        line = link.get();
        line->open = false; // no port until the form opens one
        line->refusedPorts = m_refusedPorts;
        form = std::make_unique<form::EditorForm>(view, folder, std::move(link));
        view.form = form.get();
        form->Start();
    }
    void Start() { Start(Folder()); }

    // As the program ends: the window closes, then goes.
    void Stop() {
        view.Close();
        form->End();
        form.reset();
        line = nullptr;
    }

    test_support::TempDir m_folder;
    std::set<int> m_refusedPorts; // the ports the line refuses, from the start on
    FakeView view;
    download_test::FakeLink* line = nullptr; // the form's
    std::unique_ptr<form::EditorForm> form;
};

} // namespace ledsign::form_test