/*
 * Turns an element's laid-out box into triangles, grouped into batches by texture and placed in
 * the element's own coordinates. GenerateGeometry empties the cached batches and fills them again:
 * glyph quads for a text element; background, borders, image and scroll bars for the others.
 * GeometryBuilder finds or adds the batch for each piece, and BoxGeometry traces the rounded
 * contours that borders and background share. Layout must have filled the box first, because
 * sizes, edges, glyphs and fragments are read from it as they are.
 */
#include "element_geometry.h"

#include "layout_engine.h"
#include "text_shaping.h"
#include "ui_toolkit/context.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Rml::Detail {
namespace {

using Access = ElementAccess;

// Holds only a reference to the batch list, so the list must outlive the builder.
class GeometryBuilder {
public:
    explicit GeometryBuilder(std::vector<GeometryBatch>& batches) : batches_(batches) {}

    // Finds the batch with the same texture, face and page, or adds one at the end. The returned
    // reference points into a vector: a later call that adds a batch may move the storage, so
    // fetch the batch again after asking for another.
    GeometryBatch& Batch(GeometryBatch::Texture texture, FaceSize* face = nullptr, int page = 0) {
        for (GeometryBatch& batch : batches_)
            if (batch.texture == texture && batch.face == face && batch.page == page)
                return batch;
        GeometryBatch& batch = batches_.emplace_back();
        batch.texture = texture;
        batch.face = face;
        batch.page = page;
        return batch;
    }

    static void Quad(GeometryBatch& batch, Vector2f a, Vector2f b, Vector2f c, Vector2f d, Colourb colour,
                     Vector2f uv_a = {}, Vector2f uv_b = {}, Vector2f uv_c = {}, Vector2f uv_d = {}) {
        // Indices count from the start of the batch, so each quad is shifted by the vertices
        // already there: the first quad uses 0 1 2 0 2 3, the second 4 5 6 4 6 7.
        int base = static_cast<int>(batch.vertices.size());
        batch.vertices.push_back({a, colour, uv_a});
        batch.vertices.push_back({b, colour, uv_b});
        batch.vertices.push_back({c, colour, uv_c});
        batch.vertices.push_back({d, colour, uv_d});
        for (int index : {0, 1, 2, 0, 2, 3})
            batch.indices.push_back(base + index);
    }

