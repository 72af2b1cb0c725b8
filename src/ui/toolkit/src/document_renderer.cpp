// Drawing laid-out documents: paint order by stacking level, then document order; clipping by
// scissor regions; opacity of whole subtrees; each element's cached geometry at its position.

#include "element_geometry.h"
#include "layout_engine.h"
#include "toolkit_internal.h"
#include "ui_toolkit/core.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace Rml::Detail {
namespace {

using Access = ElementAccess;

struct ClipRect {
    float left, top, right, bottom;
    bool Empty() const { return right <= left || bottom <= top; }
    ClipRect Intersect(const ClipRect& o) const {
        return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
    }
};

struct PaintItem {
    Element* element;
    Vector2f position; // border box, in context pixels
    std::optional<ClipRect> clip;
    float opacity;
};

// One stacking level: items and nested levels in document order, the nested ones with their z.
struct StackingContext {
    struct Entry {
        int z = 0;
        int context = -1; // index of a nested context, or -1 for an item
        PaintItem item{};
    };
    std::vector<Entry> entries;
};

class DocumentPainter {
public:
    explicit DocumentPainter(RenderInterface& render) : render_(render) {}

    void Paint(ElementDocument& document) {
        contexts_.clear();
        contexts_.emplace_back();
        Collect(document, Vector2f(), std::nullopt, 1.0f, 0, 0);
        Draw(0);
    }

    void Finish() {
        if (scissor_enabled_)
            render_.EnableScissorRegion(false);
        scissor_enabled_ = false;
    }

private:
    static std::optional<int> ZIndex(Element& element) {
        const Property* z = element.GetProperty(PropertyId::ZIndex);
        if (z->unit == Unit::KEYWORD)
            return std::nullopt;
        float value = z->Get<float>();
        if (!std::isfinite(value))
            return 0;
        return static_cast<int>(std::clamp(value, -1.0e6f, 1.0e6f));
    }

    void Collect(Element& element, Vector2f parent_position, std::optional<ClipRect> clip, float opacity, int context,
                 int depth) {
        ElementBox& box = Access::Box(element);
        if (!box.displayed || depth >= kMaxLayoutDepth)
            return;
        float own = element.GetProperty(PropertyId::Opacity)->Get<float>();
        opacity *= std::isfinite(own) ? std::clamp(own, 0.0f, 1.0f) : 1.0f;
        if (opacity <= 0.0f)
            return; // nothing in a transparent subtree shows
        Vector2f position = parent_position + box.offset;
        contexts_[static_cast<std::size_t>(context)].entries.push_back({0, -1, {&element, position, clip, opacity}});

        if (box.clips) {
            Vector2f padding = box.PaddingSize();
            Vector2f corner = position + box.PaddingOrigin();
            ClipRect own_clip{corner.x, corner.y, corner.x + padding.x, corner.y + padding.y};
            clip = clip ? clip->Intersect(own_clip) : own_clip;
        }
        Vector2f children_position = position - Vector2f(0.0f, element.GetScrollTop());
        for (const ElementPtr& child : Access::Children(element)) {
            std::optional<int> z = ZIndex(*child);
            if (!z) {
                Collect(*child, children_position, clip, opacity, context, depth + 1);
                continue;
            }
            int nested = static_cast<int>(contexts_.size());
            contexts_.emplace_back();
            contexts_[static_cast<std::size_t>(context)].entries.push_back({*z, nested, {}});
            Collect(*child, children_position, clip, opacity, nested, depth + 1);
        }
    }

    void Draw(int context) {
        // Negative levels below the context's own content, positive ones above; equal levels
        // (and level 0) in document order.
        std::vector<StackingContext::Entry> entries = contexts_[static_cast<std::size_t>(context)].entries;
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            auto rank = [](const StackingContext::Entry& e) { return e.context < 0 ? 0 : e.z; };
            return rank(a) < rank(b);
        });
        for (const StackingContext::Entry& entry : entries) {
            if (entry.context >= 0)
                Draw(entry.context);
            else
                DrawItem(entry.item);
        }
    }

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
        // Glyphs sit on whole pixels, so text stays sharp wherever its box lands.
        bool text = item.element->GetTagName() == "#text";
        Vector2f translation =
            text ? Vector2f(std::round(item.position.x), std::round(item.position.y)) : item.position;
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
    std::vector<StackingContext> contexts_;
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
