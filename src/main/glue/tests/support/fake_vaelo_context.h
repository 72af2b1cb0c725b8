#pragma once

// A renderer context whose application is a recording fake, for the tests of the renderer
// context and of the texture-pack drain.

#include <memory>
#include <utility>

#include "glue/vaelo_context.h"
#include "vaelo/testing/fake_renderer.h"

namespace glue::testing {

struct FakeVaeloContext {
    Vaelo::testing::CallLog log;
    Vaelo::testing::FakeApplication* app = nullptr;
    std::unique_ptr<VaeloContext> context;

    // Builds the context from the current graphics settings; `setup` says what the fake
    // application's set-up does. The fake is destroyed with the context when set-up fails.
    explicit FakeVaeloContext(Vaelo::testing::FakeSetup setup = {}, std::uint8_t* rdram = nullptr,
                              thalvix::WindowHandle window = {}, bool developer_mode = false,
                              TexturePackModRegistry* mods = nullptr) {
        VaeloContextServices services;
        services.texture_pack_mods = mods;
        services.make_application = [this, setup = std::move(setup)](const Vaelo::ApplicationCore& core,
                                                                     const Vaelo::ApplicationConfiguration& identity) {
            auto made = std::make_unique<Vaelo::testing::FakeApplication>(core, identity, log, setup);
            app = made.get();
            return made;
        };
        context = std::make_unique<VaeloContext>(rdram, window, developer_mode, std::move(services));
    }
};

} // namespace glue::testing
