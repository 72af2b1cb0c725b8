#pragma once

// Texture packs are mods of their own content type. The mod system switches them on and off
// and reorders them on whatever thread the player's action arrives, but the renderer may only
// be touched on the Gfx Thread. So every such event becomes an action in one process-wide
// queue, and the renderer context drains the queue on the Gfx Thread before each graphics
// task, works out the active packs again and hands them to the renderer's texture cache.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plixo/mod_context.h"
#include "vaelo/texture_cache.h"

namespace glue {

class VaeloContext;

struct TexturePackEnableAction {
    std::string mod_id;
};
struct TexturePackDisableAction {
    std::string mod_id;
};
// The pack's own on/off option, which switches it without disabling the mod.
struct TexturePackSecondaryEnableAction {
    std::string mod_id;
};
struct TexturePackSecondaryDisableAction {
    std::string mod_id;
};
// The mod order changed.
struct TexturePackUpdateAction {};

using TexturePackAction =
    std::variant<TexturePackEnableAction, TexturePackDisableAction, TexturePackSecondaryEnableAction,
                 TexturePackSecondaryDisableAction, TexturePackUpdateAction>;

// A texture-pack mod may declare an enum option with this id and exactly two values; its
// value 0 switches the pack off, any other value on.
inline constexpr std::string_view kTexturePackEnabledOptionId = "_plixo_texture_pack_enabled";

// What the drain reads of the mod registry, on the Gfx Thread: the program installs one over
// the runtime's forwarders, tests a fake.
class TexturePackModRegistry {
public:
    virtual ~TexturePackModRegistry() = default;

    // The mod's position in the mod order, -1 when it is not in it.
    virtual std::int64_t mod_order_index(const std::string& mod_id) = 0;
    // The mod's package, empty when the mod is not open or was opened from memory.
    virtual std::filesystem::path mod_path(const std::string& mod_id) = 0;
};

// The registry the renderer context's drain reads: the one installed by the program's
// start-up, else one that knows no mods.
TexturePackModRegistry& texture_pack_mod_registry();
// Installs the drain's registry (nullptr: none). Called once at start-up, before the
// renderer exists.
void set_texture_pack_mod_registry(TexturePackModRegistry* registry);
// The registry over the runtime's mod forwarders, which the program installs.
TexturePackModRegistry& runtime_texture_pack_mod_registry();

// Registers the texture-pack content type ("vaelo.json", switchable while the game runs, the
// three callbacks below) and the "vlz" package extension carrying only it, which needs no
// manifest. Once, at start-up, before the runtime scans the mods folder.
void register_texture_pack_content();

// The content type's callbacks. They run while the mod system holds its locks, so they read
// the registry they are handed directly. Enabling also queues the pack's own switch as
// its stored value says, when the mod declares a valid one.
void on_texture_pack_mod_enabled(plixo::mods::ModContext& context, plixo::mods::ModHandle& mod);
void on_texture_pack_mod_disabled(plixo::mods::ModContext& context, plixo::mods::ModHandle& mod);
void queue_texture_pack_update(plixo::mods::ModContext& context);

// Shows an error to the player.
using ErrorMessageSink = std::function<void(const std::string& text)>;
// The default sink: "[ERROR] <text>" on standard error, then the error callback's box.
void show_error_message(const std::string& text);

// For the mod menu: whether `option` is a valid pack switch. An option with another id is
// simply not one; an option with the switch's id that is not an enum of two values is
// reported through `show_error` when `report` is set.
bool is_texture_pack_option_valid(const plixo::mods::ConfigOption& option, bool report,
                                  const ErrorMessageSink& show_error = show_error_message);
void queue_texture_pack_secondary_enable(const std::string& mod_id);
void queue_texture_pack_secondary_disable(const std::string& mod_id);

// Never blocks; the queue grows as needed.
void enqueue_texture_pack_action(TexturePackAction action);

// On the Gfx Thread, before each graphics task: applies every queued action to the
// context's pack sets and, when any was taken, hands the renderer the active packs in mod
// order (or clears its replacements when none is active). The renderer loads them off this
// thread, stopping a load it was still making, and the game draws with the packs it shows
// meanwhile. Whenever what the renderer leaves out of the packs it shows changed (it showed a
// load, or left more out as the game draws), keeps that for texture_pack_refusals.
void process_texture_pack_actions(VaeloContext& context);

// An enabled pack the current load left out, whole or in part. The mods tab still lists its mod
// as enabled, so the player would take the load for a success unless told.
struct RefusedTexturePack {
    // The mod whose package the load was given; empty when no source of the load matches.
    std::string mod_id;
    // Its reason gives the newest counts.
    Vaelo::TexturePackRefusal refusal;
    // The step (a load, a clear, or a change between loads) from which on the pack has been
    // refused so without a break, whatever its counts did meanwhile: a refusal that went away
    // and came back is a new one, also to a reader that saw neither the step without it nor the
    // one that brought it back.
    std::uint64_t since = 0;
};

// What a refusal is apart from the counts of its reason: refusals of one pack of the same kind
// are one refusal.
inline const std::string& texture_pack_refusal_kind(const Vaelo::TexturePackRefusal& refusal) {
    return refusal.kind.empty() ? refusal.reason : refusal.kind;
}

struct TexturePackRefusals {
    // Changes whenever `packs` does, and only then.
    std::uint64_t version = 0;
    // In the order the load was given the packs (mod order).
    std::vector<RefusedTexturePack> packs;
};

// Any thread: what the current load leaves out (none after a clear, or before the first load).
TexturePackRefusals texture_pack_refusals();
// Installs the function called on the Gfx Thread after what texture_pack_refusals gives changed
// (nullptr: none). It must not wait for the UI: it hands the news on.
void set_texture_pack_refusals_listener(void (*listener)());

} // namespace glue
