#include "vaelo/testing/window_readback.h"

#include <cstddef>

#include <windows.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include "readback_rect.h"

namespace Vaelo::testing {

namespace {

// A screen DC and a 32-bit top-down bitmap of one rectangle, released with the object.
class ScreenCopy {
public:
    ScreenCopy(int width, int height) : width_(width), height_(height) {
        screen_ = GetDC(nullptr);
        if (screen_ == nullptr) {
            return;
        }
        memory_ = CreateCompatibleDC(screen_);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        bitmap_ = CreateDIBSection(screen_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
        if (memory_ != nullptr && bitmap_ != nullptr) {
            previous_ = SelectObject(memory_, bitmap_);
        }
    }
    ~ScreenCopy() {
        if (previous_ != nullptr) {
            SelectObject(memory_, previous_);
        }
        if (bitmap_ != nullptr) {
            DeleteObject(bitmap_);
        }
        if (memory_ != nullptr) {
            DeleteDC(memory_);
        }
        if (screen_ != nullptr) {
            ReleaseDC(nullptr, screen_);
        }
    }
    ScreenCopy(const ScreenCopy&) = delete;
    ScreenCopy& operator=(const ScreenCopy&) = delete;

    // Copies the screen's rectangle at (x, y) into the bitmap.
    bool copy(int x, int y) {
        return previous_ != nullptr && BitBlt(memory_, 0, 0, width_, height_, screen_, x, y, SRCCOPY) != 0 &&
               GdiFlush() != 0;
    }
    // 0x00RRGGBB, row by row from the top.
    const std::uint32_t* pixels() const { return static_cast<const std::uint32_t*>(bits_); }

private:
    int width_;
    int height_;
    HDC screen_ = nullptr;
    HDC memory_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    void* bits_ = nullptr;
};

} // namespace

// The presented picture is read from the screen, not from the window's own DC: a Vulkan swap
// chain presents past GDI, whose copy of the window holds only what GDI drew. The window must
// be on top where it is read. Both connections are the same here: GDI serves every thread.
bool readWindowPixels(SDL_Window* window, ReadbackRect& rect, ReadbackConnection, std::vector<std::uint32_t>& pixels,
                      std::string& error) {
    pixels.clear();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WINDOWS) {
        error = "the window is not a Win32 window";
        return false;
    }
    const HWND handle = info.info.win.window;
    RECT client;
    POINT origin{0, 0};
    if (GetClientRect(handle, &client) == 0 || ClientToScreen(handle, &origin) == 0) {
        error = "cannot read the window's client area";
        return false;
    }
    ReadbackRect resolved;
    if (!resolveReadbackRect(rect, client.right - client.left, client.bottom - client.top, resolved, error)) {
        return false;
    }
    const int width = resolved.width;
    const int height = resolved.height;
    ScreenCopy copy(width, height);
    if (!copy.copy(origin.x + resolved.x, origin.y + resolved.y)) {
        error = "cannot copy the window's pixels from the screen";
        return false;
    }
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    pixels.assign(copy.pixels(), copy.pixels() + count);
    for (std::uint32_t& pixel : pixels) {
        pixel &= 0xFFFFFF;
    }
    rect.width = width;
    rect.height = height;
    return true;
}

} // namespace Vaelo::testing
