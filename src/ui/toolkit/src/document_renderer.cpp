// Drawing laid-out documents: paint order by stacking level, then document order; clipping by
// scissor regions; opacity of whole subtrees; each element's cached geometry at its position.

#include "element_geometry.h"
#include "layout_engine.h"
#include "paint_order.h"
#include "toolkit_internal.h"
#include "ui_toolkit/core.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace Rml::Detail {
namespace {

using Access = ElementAccess;

class DocumentPainter {
public:
    explicit DocumentPainter(RenderInterface& render) : render_(render) {}

    void Paint(ElementDocument& document) {
        for (const PaintItem& item : CollectPaintOrder(document))
            DrawItem(item);
    }

    void Finish() {
        if (scissor_enabled_)
            render_.EnableScissorRegion(false);
        scissor_enabled_ = false;
    }

private:
    void DrawItem(const PaintItem& item) {
        ElementBox& box = Access::Box(*item.element);
        if (box.geometry_dirty)
            GenerateGeometry(*item.element);
        if (box.geometry.empty())
            return;
        if (item.clip) {
            ClipRect clip = *item.clip;
            int left = static_cast<int>(std::floor(std::max(clip.left, 0.0f)));
            int top = static_cast<int>(std::floor(std::max(clip.top, 0.0f)));
            int right = static_cast<int>(std::ceil(std::max(clip.right, 0.0f)));
            int bottom = static_cast<int>(std::ceil(std::max(clip.bottom, 0.0f)));
            if (right <= left || bottom <= top)
                return; // clipped away whole
            if (!scissor_enabled_) {
                render_.EnableScissorRegion(true);
                scissor_enabled_ = true;
            }
            int region[4] = {left, top, right - left, bottom - top};
            if (!std::equal(region, region + 4, scissor_)) {
                render_.SetScissorRegion(region[0], region[1], region[2], region[3]);
                std::copy(region, region + 4, scissor_);
            }
        } else if (scissor_enabled_) {
            render_.EnableScissorRegion(false);
            scissor_enabled_ = false;
        }
        // Every box is drawn from a whole pixel: glyphs stay sharp wherever their box lands, and
        // the edges of a whole-pixel border never fall on pixel centres (a box centred by halves
        // would put them there, where one rasteriser fills the row and another the next).
        const Vector2f translation(std::round(item.position.x), std::round(item.position.y));
        for (GeometryBatch& batch : box.geometry) {
            TextureHandle texture = 0;
            if (batch.texture == GeometryBatch::Texture::GlyphPage) {
                texture = batch.face->PageTexture(batch.page);
                if (texture == 0)
                    continue;
            } else if (batch.texture == GeometryBatch::Texture::Image) {
                Vector2i dimensions;
                if (!GetSourceTexture(box.image_source, texture, dimensions))
                    continue;
            }
            const Vertex* vertices = batch.vertices.data();
            if (item.opacity < 1.0f) {
                faded_ = batch.vertices;
                for (Vertex& vertex : faded_)
                    vertex.colour.alpha =
                        static_cast<std::uint8_t>(std::lround(static_cast<float>(vertex.colour.alpha) * item.opacity));
                vertices = faded_.data();
            }
            render_.RenderGeometry(vertices, static_cast<int>(batch.vertices.size()), batch.indices.data(),
                                   static_cast<int>(batch.indices.size()), texture, translation);
        }
    }

    RenderInterface& render_;
    std::vector<Vertex> faded_;
    bool scissor_enabled_ = false;
    int scissor_[4] = {-1, -1, -1, -1};
};

} // namespace

void RenderDocuments(const std::vector<ElementDocument*>& documents) {
    RenderInterface* render = GetRenderInterface();
    if (!render)
        return;
    DocumentPainter painter(*render);
    for (ElementDocument* document : documents)
        painter.Paint(*document);
    painter.Finish();
}

} // namespace Rml::Detail
