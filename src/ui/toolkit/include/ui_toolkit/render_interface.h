#pragma once

// How the toolkit draws: geometry, scissoring, textures and transforms.

#include "ui_toolkit/types.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Rml {

using TextureHandle = std::uintptr_t;
using CompiledGeometryHandle = std::uintptr_t;

// One vertex: position, 8-bit colour, texture coordinate; 20 bytes, in that order.
struct Vertex {
    Vector2f position;
    Colourb colour;
    Vector2f tex_coord;
};
static_assert(sizeof(Vertex) == 20 && offsetof(Vertex, colour) == 8 && offsetof(Vertex, tex_coord) == 12);

// The interface the toolkit draws through.
class RenderInterface {
public:
    virtual ~RenderInterface() = default;
    virtual void RenderGeometry(const Vertex* vertices, int num_vertices, const int* indices, int num_indices,
                                TextureHandle texture, const Vector2f& translation) = 0;
    virtual void EnableScissorRegion(bool enable) = 0;
    virtual void SetScissorRegion(int x, int y, int width, int height) = 0;
    virtual bool LoadTexture(TextureHandle& texture_handle, Vector2i& texture_dimensions, const String& source) = 0;
    virtual bool GenerateTexture(TextureHandle& texture_handle, const std::uint8_t* source,
                                 const Vector2i& source_dimensions) = 0;
    virtual void ReleaseTexture(TextureHandle texture_handle) = 0;
    // Null restores the identity transform.
    virtual void SetTransform(const Matrix4f* transform) = 0;
};

// The older form of the render interface, which an application implements; the toolkit is given
// GetAdaptedInterface(). Compiled geometry is optional: the defaults compile nothing, so every
// draw goes through RenderGeometry.
class RenderInterfaceCompatibility {
public:
    RenderInterfaceCompatibility();
    virtual ~RenderInterfaceCompatibility();

    virtual void RenderGeometry(Vertex* vertices, int num_vertices, int* indices, int num_indices,
                                TextureHandle texture, const Vector2f& translation) = 0;
    virtual CompiledGeometryHandle CompileGeometry(Vertex* vertices, int num_vertices, int* indices, int num_indices,
                                                   TextureHandle texture);
    virtual void RenderCompiledGeometry(CompiledGeometryHandle geometry, const Vector2f& translation);
    virtual void ReleaseCompiledGeometry(CompiledGeometryHandle geometry);
    virtual void EnableScissorRegion(bool enable) = 0;
    virtual void SetScissorRegion(int x, int y, int width, int height) = 0;
    virtual bool LoadTexture(TextureHandle& texture_handle, Vector2i& texture_dimensions, const String& source) = 0;
    virtual bool GenerateTexture(TextureHandle& texture_handle, const std::uint8_t* source,
                                 const Vector2i& source_dimensions) = 0;
    virtual void ReleaseTexture(TextureHandle texture_handle) = 0;
    virtual void SetTransform(const Matrix4f* transform) = 0;

    // The adapter that forwards the toolkit's calls to this interface; lives as long as it.
    RenderInterface* GetAdaptedInterface();

private:
    std::unique_ptr<RenderInterface> adapter_;
};

} // namespace Rml