    static void Rect(GeometryBatch& batch, Vector2f position, Vector2f size, Colourb colour, Vector2f uv0 = {},
                     Vector2f uv1 = {}) {
        Vector2f far = position + size;
        Quad(batch, position, {far.x, position.y}, far, {position.x, far.y}, colour, uv0, {uv1.x, uv0.y}, uv1,
             {uv0.x, uv1.y});
    }

private:
    std::vector<GeometryBatch>& batches_;
};

// A value that is not a colour counts as fully transparent, which the alpha tests of the callers
// then skip.
Colourb ColourOf(Element& element, PropertyId id) {
    const Property* property = element.GetProperty(id);
    return property->unit == Unit::COLOUR ? property->Get<Colourb>() : Colourb(0, 0, 0, 0);
}

// Resolves a corner radius to pixels. A percentage refers to the shorter side of the box, so 50%
// on a 200 by 40 box gives 20 and the corners stay circular.
float RadiusOf(Element& element, PropertyId id, Vector2f size, float dp_ratio) {
    const Property* property = element.GetProperty(id);
    float value = SaneLength(property->Get<float>());
    switch (property->unit) {
    case Unit::PERCENT:
        return std::min(size.x, size.y) * value / 100.0f;
    case Unit::DP:
        return value * dp_ratio;
    case Unit::KEYWORD:
        return 0.0f;
    default:
        return value;
    }
}

int CornerSegments(float radius) {
    if (radius <= 0.0f)
        return 0;
    // The count grows with the square root of the radius: 16 gives 8 segments, 100 gives 20. The
    // lower bound of 2 lets each of the two sides meeting at a corner colour its own half.
    return std::clamp(static_cast<int>(std::ceil(std::sqrt(radius) * 2.0f)), 2, 24);
}

// A box with rounded corners and per-side borders: the border as quads between the outer
// contour and the padding edge, each in its side's colour (corners split in the middle), and the
// background filling the padding edge.
void BoxGeometry(GeometryBuilder& builder, Vector2f position, Vector2f size, const Edges& border,
                 const float (&radii)[4], const Colourb (&colours)[4], Colourb background) {
    if (size.x <= 0.0f || size.y <= 0.0f)
        return;
    // Corners in clockwise order from the top left; each corner's arc runs between two sides.
    float r[4] = {radii[0], radii[1], radii[2], radii[3]};
    // One common factor shrinks all four radii until neighbours fit on the side they share, which
    // keeps their proportions. On a side of 100, radii of 80 and 40 sum to 120, so everything is
    // scaled by 100/120 to about 66.7 and 33.3.
    float scale = 1.0f;
    auto fit = [&](float length, float a, float b) {
        if (a + b > length && a + b > 0.0f)
            scale = std::min(scale, length / (a + b));
    };
    fit(size.x, r[0], r[1]);
    fit(size.y, r[1], r[2]);
    fit(size.x, r[2], r[3]);
    fit(size.y, r[3], r[0]);
    for (float& radius : r)
        radius = std::max(0.0f, radius * scale);

    // Angles are in degrees and, with y pointing down, grow clockwise: 180 is the left end of an
    // arc, 270 the top. An arc therefore starts on its `before` side and ends on its `after` side.
    // The zeros in the table are filled in by the loop that follows it.
    struct Corner {
        Vector2f outer_centre, inner_centre;
        float rx, ry, irx, iry;
        float start_angle;
        int segments;
        int before, after; // sides the arc's two halves belong to
    };
    const Vector2f far = position + size;
    const float bl = border[kLeft], bt = border[kTop], br = border[kRight], bb = border[kBottom];
    Corner corners[4] = {
        {{position.x + r[0], position.y + r[0]}, {}, r[0], r[0], 0, 0, 180.0f, 0, kLeft, kTop},
        {{far.x - r[1], position.y + r[1]}, {}, r[1], r[1], 0, 0, 270.0f, 0, kTop, kRight},
        {{far.x - r[2], far.y - r[2]}, {}, r[2], r[2], 0, 0, 0.0f, 0, kRight, kBottom},
        {{position.x + r[3], far.y - r[3]}, {}, r[3], r[3], 0, 0, 90.0f, 0, kBottom, kLeft},
    };
    const float horizontal_border[4] = {bl, br, br, bl};
    const float vertical_border[4] = {bt, bt, bb, bb};
    const float sign_x[4] = {1, -1, -1, 1}, sign_y[4] = {1, 1, -1, -1};
    for (int i = 0; i < 4; ++i) {
        Corner& c = corners[i];
        // The inner radius is the outer one less the border, per axis, so unequal borders give an
        // elliptical arc: radius 10 with a left border of 4 and a top border of 2 gives 6 by 8. A
        // border wider than the radius leaves 0, and the padding edge gets a square corner there.
        c.irx = std::max(0.0f, c.rx - horizontal_border[i]);
        c.iry = std::max(0.0f, c.ry - vertical_border[i]);
        Vector2f corner_point(i == 0 || i == 3 ? position.x : far.x, i < 2 ? position.y : far.y);
        c.inner_centre = {corner_point.x + sign_x[i] * (horizontal_border[i] + c.irx),
                          corner_point.y + sign_y[i] * (vertical_border[i] + c.iry)};
        c.segments = CornerSegments(r[i]);
    }
    // Both contours receive a point in each step, so the same index k names matching outer and
    // inner points. The border quads depend on this pairing.
    std::vector<Vector2f> outer, inner;
    std::vector<int> side_of_segment; // side of the segment from point k to point k + 1
    for (int i = 0; i < 4; ++i) {
        const Corner& c = corners[i];
        // A corner of n segments adds n + 1 points; a square one adds a single point. In that case
        // both radii are 0, so the 0.5 does not affect the point and only avoids a division by
        // zero.
        for (int k = 0; k <= c.segments; ++k) {
            float t = c.segments == 0 ? 0.5f : static_cast<float>(k) / static_cast<float>(c.segments);
            float angle = (c.start_angle + 90.0f * t) * std::numbers::pi_v<float> / 180.0f;
            float cos = std::cos(angle), sin = std::sin(angle);
            outer.push_back({c.outer_centre.x + cos * c.rx, c.outer_centre.y + sin * c.ry});
            inner.push_back({c.inner_centre.x + cos * c.irx, c.inner_centre.y + sin * c.iry});
            // With 5 segments, k = 0, 1 and 2 take the colour of the side before the corner, 3 and
            // 4 that of the side after it.
            if (k < c.segments)
                side_of_segment.push_back(k * 2 < c.segments ? c.before : c.after);
        }
        side_of_segment.push_back(c.after); // the straight side to the next corner
    }
    const std::size_t count = outer.size();
    if (background.alpha > 0 && count >= 3) {
        GeometryBatch& batch = builder.Batch(GeometryBatch::Texture::None);
        int base = static_cast<int>(batch.vertices.size());
        for (const Vector2f& point : inner)
            batch.vertices.push_back({point, background, {}});
        // A fan around the first inner point: n points give n - 2 triangles, so a box with four
        // square corners needs two.
        for (std::size_t k = 1; k + 1 < count; ++k) {
            batch.indices.push_back(base);
            batch.indices.push_back(base + static_cast<int>(k));
            batch.indices.push_back(base + static_cast<int>(k) + 1);
        }
    }
    if (border.Horizontal() + border.Vertical() <= 0.0f)
        return;
    GeometryBatch& batch = builder.Batch(GeometryBatch::Texture::None);
    for (std::size_t k = 0; k < count; ++k) {
        // The modulo closes the ring, joining the last point to the first along the left side.
        std::size_t next = (k + 1) % count;
        int side = side_of_segment[k];
        if (colours[side].alpha == 0 || border[side] <= 0.0f)
            continue;
        GeometryBuilder::Quad(batch, outer[k], outer[next], inner[next], inner[k], colours[side]);
    }
}

} // namespace

