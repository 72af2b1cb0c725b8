#pragma once

// Immediate-mode 3D primitives and a translation gizmo for the inspector's windows. Each frame
// the host sets the view data (camera, cursor ray, viewport) before anything is drawn, windows
// then add primitives and gizmos between NewFrame and EndFrame, and the host draws what was
// collected (GetDrawLists) before the frame ends. The kit draws nothing itself.
//
// Conventions: positions are world units; a colour is red, green, blue, alpha in 0 to 1; point
// vertices carry a world-space radius in `size`, line vertices a width in pixels.

#include <cstdint>
#include <vector>

namespace Im3d {

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr Vec3() = default;
    constexpr Vec3(float x, float y, float z) : x(x), y(y), z(z) {}
    explicit Vec3(const float* values) : x(values[0]), y(values[1]), z(values[2]) {}
};

Vec3 operator+(const Vec3& a, const Vec3& b);
Vec3 operator-(const Vec3& a, const Vec3& b);
Vec3 operator*(const Vec3& a, float s);
float Dot(const Vec3& a, const Vec3& b);
Vec3 Cross(const Vec3& a, const Vec3& b);
float Length(const Vec3& a);
// `a` divided by its length; a zero vector stays zero.
Vec3 Normalize(const Vec3& a);

struct Color {
    float r = 1.0f;
    float g = 1.0f;
    float b = 1.0f;
    float a = 1.0f;

    constexpr Color() = default;
    constexpr Color(float r, float g, float b, float a = 1.0f) : r(r), g(g), b(b), a(a) {}
    bool operator==(const Color&) const = default;
};

inline constexpr Color Color_White{1.0f, 1.0f, 1.0f, 1.0f};
inline constexpr Color Color_Red{1.0f, 0.0f, 0.0f, 1.0f};
inline constexpr Color Color_Green{0.0f, 1.0f, 0.0f, 1.0f};
inline constexpr Color Color_Blue{0.0f, 0.0f, 1.0f, 1.0f};

struct Ray {
    Vec3 origin;
    // Unit length.
    Vec3 direction{0.0f, 0.0f, -1.0f};
};

struct Sphere {
    Vec3 origin;
    float radius = 0.0f;
};

// What the host tells the kit each frame. The defaults describe a perspective view from the
// origin down -Z of a one-pixel-high viewport, so every size stays finite until a host sets
// the real view.
struct AppData {
    Vec3 viewOrigin;
    Vec3 viewDirection{0.0f, 0.0f, -1.0f};
    Ray cursorRay;
    // Pixels.
    float viewportWidth = 1.0f;
    float viewportHeight = 1.0f;
    // The projection's vertical scale: tan of half the vertical field of view in a perspective
    // view, the half-height of the view volume in an orthographic one.
    float projScaleY = 1.0f;
    bool projOrtho = false;
    // World to clip with row vectors (a point p maps to p x M), rows stored one after another;
    // the host's drawing uses it, the kit only keeps it.
    float viewProjection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The select button (the left mouse button) is held.
    bool selectDown = false;
};

enum class PrimitiveType : std::uint32_t {
    Points,
    Lines,
};

struct Vertex {
    Vec3 position;
    // A point's world radius, or a line's width in pixels.
    float size = 0.0f;
    Color color;
};

struct DrawList {
    PrimitiveType type = PrimitiveType::Lines;
    // The primitives were added with sorting on: the host draws them back to front.
    bool sorted = false;
    // One vertex per point, two per line.
    std::vector<Vertex> vertices;
};

using Id = std::uint32_t;

struct Context {
    // Between NewFrame and EndFrame.
    bool inFrame = false;
    // Frames ended so far.
    std::uint64_t frameCount = 0;
    AppData appData;
    // The frame's primitives: [0] points and [1] lines unsorted, [2] points and [3] lines sorted.
    DrawList drawLists[4];
    std::vector<Color> colorStack{Color_White};
    std::vector<float> alphaStack{1.0f};
    std::vector<bool> sortingStack{false};
    std::vector<Id> idStack{0x811C9DC5u};
    // The gizmo being dragged and the one under the cursor; 0: none.
    Id activeId = 0;
    Id hotId = 0;
    // The dragged gizmo's axis (0-2), the position when the drag began and where on the axis
    // the cursor ray was then.
    int activeAxis = -1;
    Vec3 dragStartPosition;
    float dragStartOffset = 0.0f;
};

// The context the functions work on: one per process, as the overlay is.
Context& GetContext();
AppData& GetAppData();

// Starts a frame: what the previous frame collected is dropped, the stacks start over.
void NewFrame();
// Ends the frame; a frame that was not started is ignored.
void EndFrame();
// The frame's primitives so far.
const DrawList* GetDrawLists();
int GetDrawListCount();

// The world size of `pixels` pixels seen at `position`.
float PixelsToWorldSize(const Vec3& position, float pixels);
// Whether the ray meets the sphere in front of its origin (or starts inside it).
bool Intersects(const Ray& ray, const Sphere& sphere);

void PushColor(const Color& color);
void PopColor();
void SetColor(const Color& color);
Color GetColor();
void PushAlpha(float alpha);
void PopAlpha();
void SetAlpha(float alpha);
float GetAlpha();
void PushEnableSorting(bool enable);
void PopEnableSorting();

// An id from `text` in the current id scope.
Id MakeId(const char* text);
void PushId(const char* text);
void PushId(Id id);
void PopId();

// A filled sphere: one point primitive of world radius `radius`. `detail` is the kit's to
// choose (-1).
void DrawSphereFilled(const Vec3& origin, float radius, int detail = -1);
// An outline sphere: three great circles about the axes, each of `detail` segments (-1: 64).
void DrawSphere(const Vec3& origin, float radius, int detail = -1);
// A circle about `normal` of `detail` segments (-1: 32).
void DrawCircle(const Vec3& origin, const Vec3& normal, float radius, int detail = -1);
// A line in the current colour and alpha, `width` pixels wide.
void DrawLine(const Vec3& a, const Vec3& b, float width, const Color& color);

// A translation gizmo on `translation` (three floats, moved in place while a handle is
// dragged): one handle per world axis, picked where the cursor ray passes it, dragged along
// its axis with the ray. `local` orientation is not offered: the handles follow the world axes.
// True in a frame that moved it.
bool GizmoTranslation(Id id, float translation[3], bool local = false);

} // namespace Im3d
