/*
 * Each test gets a freshly started toolkit with one 1920 by 1080 context, and tests can search
 * what the library logged while it ran.
 */
#pragma once

// The toolkit started for one test, with its log captured.

#include "ui_toolkit/core.h"

#include <gtest/gtest.h>

namespace ui_toolkit_test {

class CapturingSystemInterface : public Rml::SystemInterface {
public:
    bool LogMessage(Rml::Log::Type, const Rml::String& message) override {
        messages.push_back(message);
        return true;
    }
    // Case-sensitive substring search; an empty fragment matches once anything has been logged.
    bool Logged(const Rml::String& fragment) const {
        for (const Rml::String& message : messages)
            if (message.find(fragment) != Rml::String::npos)
                return true;
        return false;
    }
    Rml::StringList messages;
};

class ToolkitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before Rml::Initialise so that start-up messages are captured too.
        Rml::SetSystemInterface(&system);
        ASSERT_TRUE(Rml::Initialise());
        context = Rml::CreateContext("main", {1920, 1080});
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        Rml::Shutdown();
        // Detached only after Shutdown, which may still log through `system`.
        Rml::SetSystemInterface(nullptr);
    }

    CapturingSystemInterface system;
    Rml::Context* context = nullptr;
};

} // namespace ui_toolkit_test