void GenerateGeometry(Element& element) {
    ElementBox& box = Access::Box(element);
    box.geometry.clear();
    // Cleared before the early returns, so an element that draws nothing also counts as up to
    // date, with an empty batch list, until it is marked again.
    box.geometry_dirty = false;
    ++GetLayoutStatistics().geometry_generated;
    if (!box.displayed || element.GetProperty<int>(PropertyId::Visibility) != 0)
        return;
    GeometryBuilder builder(box.geometry);
    // An element outside a document or context uses a ratio of 1, which makes dp equal to pixels.
    const float dp_ratio = [&] {
        const ElementDocument* document = element.GetOwnerDocument();
        const Context* context = document ? document->GetContext() : nullptr;
        return context ? context->GetDensityIndependentPixelRatio() : 1.0f;
    }();

    if (element.GetTagName() == "#text") {
        Colourb colour = ColourOf(element, PropertyId::Color);
        if (colour.alpha == 0)
            return;
        for (const PlacedGlyph& placed : box.glyphs) {
            const GlyphInfo& glyph = *placed.glyph;
            if (glyph.page < 0)
                continue;
            const AtlasPage& page = placed.face->Page(glyph.page);
            float size = static_cast<float>(page.size);
            // Rounding the pen position puts the bitmap on whole pixels. The glyph's top is
            // measured upwards from the baseline while y grows downwards, hence the subtraction: a
            // baseline of 20.3 and a top of 9 place the upper edge at 11.
            Vector2f corner(std::round(placed.position.x) + static_cast<float>(glyph.bitmap_left),
                            std::round(placed.position.y) - static_cast<float>(glyph.bitmap_top));
            Vector2f extent(static_cast<float>(glyph.width), static_cast<float>(glyph.height));
            // Atlas positions become fractions of the page: x 64 on a page of 256 gives 0.25.
            Vector2f uv0(static_cast<float>(glyph.atlas_x) / size, static_cast<float>(glyph.atlas_y) / size);
            Vector2f uv1(static_cast<float>(glyph.atlas_x + glyph.width) / size,
                         static_cast<float>(glyph.atlas_y + glyph.height) / size);
            GeometryBuilder::Rect(builder.Batch(GeometryBatch::Texture::GlyphPage, placed.face, glyph.page), corner,
                                  extent, colour, uv0, uv1);
        }
        return;
    }

    using enum PropertyId;
    const Colourb colours[4] = {ColourOf(element, BorderTopColor), ColourOf(element, BorderRightColor),
                                ColourOf(element, BorderBottomColor), ColourOf(element, BorderLeftColor)};
    const Colourb background = ColourOf(element, BackgroundColor);
    // An inline element gets a complete box for each line fragment, and percentage radii are
    // worked out again from each fragment's size.
    bool inline_box = !box.fragments.empty();
    auto draw_box = [&](Vector2f position, Vector2f size) {
        const float radii[4] = {RadiusOf(element, BorderTopLeftRadius, size, dp_ratio),
                                RadiusOf(element, BorderTopRightRadius, size, dp_ratio),
                                RadiusOf(element, BorderBottomRightRadius, size, dp_ratio),
                                RadiusOf(element, BorderBottomLeftRadius, size, dp_ratio)};
        BoxGeometry(builder, position, size, box.border, radii, colours, background);
    };
    if (inline_box) {
        for (const Rectangle& fragment : box.fragments)
            draw_box(fragment.position, fragment.size);
    } else {
        draw_box({}, box.size);
    }

    if (element.GetTagName() == "img" && box.image_loaded) {
        // The whole texture is stretched over the content box, inside border and padding; a
        // content box without area adds no quad.
        Vector2f content(box.border[kLeft] + box.padding[kLeft], box.border[kTop] + box.padding[kTop]);
        Vector2f size(box.size.x - box.border.Horizontal() - box.padding.Horizontal(),
                      box.size.y - box.border.Vertical() - box.padding.Vertical());
        if (size.x > 0.0f && size.y > 0.0f)
            GeometryBuilder::Rect(builder.Batch(GeometryBatch::Texture::Image), content, size,
                                  Colourb(255, 255, 255, 255), {0.0f, 0.0f}, {1.0f, 1.0f});
    }

    // Scroll bars: a faint track and a thumb whose length and place follow the scrolled share.
    if (box.scrollbar_width > 0.0f) {
        GeometryBatch& batch = builder.Batch(GeometryBatch::Texture::None);
        Vector2f padding = box.PaddingSize();
        // The bar lies against the right inner edge of the border. Its track ends above the
        // horizontal bar, if there is one, so the two do not overlap in the corner.
        Vector2f track(box.border[kLeft] + padding.x - box.scrollbar_width, box.border[kTop]);
        float track_length = padding.y - box.scrollbar_height;
        GeometryBuilder::Rect(batch, track, {box.scrollbar_width, track_length}, Colourb(255, 255, 255, 25));
        float client = box.ClientSize().y;
        if (box.scroll_size.y > client && track_length > 0.0f) {
            // The thumb takes the visible share of the track: a track and client height of 200
            // over 800 of content give 50, leaving 150 of travel, so scrolling halfway puts it 75
            // down. It is kept at least as long as the bar is wide, so very long content still
            // shows a thumb.
            float thumb = std::max(box.scrollbar_width, track_length * client / box.scroll_size.y);
            float travel = track_length - thumb;
            // The test above guarantees content taller than the client area, so the divisor is
            // positive. The clamp keeps the thumb on the track when the scroll position is out of
            // range.
            float scrolled = element.GetScrollTop() / (box.scroll_size.y - client);
            GeometryBuilder::Rect(batch, {track.x + 2.0f, track.y + travel * std::clamp(scrolled, 0.0f, 1.0f)},
                                  {box.scrollbar_width - 4.0f, thumb}, Colourb(255, 255, 255, 102));
        }
    }
    if (box.scrollbar_height > 0.0f) {
        GeometryBatch& batch = builder.Batch(GeometryBatch::Texture::None);
        Vector2f padding = box.PaddingSize();
        GeometryBuilder::Rect(batch, {box.border[kLeft], box.border[kTop] + padding.y - box.scrollbar_height},
                              {padding.x - box.scrollbar_width, box.scrollbar_height}, Colourb(255, 255, 255, 25));
    }
}

} // namespace Rml::Detail
