/*
 * Lets an application that implements the older render interface be used wherever the toolkit
 * expects a RenderInterface. Each RenderInterfaceCompatibility creates an adapter that refers back
 * to it; the toolkit calls the adapter, which passes drawing, scissor, texture and transform calls
 * on unchanged, apart from casting away const on the geometry.
 */
#include "ui_toolkit/render_interface.h"

namespace Rml {
namespace {

// Forwards the toolkit's calls to an application's older-style interface.
class CompatibilityAdapter final : public RenderInterface {
public:
    explicit CompatibilityAdapter(RenderInterfaceCompatibility& target) : target_(target) {}
    void RenderGeometry(const Vertex* vertices, int num_vertices, const int* indices, int num_indices,
                        TextureHandle texture, const Vector2f& translation) override {
        // The older interface takes mutable pointers but only reads through them.
        target_.RenderGeometry(const_cast<Vertex*>(vertices), num_vertices, const_cast<int*>(indices), num_indices,
                               texture, translation);
    }
    void EnableScissorRegion(bool enable) override { target_.EnableScissorRegion(enable); }
    void SetScissorRegion(int x, int y, int width, int height) override {
        target_.SetScissorRegion(x, y, width, height);
    }
    bool LoadTexture(TextureHandle& handle, Vector2i& dimensions, const String& source) override {
        return target_.LoadTexture(handle, dimensions, source);
    }
    bool GenerateTexture(TextureHandle& handle, const std::uint8_t* source, const Vector2i& dimensions) override {
        return target_.GenerateTexture(handle, source, dimensions);
    }
    void ReleaseTexture(TextureHandle handle) override { target_.ReleaseTexture(handle); }
    void SetTransform(const Matrix4f* transform) override { target_.SetTransform(transform); }

private:
    // Not owned: this is the object that holds the adapter, so the reference stays valid for as
    // long as the adapter exists.
    RenderInterfaceCompatibility& target_;
};

} // namespace

// Passing *this from the constructor works because the adapter just stores the reference and calls
// nothing on it yet.
RenderInterfaceCompatibility::RenderInterfaceCompatibility()
    : adapter_(std::make_unique<CompatibilityAdapter>(*this)) {}
RenderInterfaceCompatibility::~RenderInterfaceCompatibility() = default;

// Returns 0 and ignores the geometry. The adapter forwards none of the three compiled-geometry
// calls, so they are not reached through it.
CompiledGeometryHandle RenderInterfaceCompatibility::CompileGeometry(Vertex*, int, int*, int, TextureHandle) {
    return 0;
}
void RenderInterfaceCompatibility::RenderCompiledGeometry(CompiledGeometryHandle, const Vector2f&) {}
void RenderInterfaceCompatibility::ReleaseCompiledGeometry(CompiledGeometryHandle) {}

// The pointer stays owned by this object, so callers must not delete it or keep it past this
// object's lifetime.
RenderInterface* RenderInterfaceCompatibility::GetAdaptedInterface() {
    return adapter_.get();
}

} // namespace Rml
