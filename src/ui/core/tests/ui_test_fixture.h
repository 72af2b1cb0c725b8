#pragma once

// The UI as the tests need it: the toolkit started with a context "main" in the UI state, the
// error box replaced, and every UI context destroyed afterwards.

#include "plixoui/error_message.h"
#include "plixoui/ui_context.h"
#include "plixoui/ui_state.h"
#include "ui_toolkit/core.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace plixoui_test {

class CapturingSystemInterface : public Rml::SystemInterface {
public:
    bool LogMessage(Rml::Log::Type, const Rml::String& message) override {
        messages.push_back(message);
        return true;
    }
    Rml::StringList messages;
};

// The boxes shown, in order; each also goes to the error stream, where death tests read it.
inline std::vector<std::string>& shown_boxes() {
    static std::vector<std::string> boxes;
    return boxes;
}

inline void record_box(const char* text) {
    shown_boxes().push_back(text);
    std::fprintf(stderr, "%s\n", text);
}

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        plixoui::set_error_box(&record_box);
        shown_boxes().clear();
        Rml::SetSystemInterface(&system);
        ASSERT_TRUE(Rml::Initialise());
        plixoui::ui_state = std::make_unique<plixoui::UiState>();
        plixoui::ui_state->toolkit_context = Rml::CreateContext("main", {1920, 1080});
        ASSERT_NE(plixoui::ui_state->toolkit_context, nullptr);
    }

    void TearDown() override {
        plixoui::destroy_all_contexts();
        plixoui::ui_state.reset();
        Rml::Shutdown();
        Rml::SetSystemInterface(nullptr);
        plixoui::set_error_box(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(scratch(), ignored);
    }

    // A folder of this test program's own, for the files a test writes.
    static std::filesystem::path scratch() {
        return std::filesystem::temp_directory_path() / ("plixoui_test_" + std::to_string(getpid()));
    }

    static std::filesystem::path write_file(const std::string& name, const std::string& text) {
        std::filesystem::create_directories(scratch());
        const std::filesystem::path path = scratch() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    CapturingSystemInterface system;
};

} // namespace plixoui_test
