#pragma once

// Set-up and end of the renderer application over the recording mock of the render interface:
// components that hand the application a mock interface (Vulkan only, as on this platform), a
// recording interpreter and a fixed thread count, and keep the mock's log past the interface's
// destruction so that a test can read the order in which everything went.

#include <SDL.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/thread_sampler.h"
#include "vaelo/application.h"
#include "vaelo/testing/call_log.h"
#include "vaelo/testing/forwarding_render_device.h"
#include "vaelo/testing/mock_render_device.h"

namespace Vaelo::testing {

// Names of the process's threads that belong to the renderer ("Vaelo ...").
inline std::vector<std::string> rendererThreads() {
    std::vector<std::string> names;
    for (std::string& name : platform::thread_names()) {
        if (name.rfind("Vaelo", 0) == 0) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

struct RecordingBackEnd {
    bool librariesLoad = true;
    bool deviceAvailable = true;
    MockDeviceSettings deviceSettings;
    std::uint32_t hardwareThreads = 4;
    // What Automatic stands for; unset: the program's own choice.
    std::optional<UserConfiguration::GraphicsAPI> automaticAPI;
    // The components' own calls, then the mock's whole log once its interface is gone.
    CallLog log;
    // The mock's log while its interface lives; null before and after.
    CallLog* mockLog = nullptr;
    // Renderer threads still running when the device was destroyed.
    std::vector<std::string> threadsAtDeviceDestruction;
    bool deviceDestroyed = false;
};

class RecordingInterpreter : public Interpreter {
public:
    explicit RecordingInterpreter(RecordingBackEnd& backEnd) : backEnd_(backEnd) {}
    void processDisplayLists(std::uint32_t address, DisplayList* list) override {
        backEnd_.log.add("processDisplayLists " + std::to_string(address) + " " +
                         std::to_string(reinterpret_cast<std::uintptr_t>(list)));
    }
    void processRDPLists(std::uint32_t address, DisplayList* begin, DisplayList* end) override {
        backEnd_.log.add("processRDPLists " + std::to_string(address) + " " +
                         std::to_string(reinterpret_cast<std::uintptr_t>(begin)) + " " +
                         std::to_string(reinterpret_cast<std::uintptr_t>(end)));
    }

private:
    RecordingBackEnd& backEnd_;
};

class RecordingDevice final : public ForwardingRenderDevice {
public:
    RecordingDevice(std::unique_ptr<RenderDevice> device, RecordingBackEnd& backEnd)
        : ForwardingRenderDevice(*device), inner_(std::move(device)), backEnd_(backEnd) {}
    ~RecordingDevice() override {
        backEnd_.threadsAtDeviceDestruction = rendererThreads();
        backEnd_.deviceDestroyed = true;
    }

private:
    std::unique_ptr<RenderDevice> inner_;
    RecordingBackEnd& backEnd_;
};

class RecordingInterface final : public RenderInterface {
public:
    explicit RecordingInterface(RecordingBackEnd& backEnd)
        : mock_(std::make_unique<MockRenderInterface>()), backEnd_(backEnd) {
        mock_->deviceAvailable = backEnd.deviceAvailable;
        mock_->deviceSettings = backEnd.deviceSettings;
        backEnd_.mockLog = &mock_->log();
    }
    ~RecordingInterface() override {
        backEnd_.mockLog = nullptr;
        std::vector<std::string> calls = mock_->log().calls;
        mock_.reset();
        for (std::string& call : calls) {
            backEnd_.log.add(std::move(call));
        }
        backEnd_.log.add("interface destroyed");
    }
    std::unique_ptr<RenderDevice> createDevice() override {
        std::unique_ptr<RenderDevice> device = mock_->createDevice();
        if (device == nullptr) {
            return nullptr;
        }
        return std::make_unique<RecordingDevice>(std::move(device), backEnd_);
    }
    const RenderInterfaceCapabilities& getCapabilities() const override { return mock_->getCapabilities(); }

private:
    std::unique_ptr<MockRenderInterface> mock_;
    RecordingBackEnd& backEnd_;
};

class RecordingComponents final : public ApplicationComponents {
public:
    explicit RecordingComponents(RecordingBackEnd& backEnd) : backEnd_(backEnd) {}
    bool loadDynamicLibraries() override {
        backEnd_.log.add("loadDynamicLibraries");
        return backEnd_.librariesLoad;
    }
    std::unique_ptr<RenderInterface> createRenderInterface(UserConfiguration::GraphicsAPI api) override {
        const bool vulkan = api == UserConfiguration::GraphicsAPI::Vulkan;
        backEnd_.log.add(std::string("createRenderInterface ") + (vulkan ? "Vulkan" : "D3D12"));
        // Direct3D 12 does not exist here.
        return vulkan ? std::make_unique<RecordingInterface>(backEnd_) : nullptr;
    }
    UserConfiguration::GraphicsAPI automaticGraphicsAPI() override {
        return backEnd_.automaticAPI.value_or(ApplicationComponents::automaticGraphicsAPI());
    }
    std::uint32_t hardwareThreads() override { return backEnd_.hardwareThreads; }
    std::unique_ptr<Interpreter> createInterpreter() override {
        return std::make_unique<RecordingInterpreter>(backEnd_);
    }

private:
    RecordingBackEnd& backEnd_;
};

} // namespace Vaelo::testing
