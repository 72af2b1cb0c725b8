#include "glue/display_list_scan.h"

#include <algorithm>
#include <array>

#include "glue/aspect_correction.h"
#include "glue/profiling.h"

namespace glue {
namespace {

// Rectangle x fields (10.2 fixed point, bits 12-23) of the boxed picture, before and after the
// move: 0 and 40 pixels on the left, 304 and 344 pixels on the right.
constexpr std::uint32_t kRectXField = 0x00FFF000u;
constexpr std::uint32_t kRectXShift = 12;
constexpr std::uint32_t kBoxLeft = 0x000;
constexpr std::uint32_t kBoxLeftMoved = 0x0A0;
constexpr std::uint32_t kBoxRight = 0x4C0;
constexpr std::uint32_t kBoxRightMoved = 0x560;
// 40 pixels, and the largest x that can still move by that much.
constexpr std::uint32_t kRectMove = 0x0A0;
constexpr std::uint32_t kRectXMax = 0xFFF;

// The viewport's x translation (10.2) of the 320-pixel frame's centre, and of the 384-pixel one.
constexpr std::uint32_t kViewportXTranslationOffset = 8;
constexpr std::uint16_t kViewportCentre = 608;
constexpr std::uint16_t kViewportCentreMoved = 768;

constexpr std::uint32_t kSideBarListWords = kSideBarListCommands * 2;
constexpr std::uint32_t kPushCall = std::uint32_t{gbi::G_DL} << 24;
constexpr std::uint32_t kEndList = std::uint32_t{gbi::G_ENDDL} << 24;
// Black in both halves of the 16-bit fill colour, and the two bars: (0, 0)-(39, 223) and
// (344, 0)-(383, 223).
constexpr std::uint32_t kSetFillColorBlack[2] = {std::uint32_t{gbi::G_SETFILLCOLOR} << 24, 0x00010001u};
constexpr std::uint32_t kLeftBar[2] = {0xF609C37Cu, 0x00000000u};
constexpr std::uint32_t kRightBar[2] = {0xF65FC37Cu, 0x00560000u};

std::uint32_t scan_rect_x(std::uint32_t word) {
    return (word >> kRectXShift) & kRectXMax;
}

std::uint32_t with_rect_x(std::uint32_t word, std::uint32_t x) {
    return (word & ~kRectXField) | (x << kRectXShift);
}

// The commands after which the side-bar call may not stand in: calls and ends of lists, which
// steer the walk, texture rectangles, whose continuation words follow them, and the colour
// image that starts the frame.
bool can_displace(std::uint8_t opcode) {
    switch (opcode) {
    case gbi::G_DL:
    case gbi::G_ENDDL:
    case gbi::G_TEXRECT:
    case gbi::G_TEXRECTFLIP:
    case gbi::G_SETCIMG:
        return false;
    default:
        return true;
    }
}

void no_vertical_crop(float, float) {}

constexpr DisplayListScanServices scan_with_defaults(DisplayListScanServices services) {
    if (services.prof_frame_check == nullptr)
        services.prof_frame_check = glue::prof_frame_check;
    if (services.set_vertical_crop == nullptr)
        services.set_vertical_crop = no_vertical_crop;
    return services;
}

// Written during start-up, before game threads exist; read only by game threads.
constinit DisplayListScanServices installed_services = scan_with_defaults({});

} // namespace

bool boxed_scissor_matches(std::uint32_t w0, std::uint32_t w1) {
    const std::uint32_t left = scan_rect_x(w0);
    const std::uint32_t right = scan_rect_x(w1);
    return (left == kBoxLeft || left == kBoxLeftMoved) && (right == kBoxRight || right == kBoxRightMoved);
}

std::uint32_t shift_rect_x(std::uint32_t word) {
    return with_rect_x(word, std::min(scan_rect_x(word), kRectXMax - kRectMove) + kRectMove);
}

void find_boxed_scissor(const DisplayListMemory& memory, std::uint32_t task, bool* found) {
    const std::optional<std::uint32_t> start = task_display_list(memory, task);
    if (!start) {
        return;
    }
    walk_display_list(memory, *start, TexRectFlipForm::WithContinuation,
                      [&](const DisplayListCommand& command, const DisplayListWalkState&) {
                          if (command.opcode() == gbi::G_SETSCISSOR && boxed_scissor_matches(command.w0, command.w1)) {
                              *found = true;
                              return false;
                          }
                          return true;
                      });
}

void set_display_list_scan_services(const DisplayListScanServices& services) {
    installed_services = scan_with_defaults(services);
}

void DisplayListScanner::scan(const DisplayListMemory& memory, std::uint32_t task) {
    installed_services.prof_frame_check();
    update_aspect_scale();
    bool found = false;
    find_boxed_scissor(memory, task, &found);
    if (found) {
        installed_services.set_vertical_crop(kBoxedCropTop, kBoxedCropBottom);
        BoxedPatchFlags flags;
        patch_boxed_display_list(memory, task, &flags);
    } else {
        installed_services.set_vertical_crop(0.0f, 1.0f);
    }
}

void DisplayListScanner::move_rect(const DisplayListMemory& memory, std::uint32_t p, std::uint32_t& w0,
                                   std::uint32_t& w1) {
    const auto moved = patched_rect_commands_.find(p);
    if (moved != patched_rect_commands_.end() && moved->second == std::pair{w0, w1}) {
        return;
    }
    w0 = shift_rect_x(w0);
    w1 = shift_rect_x(w1);
    write_dl_word(memory, p, w0);
    write_dl_word(memory, p + 4, w1);
    patched_rect_commands_[p] = {w0, w1};
}

void DisplayListScanner::place_side_bars(const DisplayListMemory& memory, std::uint32_t p, std::uint32_t w0,
                                         std::uint32_t w1) {
    // A window too small for the list (only ever a test's) gets no call to it.
    if (!read_dl_word(memory, kSideBarListAddress + 4 * (kSideBarListWords - 1))) {
        return;
    }
    const std::array<std::uint32_t, kSideBarListWords> words = {
        kSetFillColorBlack[0],
        kSetFillColorBlack[1],
        kLeftBar[0],
        kLeftBar[1],
        kRightBar[0],
        kRightBar[1],
        w0,
        w1,
        kEndList,
        0,
    };
    for (std::uint32_t i = 0; i < kSideBarListWords; i++) {
        write_dl_word(memory, kSideBarListAddress + 4 * i, words[i]);
    }
    // The bars are drawn in the final frame's coordinates, and the displaced command has had
    // its rewrite already: a later walk into the list must move none of them again.
    for (std::uint32_t command = 1; command < kSideBarListCommands - 1; command++) {
        patched_rect_commands_[kSideBarListAddress + 8 * command] = {words[2 * command], words[2 * command + 1]};
    }
    write_dl_word(memory, p, kPushCall);
    write_dl_word(memory, p + 4, kSideBarListCall);
}

void DisplayListScanner::patch_boxed_display_list(const DisplayListMemory& memory, std::uint32_t task,
                                                  BoxedPatchFlags* flags) {
    const std::optional<std::uint32_t> start = task_display_list(memory, task);
    if (!start) {
        return;
    }
    walk_display_list(memory, *start, TexRectFlipForm::WithContinuation,
                      [&](const DisplayListCommand& command, const DisplayListWalkState& state) {
                          const std::uint32_t p = command.address;
                          // The command's words as they stand after its own rewrite.
                          std::uint32_t w0 = command.w0;
                          std::uint32_t w1 = command.w1;
                          bool may_place_bars = true;
                          switch (command.opcode()) {
                          case gbi::G_MOVEMEM:
                              if ((w0 & 0xFFu) == gbi::G_MV_VIEWPORT) {
                                  const std::uint32_t x_translation = state.resolve(w1) + kViewportXTranslationOffset;
                                  if (read_dl_half(memory, x_translation) == kViewportCentre) {
                                      write_dl_half(memory, x_translation, kViewportCentreMoved);
                                  }
                              }
                              break;
                          case gbi::G_SETSCISSOR:
                              flags->in_box = boxed_scissor_matches(w0, w1);
                              if (flags->in_box) {
                                  const std::uint32_t moved_w0 = with_rect_x(w0, kBoxLeftMoved);
                                  const std::uint32_t moved_w1 = with_rect_x(w1, kBoxRightMoved);
                                  if (moved_w0 != w0) {
                                      write_dl_word(memory, p, w0 = moved_w0);
                                  }
                                  if (moved_w1 != w1) {
                                      write_dl_word(memory, p + 4, w1 = moved_w1);
                                  }
                              }
                              break;
                          case gbi::G_FILLRECT:
                              flags->fill_seen = true;
                              [[fallthrough]];
                          case gbi::G_TEXRECT:
                          case gbi::G_TEXRECTFLIP:
                              if (flags->in_box) {
                                  move_rect(memory, p, w0, w1);
                              }
                              break;
                          case gbi::G_SETCIMG:
                              // The first colour image after a fill starts the frame the bars belong to; they
                              // go on a command after it.
                              if (flags->fill_seen && !flags->image_after_fill) {
                                  flags->image_after_fill = true;
                                  may_place_bars = false;
                              }
                              break;
                          default:
                              break;
                          }
                          if (may_place_bars && flags->image_after_fill) {
                              if (command.opcode() == gbi::G_DL && w1 == kSideBarListCall) {
                                  flags->bars_placed = true;
                              }
                              if (!flags->bars_placed && can_displace(command.opcode())) {
                                  flags->bars_placed = true;
                                  place_side_bars(memory, p, w0, w1);
                              }
                          }
                          return true;
                      });
}

DisplayListScanner& process_display_list_scanner() {
    // Never destroyed: a game thread may still submit a task while the process exits.
    static DisplayListScanner* const scanner = new DisplayListScanner;
    return *scanner;
}

void scan_display_list(std::uint8_t* rdram, std::uint32_t task) {
    process_display_list_scanner().scan(DisplayListMemory{rdram, platform::kRdramWindowSize}, task);
}

} // namespace glue
