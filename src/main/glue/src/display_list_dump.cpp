/*
 * Logs what selected graphics tasks draw. dump counts each task and compares its number with
 * settings from the environment, which are looked up once and kept; a selected task goes to
 * summarise, which walks its display list. There, state commands update a running RenderState,
 * triangles are counted under the state in force, and rectangles, scissors, viewports and colour
 * images are printed as they are met, ahead of the table of states. Text goes to the sink given at
 * construction, which is stderr for the process-wide dumper.
 */
#include "glue/display_list_dump.h"

#include <compare>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace glue {
namespace {

constexpr int kDefaultDumpCount = 2;
constexpr int kDefaultDumpStep = 1;
constexpr std::uint32_t kViewportTranslationOffset = 8;

// What the RDP and RSP draw a triangle with. Ordered field by field, so the summary lists the
// states in a stable order.
struct RenderState {
    std::uint32_t othermode_l = 0;
    std::uint32_t othermode_h = 0;
    std::uint32_t combine_high = 0;
    std::uint32_t combine_low = 0;
    std::uint32_t prim_color = 0;
    std::uint32_t env_color = 0;
    std::uint32_t blend_color = 0;
    std::uint32_t geometry_mode = 0;

    friend auto operator<=>(const RenderState&, const RenderState&) = default;
};

// Totals for one render state, with the command address and the latest vertex address at its first
// use, so that the triangles can be found in the list.
struct RenderStateUse {
    std::uint32_t triangles = 0;
    std::uint32_t first_dl = 0;
    std::uint32_t first_vtx = 0;
};

// G_SETOTHERMODE_L/H: replace `length` bits that end `shift` bits below the top of the word.
std::uint32_t set_othermode_bits(std::uint32_t old, std::uint32_t w0, std::uint32_t w1) {
    // The fields hold the length less one and the distance from the top of the word. With w0
    // ending in 0x001C the length is 29, the shift is 32 - 0 - 29 = 3 and the mask 0xFFFFFFF8. A
    // length of 32 or more gets its own mask, because shifting a 32-bit value by 32 is undefined.
    const std::uint32_t length = (w0 & 0xFFu) + 1;
    const std::uint32_t shift = (32 - ((w0 >> 8) & 0xFFu) - length) & 31u;
    const std::uint32_t mask = length >= 32 ? 0xFFFFFFFFu : ((1u << length) - 1) << shift;
    return (old & ~mask) | (w1 & mask);
}

// Coordinates are 10.2 fixed point, and the shift also drops the two fraction bits, so a field of
// 0x0A0 gives 40 pixels.
std::uint32_t dump_rect_x(std::uint32_t word) {
    return (word >> 14) & 0x3FFu;
}
std::uint32_t rect_y(std::uint32_t word) {
    return (word >> 2) & 0x3FFu;
}
// The cast keeps the sign: 0xFFFE0000 gives -2.
std::int32_t high_half(std::uint32_t word) {
    return static_cast<std::int16_t>(word >> 16);
}
std::int32_t low_half(std::uint32_t word) {
    return static_cast<std::int16_t>(word & 0xFFFFu);
}

std::optional<std::string> process_environment(const char* name) {
    if (const char* value = std::getenv(name)) {
        return std::string(value);
    }
    return std::nullopt;
}

void write_to_stderr(const std::string& line) {
    std::fputs(line.c_str(), stderr);
}

// gnu_printf: checked as the C library's C99 vsnprintf formats (on Windows mingw-w64's own, not
// the system's, which knows no "%zu").
[[gnu::format(gnu_printf, 2, 3)]] void emit(const DisplayListDumper::LineSink& sink, const char* format, ...) {
    // Longer text is cut at 511 characters, which would lose the newline at its end as well.
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    sink(line);
}

// The fallback serves an unset variable only. Text that is not a number reads as 0, so such a step
// selects no task.
int setting(const std::optional<std::string>& value, int fallback) {
    return value ? std::atoi(value->c_str()) : fallback;
}

} // namespace

// With first 10, count 2 and step 5, tasks 10 and 15 are selected, and 20 fails the upper bound of
// 10 + 2 * 5.
bool dl_dump_selects(std::int64_t n, int first, int count, int step) {
    // A step of zero would divide by zero in the remainder below.
    if (step <= 0) {
        return false;
    }
    // 64-bit, so that large settings select many tasks instead of overflowing.
    return n >= first && n < first + std::int64_t{count} * step && (n - first) % step == 0;
}

DisplayListDumper::DisplayListDumper() : DisplayListDumper(process_environment, write_to_stderr) {}

DisplayListDumper::DisplayListDumper(EnvironmentLookup environment, LineSink sink)
    : environment_(std::move(environment)), sink_(std::move(sink)) {}

void DisplayListDumper::dump(const DisplayListMemory& memory, std::uint32_t task) {
    // Tasks that are not dumped count too, so the numbers follow the order of submission, starting
    // at 0.
    const std::int64_t number = task_count_++;
    if (!looked_up_) {
        looked_up_ = true;
        first_ = environment_("QX_DUMP_DL");
        count_ = environment_("QX_DUMP_DL_COUNT");
    }
    if (!first_) {
        return;
    }
    if (!step_looked_up_) {
        step_looked_up_ = true;
        step_ = environment_("QX_DUMP_DL_STEP");
    }
    if (dl_dump_selects(number, setting(first_, 0), setting(count_, kDefaultDumpCount),
                        setting(step_, kDefaultDumpStep))) {
        summarise(memory, task, number);
    }
}

