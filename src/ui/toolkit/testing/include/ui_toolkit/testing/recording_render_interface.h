#pragma once

// A render interface that records what the toolkit hands it: every draw with its vertices,
// texture and scissor state, and every texture it generates, loads or releases. Tests read the
// record; the CPU rasteriser replays it into an image.

#include "ui_toolkit/render_interface.h"

#include <cstdint>
#include <map>
#include <vector>

namespace ui_toolkit_testing {

struct ScissorState {
    bool enabled = false;
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const ScissorState&, const ScissorState&) = default;
};

struct RecordedDraw {
    std::vector<Rml::Vertex> vertices;
    std::vector<int> indices;
    Rml::TextureHandle texture = 0;
    Rml::Vector2f translation;
    ScissorState scissor;
};

struct RecordedTexture {
    Rml::Vector2i size;
    std::vector<std::uint8_t> pixels; // RGBA8, row by row
    Rml::String source;               // the name it was loaded under; empty when generated
};

class RecordingRenderInterface : public Rml::RenderInterfaceCompatibility {
public:
    // Images that LoadTexture answers by source name; other names fail.
    void AddImage(const Rml::String& source, Rml::Vector2i size, std::vector<std::uint8_t> pixels);

    void RenderGeometry(Rml::Vertex* vertices, int num_vertices, int* indices, int num_indices,
                        Rml::TextureHandle texture, const Rml::Vector2f& translation) override;
    void EnableScissorRegion(bool enable) override;
    void SetScissorRegion(int x, int y, int width, int height) override;
    bool LoadTexture(Rml::TextureHandle& texture_handle, Rml::Vector2i& texture_dimensions,
                     const Rml::String& source) override;
    bool GenerateTexture(Rml::TextureHandle& texture_handle, const std::uint8_t* source,
                         const Rml::Vector2i& source_dimensions) override;
    void ReleaseTexture(Rml::TextureHandle texture_handle) override;
    void SetTransform(const Rml::Matrix4f* transform) override;

    // Forgets the draws (textures stay, as they do on a real interface between frames).
    void ClearDraws() { draws.clear(); }

    // When false, draws are counted but their vertices are not kept (for benchmarks).
    bool keep_geometry = true;
    int draw_calls = 0;

    std::vector<RecordedDraw> draws;
    std::map<Rml::TextureHandle, RecordedTexture> textures; // live textures
    std::vector<Rml::String> loaded_sources;                // every LoadTexture name, in order
    std::vector<Rml::TextureHandle> released;
    int transforms_set = 0;

private:
    std::map<Rml::String, RecordedTexture> images_;
    ScissorState scissor_;
    Rml::TextureHandle next_handle_ = 1;
};

} // namespace ui_toolkit_testing
