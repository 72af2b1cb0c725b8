#pragma once

// What the render interface's GPU tests and benchmark share: a target like the swap chain's
// image, and the toolkit's recorded calls replayed through the interface.

#include <map>

#include "plixoui/rml_render_interface_vaelo.h"
#include "ui_toolkit/testing/recording_render_interface.h"

namespace plixoui_test {

// B8G8R8A8, one sample, a render target: what the present step hands the UI.
inline Vaelo::RenderTextureDesc ui_target_desc(std::uint32_t width, std::uint32_t height) {
    Vaelo::RenderTextureDesc desc;
    desc.dimension = Vaelo::RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.format = Vaelo::RenderFormat::B8G8R8A8_UNORM;
    desc.flags = Vaelo::RenderTextureFlag::RENDER_TARGET;
    return desc;
}

// Recorded handles mapped to the interface's; 0 (untextured) maps to itself.
using HandleMap = std::map<Rml::TextureHandle, Rml::TextureHandle>;

// Generates in `ui` every recorded texture not yet in `handles`; false when one fails.
inline bool upload_recorded_textures(plixoui::RmlRenderInterface_Vaelo_impl& ui,
                                     const ui_toolkit_testing::RecordingRenderInterface& recording,
                                     HandleMap& handles) {
    handles.try_emplace(0, 0);
    for (const auto& [handle, texture] : recording.textures) {
        if (handles.contains(handle))
            continue;
        Rml::TextureHandle ui_handle = 0;
        if (!ui.GenerateTexture(ui_handle, texture.pixels.data(), texture.size))
            return false;
        handles[handle] = ui_handle;
    }
    return true;
}

// The recorded draws with their scissor state, inside a frame of `ui`.
inline void replay_draws(plixoui::RmlRenderInterface_Vaelo_impl& ui,
                         std::vector<ui_toolkit_testing::RecordedDraw>& draws, const HandleMap& handles) {
    for (ui_toolkit_testing::RecordedDraw& draw : draws) {
        ui.EnableScissorRegion(draw.scissor.enabled);
        ui.SetScissorRegion(draw.scissor.x, draw.scissor.y, draw.scissor.width, draw.scissor.height);
        const auto mapped = handles.find(draw.texture);
        ui.RenderGeometry(draw.vertices.data(), static_cast<int>(draw.vertices.size()), draw.indices.data(),
                          static_cast<int>(draw.indices.size()), mapped == handles.end() ? 0 : mapped->second,
                          draw.translation);
    }
}

} // namespace plixoui_test
