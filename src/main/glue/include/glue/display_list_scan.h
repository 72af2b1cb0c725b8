#pragma once

// The scan of every graphics task the game submits, and the correction of its boxed pictures.
//
// Some of the game's screens draw a picture 304 pixels wide, boxed by a scissor at the left of
// the 320-pixel frame. The scan finds such a picture by its scissor, asks the renderer to show
// only the rows the picture uses, and rewrites the display list in guest memory so that the
// picture sits centred in a frame 384 pixels wide: the scissor, the rectangles drawn inside it
// and the viewport move 40 pixels right, and a small display list of our own paints the two
// 40-pixel side bars black.
//
// That side-bar list lives in the runtime's own memory between the game's 8 MiB and the guest
// heap (physical 0xFFFC00), which the game never addresses, so placing it overwrites nothing
// of the game's.

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "glue/display_list_walk.h"

namespace glue {

// Physical address of the side-bar list, and the G_DL word that calls it.
inline constexpr std::uint32_t kSideBarListAddress = 0x00FFFC00u;
inline constexpr std::uint32_t kSideBarListCall = 0x80FFFC00u;
inline constexpr std::uint32_t kSideBarListCommands = 5;

// The part of the frame the renderer shows while a boxed picture is on screen: rows 25 to 215
// of 240.
inline constexpr float kBoxedCropTop = 25.0f / 240.0f;
inline constexpr float kBoxedCropBottom = 215.0f / 240.0f;

// True when a G_SETSCISSOR's box is the boxed picture's: left x 0 or 40 pixels and right x
// 304 or 344 pixels (before or after the move). The y values do not matter.
bool boxed_scissor_matches(std::uint32_t w0, std::uint32_t w1);

// A rectangle word (10.2 x in bits 12-23) with its x moved 40 pixels right, at most 0xFFF.
std::uint32_t shift_rect_x(std::uint32_t word);

// Sets *found when the task's display list has a boxed scissor; leaves it alone otherwise.
void find_boxed_scissor(const DisplayListMemory& memory, std::uint32_t task, bool* found);

// The state of one patch walk; the caller clears it before the walk.
struct BoxedPatchFlags {
    bool in_box = false;           // the last G_SETSCISSOR was the boxed picture's
    bool fill_seen = false;        // a G_FILLRECT was met
    bool image_after_fill = false; // a G_SETCIMG was met after a G_FILLRECT
    bool bars_placed = false;      // the side-bar list is called from this display list
};

// What the scan reaches outside this file: the profiling frame check (by default the
// profiler's own, which does nothing unless profiling is on) and the renderer's vertical crop
// (by default nothing, until start-up installs the renderer's).
struct DisplayListScanServices {
    void (*prof_frame_check)() = nullptr;
    void (*set_vertical_crop)(float top, float bottom) = nullptr;
};

// Installs the services (null members select the defaults). Call during start-up, before any
// game thread runs.
void set_display_list_scan_services(const DisplayListScanServices& services);

// The scan with the memory of the rectangles it has moved. The game rebuilds its lists in the
// same places frame after frame, so a rectangle is moved again only when the words at its
// address are no longer the ones the patch left there; a list submitted twice is moved once.
// Game threads only (they run one at a time).
class DisplayListScanner {
public:
    using PatchedRectCommands = std::unordered_map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>>;

    // For one graphics task: the profiling frame check, the aspect-scale update, the crop and,
    // when the boxed picture is present, the patch.
    void scan(const DisplayListMemory& memory, std::uint32_t task);

    // The patch walk over the task's display list.
    void patch_boxed_display_list(const DisplayListMemory& memory, std::uint32_t task, BoxedPatchFlags* flags);

    // Command address -> the words last written there (rectangles and the side-bar list).
    const PatchedRectCommands& patched_rect_commands() const { return patched_rect_commands_; }

private:
    void move_rect(const DisplayListMemory& memory, std::uint32_t p, std::uint32_t& w0, std::uint32_t& w1);
    void place_side_bars(const DisplayListMemory& memory, std::uint32_t p, std::uint32_t w0, std::uint32_t w1);

    PatchedRectCommands patched_rect_commands_;
};

// The program's scanner, created at first use and kept to the end of the process.
DisplayListScanner& process_display_list_scanner();

// The first handler of the graphics-task hook: the program's scanner over the whole RDRAM
// window.
void scan_display_list(std::uint8_t* rdram, std::uint32_t task);

} // namespace glue
