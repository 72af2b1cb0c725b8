/*
 * Collects points and lines into four vertex lists for one frame and runs the picking and dragging
 * of an axis-handle gizmo. Draw calls go through listFor, which selects a list by primitive type
 * and the top of the sorting stack, while the colour and alpha stacks shape the vertex colours.
 * This state sits in one process-wide Context, apart from the previous select button state kept
 * beside it. NewFrame empties the lists and resets the stacks; EndFrame records the button and
 * drops a finished drag, so press detection relies on the pair enclosing each frame's gizmo calls.
 */
#include "im3d.h"

#include <cassert>
#include <cmath>
#include <numbers>

namespace Im3d {

namespace {

// Handles are this many pixels long and picked within this many pixels of their line.
constexpr float gizmoHandlePixels = 64.0f;
constexpr float gizmoPickPixels = 6.0f;

// Whether the select button went down this frame, by the state the previous frame ended with.
bool previousSelectDown = false;

DrawList& listFor(PrimitiveType type) {
    Context& context = GetContext();
    // The index must match the layout NewFrame sets up: with sorting on, a line goes to 2 + 1 = 3
    // and a point to 2 + 0 = 2.
    const int sortedBase = context.sortingStack.back() ? 2 : 0;
    return context.drawLists[sortedBase + (type == PrimitiveType::Points ? 0 : 1)];
}

Color currentColor(const Color& color) {
    Color result = color;
    // The alpha stack scales the colour's own alpha: 0.5 under a pushed 0.5 is stored as 0.25.
    result.a *= GetAlpha();
    return result;
}

void addLine(const Vec3& a, const Vec3& b, float width, const Color& color) {
    DrawList& list = listFor(PrimitiveType::Lines);
    list.vertices.push_back({a, width, color});
    list.vertices.push_back({b, width, color});
}

// Hashing continues from the seed, so nested scopes act like joined text: "ab" pushed and then "c"
// gives the same id as "abc" in the outer scope.
Id hash(const char* text, Id seed) {
    // FNV-1a, 32 bits.
    Id value = seed;
    for (const char* c = text; *c != '\0'; ++c) {
        value ^= static_cast<unsigned char>(*c);
        value *= 16777619u;
    }
    return value;
}

// Where on the line through `point` along the unit `axis` the ray passes nearest, as the
// distance from `point` along `axis`; false when the ray runs parallel to the line.
bool closestOnLine(const Ray& ray, const Vec3& point, const Vec3& axis, float& t) {
    const Vec3 w = ray.origin - point;
    const float b = Dot(ray.direction, axis);
    const float d = Dot(ray.direction, w);
    const float e = Dot(axis, w);
    // Both directions must be unit length, as the formula leaves out their squared lengths. For a
    // ray from (3, 5, 0) along -Y and the X axis through the origin, b = 0, d = -5 and e = 3, so t
    // = 3.
    const float denominator = 1.0f - b * b;
    if (std::fabs(denominator) < 1e-6f) {
        return false;
    }
    t = (e - b * d) / denominator;
    return std::isfinite(t);
}

} // namespace

Vec3 operator+(const Vec3& a, const Vec3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator-(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 operator*(const Vec3& a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
float Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(const Vec3& a) {
    return std::sqrt(Dot(a, a));
}
Vec3 Normalize(const Vec3& a) {
    const float length = Length(a);
    return length > 0.0f ? a * (1.0f / length) : Vec3();
}

Context& GetContext() {
    // Built on first use, so callers need no start-up order.
    static Context context;
    return context;
}

AppData& GetAppData() {
    return GetContext().appData;
}

void NewFrame() {
    Context& context = GetContext();
    context.inFrame = true;
    for (DrawList& list : context.drawLists) {
        list.vertices.clear();
    }
    // The default Context labels its lists all alike, so type and sorting are set here. Moving the
    // cleared vectors through the new values keeps their memory for the next frame.
    context.drawLists[0] = {PrimitiveType::Points, false, std::move(context.drawLists[0].vertices)};
    context.drawLists[1] = {PrimitiveType::Lines, false, std::move(context.drawLists[1].vertices)};
    context.drawLists[2] = {PrimitiveType::Points, true, std::move(context.drawLists[2].vertices)};
    context.drawLists[3] = {PrimitiveType::Lines, true, std::move(context.drawLists[3].vertices)};
    context.colorStack.assign(1, Color_White);
    context.alphaStack.assign(1, 1.0f);
    context.sortingStack.assign(1, false);
    // Must equal the Context's initial seed, or ids made before the first frame would differ from
    // later ones.
    context.idStack.assign(1, 0x811C9DC5u);
    context.hotId = 0;
}

void EndFrame() {
    Context& context = GetContext();
    if (!context.inFrame) {
        return;
    }
    context.inFrame = false;
    // Saved for the next frame's gizmos, which take held now and not held before as a press.
    previousSelectDown = context.appData.selectDown;
    if (!context.appData.selectDown) {
        // A drag ends here and not in the gizmo, so in the frame of the release the gizmo still
        // takes its dragged path, without moving.
        context.activeId = 0;
        context.activeAxis = -1;
    }
    ++context.frameCount;
}

const DrawList* GetDrawLists() {
    return GetContext().drawLists;
}

int GetDrawListCount() {
    return 4;
}

float PixelsToWorldSize(const Vec3& position, float pixels) {
    const AppData& data = GetAppData();
    const float distance = data.projOrtho ? 1.0f : Length(position - data.viewOrigin);
    return pixels / data.viewportHeight * data.projScaleY * distance;
}

bool Intersects(const Ray& ray, const Sphere& sphere) {
    const Vec3 toCentre = sphere.origin - ray.origin;
    const float radiusSquared = sphere.radius * sphere.radius;
    const float along = Dot(toCentre, ray.direction);
    // Squared distance from the centre to the ray's line, by Pythagoras; it needs a unit
    // direction. With the centre at (0, 0, -10) and a ray from (1, 0, 0) along -Z, along is 10 and
    // the result 101 - 100 = 1, a hit for radius 2.
    const float distanceSquared = Dot(toCentre, toCentre) - along * along;
    // Written as a negated comparison so that a NaN counts as a miss.
    if (!(distanceSquared <= radiusSquared)) {
        return false;
    }
    // In front of the origin, or the origin inside the sphere.
    return along >= 0.0f || Dot(toCentre, toCentre) <= radiusSquared;
}

void PushColor(const Color& color) {
    GetContext().colorStack.push_back(color);
}
void PopColor() {
    Context& context = GetContext();
    assert(context.colorStack.size() > 1 && "PopColor without PushColor");
    // The bottom entry stays even where asserts are compiled out, because the getters and setters
    // call back() without a check. The other stacks keep the same rule.
    if (context.colorStack.size() > 1) {
        context.colorStack.pop_back();
    }
}
void SetColor(const Color& color) {
    GetContext().colorStack.back() = color;
}
Color GetColor() {
    return GetContext().colorStack.back();
}
void PushAlpha(float alpha) {
    // A pushed alpha replaces the one below and is not multiplied with it: pushing 0.5 twice still
    // gives 0.5.
    GetContext().alphaStack.push_back(alpha);
}
void PopAlpha() {
    Context& context = GetContext();
    assert(context.alphaStack.size() > 1 && "PopAlpha without PushAlpha");
    if (context.alphaStack.size() > 1) {
        context.alphaStack.pop_back();
    }
}
void SetAlpha(float alpha) {
    GetContext().alphaStack.back() = alpha;
}
float GetAlpha() {
    return GetContext().alphaStack.back();
}
void PushEnableSorting(bool enable) {
    GetContext().sortingStack.push_back(enable);
}
void PopEnableSorting() {
    Context& context = GetContext();
    assert(context.sortingStack.size() > 1 && "PopEnableSorting without PushEnableSorting");
    if (context.sortingStack.size() > 1) {
        context.sortingStack.pop_back();
    }
}

Id MakeId(const char* text) {
    return hash(text, GetContext().idStack.back());
}
void PushId(const char* text) {
    PushId(MakeId(text));
}
void PushId(Id id) {
    GetContext().idStack.push_back(id);
}
void PopId() {
    Context& context = GetContext();
    assert(context.idStack.size() > 1 && "PopId without PushId");
    if (context.idStack.size() > 1) {
        context.idStack.pop_back();
    }
}

void DrawSphereFilled(const Vec3& origin, float radius, int) {
    listFor(PrimitiveType::Points).vertices.push_back({origin, radius, currentColor(GetColor())});
}

void DrawCircle(const Vec3& origin, const Vec3& normal, float radius, int detail) {
    const int segments = detail > 2 ? detail : 32;
    const Vec3 n = Normalize(normal);
    // Two unit axes spanning the circle's plane.
    const Vec3 helper = std::fabs(n.y) < 0.99f ? Vec3(0.0f, 1.0f, 0.0f) : Vec3(1.0f, 0.0f, 0.0f);
    // The helper must not be nearly parallel to n, or this cross product would shrink towards
    // zero. For a normal of +Y the helper is X, which gives u = +Z and v = +X. A zero normal
    // leaves u and v zero and collapses the circle onto its origin.
    const Vec3 u = Normalize(Cross(helper, n));
    const Vec3 v = Cross(n, u);
    const Color color = currentColor(GetColor());
    Vec3 previous = origin + u * radius;
    // Starts at 1 because previous already holds angle 0, and includes segments so that the last
    // line closes the ring. 32 segments add 64 vertices.
    for (int i = 1; i <= segments; i++) {
        const float angle = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(segments);
        const Vec3 next = origin + (u * std::cos(angle) + v * std::sin(angle)) * radius;
        // Calls addLine directly, as color already carries the stack's alpha and DrawLine would
        // apply it again.
        addLine(previous, next, 1.0f, color);
        previous = next;
    }
}

void DrawSphere(const Vec3& origin, float radius, int detail) {
    const int segments = detail > 2 ? detail : 64;
    DrawCircle(origin, Vec3(1.0f, 0.0f, 0.0f), radius, segments);
    DrawCircle(origin, Vec3(0.0f, 1.0f, 0.0f), radius, segments);
    DrawCircle(origin, Vec3(0.0f, 0.0f, 1.0f), radius, segments);
}

void DrawLine(const Vec3& a, const Vec3& b, float width, const Color& color) {
    // The colour comes from the argument, not from the colour stack; the alpha stack still
    // applies.
    addLine(a, b, width, currentColor(color));
}

// Runs in one of two modes: while this id is active it moves the translation and draws just the
// dragged handle, otherwise it looks for a hovered handle, may start a drag and draws all three.
// The id must not be 0, which stands for no active gizmo and would enter the drag path with an
// axis of -1.
bool GizmoTranslation(Id id, float translation[3], bool) {
    Context& context = GetContext();
    const AppData& data = context.appData;
    const Vec3 position(translation);
    const Vec3 axes[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    const float length = PixelsToWorldSize(position, gizmoHandlePixels);
    const float pickRadius = PixelsToWorldSize(position, gizmoPickPixels);
    bool moved = false;

    if (context.activeId == id) {
        float t = 0.0f;
        if (data.selectDown && closestOnLine(data.cursorRay, context.dragStartPosition, axes[context.activeAxis], t)) {
            // Adds the cursor's travel since the press to the starting position, so the handle
            // does not jump to the cursor and rounding does not build up. From x = 2, grabbed at
            // 0.5 with the ray now at 1.25, x becomes 2.75.
            const Vec3 next = context.dragStartPosition + axes[context.activeAxis] * (t - context.dragStartOffset);
            moved = next.x != position.x || next.y != position.y || next.z != position.z;
            translation[0] = next.x;
            translation[1] = next.y;
            translation[2] = next.z;
        }
    } else {
        // The handle nearest along the cursor ray among those it passes close enough; none
        // while another gizmo is dragged.
        int hovered = -1;
        float nearest = INFINITY;
        for (int axis = 0; axis < 3 && context.activeId == 0; axis++) {
            float t = 0.0f;
            if (!closestOnLine(data.cursorRay, position, axes[axis], t)) {
                continue;
            }
            // Limits the point to the drawn handle; past either end, the distance is measured to
            // that end.
            t = std::fmin(std::fmax(t, 0.0f), length);
            const Vec3 onHandle = position + axes[axis] * t;
            const float along = Dot(onHandle - data.cursorRay.origin, data.cursorRay.direction);
            // The handle point lies behind the cursor ray's origin.
            if (along < 0.0f) {
                continue;
            }
            const Vec3 onRay = data.cursorRay.origin + data.cursorRay.direction * along;
            if (Length(onRay - onHandle) <= pickRadius && along < nearest) {
                nearest = along;
                hovered = axis;
            }
        }
        if (hovered >= 0) {
            context.hotId = id;
            float t = 0.0f;
            // The offset is computed anew without the clamp, to match the unclamped one used while
            // dragging. Requiring a fresh press stops a button already held from grabbing a handle
            // the cursor slides over.
            if (data.selectDown && !previousSelectDown && closestOnLine(data.cursorRay, position, axes[hovered], t)) {
                context.activeId = id;
                context.activeAxis = hovered;
                context.dragStartPosition = position;
                context.dragStartOffset = t;
            }
        }
        for (int axis = 0; axis < 3; axis++) {
            const bool highlighted = axis == hovered;
            const Color color =
                highlighted ? Color(1.0f, 0.8f, 0.1f, 1.0f)
                            : Color(axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f, 1.0f);
            DrawLine(position, position + axes[axis] * length, highlighted ? 6.0f : 4.0f, color);
        }
        return false;
    }
    if (context.activeId == id) {
        const Vec3 now(translation);
        const int axis = context.activeAxis;
        DrawLine(now, now + axes[axis] * length, 6.0f, Color(1.0f, 0.8f, 0.1f, 1.0f));
    }
    return moved;
}

} // namespace Im3d
