/*
 * Stands in for a renderer by keeping what it is given. Scissor calls change a current state that
 * each kept draw copies, and texture calls fill or empty a map of live textures under handles
 * counted up from 1, so 0 stays free to mean no texture.
 */
#include "ui_toolkit/testing/recording_render_interface.h"

namespace ui_toolkit_testing {

void RecordingRenderInterface::AddImage(const Rml::String& source, Rml::Vector2i size,
                                        std::vector<std::uint8_t> pixels) {
    images_[source] = {size, std::move(pixels), source};
}

void RecordingRenderInterface::RenderGeometry(Rml::Vertex* vertices, int num_vertices, int* indices, int num_indices,
                                              Rml::TextureHandle texture, const Rml::Vector2f& translation) {
    // Counted before the early return, so the total is right even when geometry is not kept.
    ++draw_calls;
    if (!keep_geometry)
        return;
    RecordedDraw& draw = draws.emplace_back();
    // Copied, so the record does not depend on the caller's arrays afterwards.
    draw.vertices.assign(vertices, vertices + num_vertices);
    draw.indices.assign(indices, indices + num_indices);
    draw.texture = texture;
    draw.translation = translation;
    // A disabled scissor is stored as all zeros, so a leftover rectangle cannot make two unclipped
    // draws compare as different.
    draw.scissor = scissor_.enabled ? scissor_ : ScissorState();
}

void RecordingRenderInterface::EnableScissorRegion(bool enable) {
    scissor_.enabled = enable;
}

void RecordingRenderInterface::SetScissorRegion(int x, int y, int width, int height) {
    scissor_.x = x;
    scissor_.y = y;
    scissor_.width = width;
    scissor_.height = height;
}

bool RecordingRenderInterface::LoadTexture(Rml::TextureHandle& texture_handle, Rml::Vector2i& texture_dimensions,
                                           const Rml::String& source) {
    // Logged before the lookup, so names that fail are listed too.
    loaded_sources.push_back(source);
    auto found = images_.find(source);
    if (found == images_.end())
        return false;
    texture_handle = next_handle_++;
    texture_dimensions = found->second.size;
    // A copy, so the same image can be loaded again under another handle.
    textures[texture_handle] = found->second;
    return true;
}

bool RecordingRenderInterface::GenerateTexture(Rml::TextureHandle& texture_handle, const std::uint8_t* source,
                                               const Rml::Vector2i& source_dimensions) {
    if (source_dimensions.x <= 0 || source_dimensions.y <= 0)
        return false;
    texture_handle = next_handle_++;
    RecordedTexture& texture = textures[texture_handle];
    texture.size = source_dimensions;
    // The source must hold width × height × 4 bytes.
    texture.pixels.assign(source, source + static_cast<std::size_t>(source_dimensions.x) * source_dimensions.y * 4);
    return true;
}

void RecordingRenderInterface::ReleaseTexture(Rml::TextureHandle texture_handle) {
    // Unknown handles are logged as well; erasing them changes nothing.
    released.push_back(texture_handle);
    textures.erase(texture_handle);
}

void RecordingRenderInterface::SetTransform(const Rml::Matrix4f*) {
    // Only the call is counted; the matrix is not kept with the draws.
    ++transforms_set;
}

} // namespace ui_toolkit_testing
