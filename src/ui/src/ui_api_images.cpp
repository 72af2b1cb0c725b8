// The mod UI API's texture and image-view exports.

#include "plixoui/ui_api_images.h"

#include "platform/virtual_memory.h"
#include "plixo/native_args.h"
#include "plixo/rdram.h"
#include "plixoui/rml_render_interface_vaelo.h"
#include "plixoui/ui_label.h"
#include "ui_api_internal.h"

#include <mutex>
#include <unordered_set>
#include <vector>

namespace plixoui {

using plixo::native_arg;
using plixo::set_native_result;

namespace {

struct ModTextureState {
    std::mutex mutex;
    std::unordered_set<std::uint32_t> live_ids;
    std::uint32_t next_id = 0;
};

ModTextureState& mod_texture_state() {
    static ModTextureState state;
    return state;
}

// Beyond this a byte count cannot name guest memory: more than the whole RDRAM window.
constexpr std::uint64_t kMaxImageBytes = platform::kRdramWindowSize;

// `count` guest bytes from `address`, each through the address translation when outside KSEG0.
std::vector<std::uint8_t> copy_guest_bytes(std::uint8_t* rdram, std::uint32_t address, std::uint64_t count) {
    std::vector<std::uint8_t> bytes(count);
    const std::uint64_t end = std::uint64_t{address} + count;
    if (address >= plixo::kKseg0Base && end <= plixo::kKseg1Base) {
        plixo::copy_from_rdram(bytes.data(), rdram, address, static_cast<std::uint32_t>(count));
    } else {
        for (std::uint64_t i = 0; i < count; ++i) {
            bytes[i] = read_guest_byte(rdram, static_cast<std::uint32_t>(address + i));
        }
    }
    return bytes;
}

void create_texture_rgba32_export(std::uint8_t* rdram, plixo_context* ctx) {
    const std::uint32_t pixels = native_arg(ctx, 0);
    const std::uint32_t width = native_arg(ctx, 1);
    const std::uint32_t height = native_arg(ctx, 2);
    // In 64 bits and bounded, so that the bytes always match the dimensions.
    if (width > kMaxModTextureSide || height > kMaxModTextureSide) {
        detail::fail_export("Fatal error in mod - attempted to create a texture wider or taller than 16384 pixels",
                            __LINE__);
    }
    const std::uint64_t count = std::uint64_t{width} * height * 4;
    if (count > kMaxImageBytes) {
        detail::fail_export("Fatal error in mod - attempted to create a texture larger than guest memory", __LINE__);
    }
    const std::uint32_t id = allocate_mod_texture_id();
    queue_image_rgba32(mod_texture_name(id), copy_guest_bytes(rdram, pixels, count), width, height);
    set_native_result(ctx, static_cast<std::int32_t>(id));
}

void create_texture_image_bytes_export(std::uint8_t* rdram, plixo_context* ctx) {
    const std::uint32_t bytes = native_arg(ctx, 0);
    const std::uint32_t count = native_arg(ctx, 1);
    if (count > kMaxImageBytes) {
        detail::fail_export(
            "Fatal error in mod - attempted to create a texture from more bytes than guest memory holds", __LINE__);
    }
    const std::uint32_t id = allocate_mod_texture_id();
    // Decoded later by the render interface, which alone knows the formats it takes.
    queue_image_from_bytes(mod_texture_name(id), copy_guest_bytes(rdram, bytes, count));
    set_native_result(ctx, static_cast<std::int32_t>(id));
}

void destroy_texture_export(std::uint8_t*, plixo_context* ctx) {
    release_texture(native_arg(ctx, 0));
}

void create_imageview_export(std::uint8_t* rdram, plixo_context* ctx) {
    Element* parent = detail::creation_parent(rdram, ctx);
    // The id is not checked: a view of a texture that is gone or never was shows nothing.
    const Image* image = detail::add_created<Image>(ctx, parent, mod_texture_name(native_arg(ctx, 2)));
    set_native_result(ctx, static_cast<std::int32_t>(image->resource_id));
}

void set_imageview_texture_export(std::uint8_t* rdram, plixo_context* ctx) {
    Element* element =
        detail::element_arg(rdram, ctx, 0, "Fatal error in mod - attempted to set texture of non-element", __LINE__);
    element->set_src(mod_texture_name(native_arg(ctx, 1)));
}

constexpr detail::ExportRow kImageRows[] = {
    {"plixoui_create_texture_rgba32", &create_texture_rgba32_export, detail::kImagesSource, false},
    {"plixoui_create_texture_image_bytes", &create_texture_image_bytes_export, detail::kImagesSource, false},
    {"plixoui_destroy_texture", &destroy_texture_export, detail::kImagesSource, false},
    {"plixoui_create_imageview", &create_imageview_export, detail::kImagesSource},
    {"plixoui_set_imageview_texture", &set_imageview_texture_export, detail::kImagesSource},
};

constexpr auto kImageExports = detail::export_entries<kImageRows>();

} // namespace

std::span<const ModUiExport> detail::image_exports() {
    return kImageExports;
}

std::uint32_t allocate_mod_texture_id() {
    ModTextureState& state = mod_texture_state();
    std::lock_guard lock(state.mutex);
    const std::uint32_t id = state.next_id++;
    state.live_ids.insert(id);
    return id;
}

std::string mod_texture_name(std::uint32_t id) {
    return "?/mod_api/" + std::to_string(static_cast<std::int32_t>(id));
}

void release_texture(std::uint32_t id) {
    const std::string name = mod_texture_name(id);
    ModTextureState& state = mod_texture_state();
    std::lock_guard lock(state.mutex);
    if (state.live_ids.erase(id) == 0) {
        // The mutex stays held: the process ends here.
        mod_api_fatal("Fatal error in mod - attempted to destroy texture that doesn't exist!", detail::kImagesSource,
                      __LINE__, "release_texture");
    }
    // The toolkit may only be touched where the UI is drawn, so the texture and its bytes go
    // through the render interface's queue, after the records this thread queued.
    queue_image_release(name);
}

} // namespace plixoui
