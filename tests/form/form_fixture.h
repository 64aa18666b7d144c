#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "fake_view.h"
#include "form/form.h"
#include "link/downloader_fakes.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace formtest {

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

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

    // Makes the form, as a window does once its controls exist, and runs FormCreate.
    void Start(const std::filesystem::path& folder) {
        auto link = std::make_unique<downloader_fakes::FakeLink>();
        line = link.get();
        line->open = false; // no port until the form opens one
        line->refusedPorts = m_refusedPorts;
        form = std::make_unique<form::TForm1>(view, folder, std::move(link));
        view.form = form.get();
        form->FormCreate();
    }
    void Start() { Start(Folder()); }

    // As the program ends: the window closes, then goes.
    void Stop() {
        view.Close();
        form->FormDestroy();
        form.reset();
        line = nullptr;
    }

    testsupport::TempDir m_folder;
    std::set<int> m_refusedPorts; // the ports the line refuses, from the start on
    FakeView view;
    downloader_fakes::FakeLink* line = nullptr; // the form's
    std::unique_ptr<form::TForm1> form;
};

} // namespace formtest