void DisplayListDumper::summarise(const DisplayListMemory& memory, std::uint32_t task, std::int64_t number) {
    const std::optional<std::uint32_t> start = task_display_list(memory, task);
    if (!start) {
        return;
    }
    // Starts from zeros for each task: values set by an earlier task do not show up in the
    // summary.
    RenderState state;
    std::uint32_t vertex_address = 0;
    std::map<RenderState, RenderStateUse> states;

    walk_display_list(
        memory, *start, TexRectFlipForm::SingleCommand,
        [&](const DisplayListCommand& command, const DisplayListWalkState& walk) {
            const std::uint32_t p = command.address;
            const std::uint32_t w0 = command.w0;
            const std::uint32_t w1 = command.w1;
            switch (command.opcode()) {
            case gbi::G_VTX:
                // Resolved while the walk stands at the load, since a later segment change must
                // not alter the address reported for these vertices.
                vertex_address = walk.resolve(w1);
                break;
            case gbi::G_TRI1:
            case gbi::G_TRI2:
            case gbi::G_QUAD: {
                // try_emplace leaves an existing entry alone, so the first_ fields keep the place
                // of the first use.
                const auto [use, inserted] = states.try_emplace(state);
                if (inserted) {
                    use->second.first_dl = p;
                    use->second.first_vtx = vertex_address;
                }
                use->second.triangles += command.opcode() == gbi::G_TRI1 ? 1 : 2;
                break;
            }
            case gbi::G_GEOMETRYMODE:
                // The low 24 bits of w0 mark the bits to keep and w1 the bits to set: mode 0x5
                // with w0 ending in 0xFFFFFE and w1 of 0x2 becomes 0x6.
                state.geometry_mode = (state.geometry_mode & w0 & 0xFFFFFFu) | w1;
                break;
            case gbi::G_MOVEMEM:
                if ((w0 & 0xFFu) == gbi::G_MV_VIEWPORT) {
                    const std::uint32_t v = walk.resolve(w1);
                    const std::optional<std::uint32_t> scale = read_dl_word(memory, v);
                    const std::optional<std::uint32_t> translation =
                        read_dl_word(memory, v + kViewportTranslationOffset);
                    // If either word cannot be read, the viewport line is left out and the walk
                    // goes on.
                    if (scale && translation) {
                        emit(sink_, "[dl]   viewport @%06X scale %d,%d trans %d,%d (dl 0x%06X)\n", v, high_half(*scale),
                             low_half(*scale), high_half(*translation), low_half(*translation), p);
                    }
                }
                break;
            case gbi::G_SETOTHERMODE_L:
                state.othermode_l = set_othermode_bits(state.othermode_l, w0, w1);
                break;
            case gbi::G_SETOTHERMODE_H:
                state.othermode_h = set_othermode_bits(state.othermode_h, w0, w1);
                break;
            case gbi::G_TEXRECT:
                // A rectangle has its upper left corner in w1 and its lower right in w0, the
                // reverse of the scissor.
                emit(sink_, "[dl]   texrect %u,%u - %u,%u (dl 0x%06X)\n", dump_rect_x(w1), rect_y(w1), dump_rect_x(w0),
                     rect_y(w0), p);
                break;
            case gbi::G_SETSCISSOR:
                emit(sink_, "[dl]   scissor %u,%u - %u,%u\n", dump_rect_x(w0), rect_y(w0), dump_rect_x(w1), rect_y(w1));
                break;
            case gbi::G_RDPSETOTHERMODE:
                // Replaces both mode words whole, unlike the two bit-field commands above; the
                // mask takes the opcode byte off w0.
                state.othermode_h = w0 & 0xFFFFFFu;
                state.othermode_l = w1;
                break;
            case gbi::G_FILLRECT:
                emit(sink_, "[dl]   fillrect %u,%u - %u,%u\n", dump_rect_x(w1), rect_y(w1), dump_rect_x(w0),
                     rect_y(w0));
                break;
            case gbi::G_SETBLENDCOLOR:
                state.blend_color = w1;
                break;
            case gbi::G_SETPRIMCOLOR:
                state.prim_color = w1;
                break;
            case gbi::G_SETENVCOLOR:
                state.env_color = w1;
                break;
            case gbi::G_SETCOMBINE:
                state.combine_high = w0 & 0xFFFFFFu;
                state.combine_low = w1;
                break;
            case gbi::G_SETCIMG:
                // The field holds the width less one, so 319 prints as 320.
                emit(sink_, "[dl]   color image 0x%06X width %u\n", walk.resolve(w1), (w0 & 0xFFFu) + 1);
                break;
            default:
                break;
            }
            return true;
        });

    emit(sink_, "[dl] task %lld dl 0x%08X: %zu render states\n", static_cast<long long>(number), *start, states.size());
    for (const auto& [render_state, use] : states) {
        emit(sink_,
             "[dl]   tris %5u  othermodeL %08X H %08X  combine %06X:%08X  prim %08X env %08X blend %08X geom %08X  "
             "(first at dl 0x%06X vtx 0x%06X)\n",
             use.triangles, render_state.othermode_l, render_state.othermode_h, render_state.combine_high,
             render_state.combine_low, render_state.prim_color, render_state.env_color, render_state.blend_color,
             render_state.geometry_mode, use.first_dl, use.first_vtx);
    }
}

DisplayListDumper& process_display_list_dumper() {
    // Never destroyed: a game thread may still submit a task while the process exits.
    static DisplayListDumper* const dumper = new DisplayListDumper;
    return *dumper;
}

// Tasks passed here share one dumper, so their numbers run on for the life of the process.
void dump_display_list(std::uint8_t* rdram, std::uint32_t task) {
    process_display_list_dumper().dump(DisplayListMemory{rdram, platform::kRdramWindowSize}, task);
}

} // namespace glue
