#include "glue/texture_pack_actions.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>

#include <concurrentqueue/concurrentqueue.h>

#include "glue/vaelo_context.h"
#include "plixo/runtime_services.h"
#include "thalvix/callbacks.h"

namespace glue {
namespace {

constexpr std::size_t kInitialQueueCapacity = 1024;

// Many producers (the menus, the mod registry's callbacks), one consumer: the Gfx Thread.
moodycamel::ConcurrentQueue<TexturePackAction>& action_queue() {
    static moodycamel::ConcurrentQueue<TexturePackAction> queue(kInitialQueueCapacity);
    return queue;
}

// Stands in while the program has installed no registry: no mod is open or ordered.
class NoModsRegistry final : public TexturePackModRegistry {
public:
    std::int64_t mod_order_index(const std::string&) override { return -1; }
    std::filesystem::path mod_path(const std::string&) override { return {}; }
};

// The runtime's registry, through the forwarders that take its mutex for each call: the
// drain runs on the Gfx Thread, which holds no other lock while it asks.
class ForwardingRegistry final : public TexturePackModRegistry {
public:
    std::int64_t mod_order_index(const std::string& mod_id) override {
        const std::uint64_t position = plixo::mods::get_mod_order_index_by_id(mod_id);
        return position == plixo::mods::kNoIndex ? -1 : static_cast<std::int64_t>(position);
    }
    std::filesystem::path mod_path(const std::string& mod_id) override { return plixo::mods::get_mod_path(mod_id); }
};

std::atomic<TexturePackModRegistry*> installed_registry{nullptr};

// What the current load leaves out: written on the Gfx Thread, read by the mods tab's thread.
struct RefusalRecord {
    std::mutex mutex;
    // Loads, clears and changes between loads so far: the steps a refusal's `since` counts.
    std::uint64_t steps = 0;
    TexturePackRefusals last;
};

RefusalRecord& refusal_record() {
    static RefusalRecord record;
    return record;
}

std::atomic<void (*)()> refusals_listener{nullptr};

// The drain's own memory, touched by the Gfx Thread alone.
struct LoadState {
    // The loader of the last drain and its count of refusal changes then: the refusals are read
    // again only when either differs, since reading them takes the renderer's lock.
    const Vaelo::TexturePackLoader* loader = nullptr;
    std::uint64_t refusal_changes = 0;
    // The packages of the last load handed over and of the one before, each with the mod it was made
    // from: the loader tells the refusals of the load it shows, which is the one before until the
    // last is shown.
    std::vector<std::pair<std::filesystem::path, std::string>> packs;
    std::vector<std::pair<std::filesystem::path, std::string>> packs_before;
};

LoadState& load_state() {
    static LoadState state;
    return state;
}

// The counts in a reason grow while the game draws; what the refusal is stays.
bool same_refusal(const RefusedTexturePack& a, const RefusedTexturePack& b) {
    return a.mod_id == b.mod_id && a.refusal.path == b.refusal.path &&
           texture_pack_refusal_kind(a.refusal) == texture_pack_refusal_kind(b.refusal);
}

bool same_record(const RefusedTexturePack& a, const RefusedTexturePack& b) {
    return same_refusal(a, b) && a.refusal.reason == b.refusal.reason && a.since == b.since;
}

// Keeps what the loader now leaves out of the packs it shows, which it names by their sources, and
// tells the listener when that changed. A refusal the record held before keeps its `since`, its
// reason taking the newest counts.
void record_refusals(std::vector<Vaelo::TexturePackRefusal> refused, const LoadState& state) {
    RefusalRecord& record = refusal_record();
    bool changed = false;
    {
        const std::lock_guard lock(record.mutex);
        const std::uint64_t step = ++record.steps;
        std::vector<RefusedTexturePack> packs;
        packs.reserve(refused.size());
        for (Vaelo::TexturePackRefusal& refusal : refused) {
            RefusedTexturePack& pack = packs.emplace_back();
            // The loader names a pack by the source it was given.
            for (const auto* loaded : {&state.packs, &state.packs_before}) {
                const auto source = std::find_if(loaded->begin(), loaded->end(), [&](const auto& loaded_pack) {
                    return loaded_pack.first == refusal.path;
                });
                if (source != loaded->end()) {
                    pack.mod_id = source->second;
                    break;
                }
            }
            pack.refusal = std::move(refusal);
            pack.since = step;
            for (const RefusedTexturePack& before : record.last.packs) {
                if (same_refusal(before, pack)) {
                    pack.since = before.since;
                    break;
                }
            }
        }
        changed =
            !std::equal(packs.begin(), packs.end(), record.last.packs.begin(), record.last.packs.end(), &same_record);
        if (changed) {
            record.last.packs = std::move(packs);
            ++record.last.version;
        }
    }
    if (void (*const listener)() = refusals_listener.load(); changed && listener != nullptr) {
        listener();
    }
}

// What the loader leaves out changes when it shows a load handed over before, and as the game
// draws (a streamed file it cannot afford). Cheap when nothing changed: one atomic read.
void note_refusal_changes(Vaelo::TexturePackLoader& loader) {
    LoadState& state = load_state();
    // Read before the refusals: a change after this read is noticed at the next drain.
    const std::uint64_t changes = loader.packRefusalChanges();
    if (&loader == state.loader && changes == state.refusal_changes) {
        return;
    }
    state.loader = &loader;
    state.refusal_changes = changes;
    record_refusals(loader.packRefusals(), state);
}

std::string option_error_text(const plixo::mods::ConfigOption& option, const char* problem) {
    return "Mod has the special config option id for enabling an HD texture pack (\"" + option.id + "\"), but " +
           problem;
}

// Applies one action to the context's pack sets.
void apply_action(VaeloContext& context, const TexturePackAction& action) {
    std::visit(
        [&](const auto& a) {
            using Action = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<Action, TexturePackEnableAction>) {
                context.enabled_texture_packs().insert(a.mod_id);
            } else if constexpr (std::is_same_v<Action, TexturePackDisableAction>) {
                context.enabled_texture_packs().erase(a.mod_id);
            } else if constexpr (std::is_same_v<Action, TexturePackSecondaryEnableAction>) {
                context.secondary_disabled_texture_packs().erase(a.mod_id);
            } else if constexpr (std::is_same_v<Action, TexturePackSecondaryDisableAction>) {
                context.secondary_disabled_texture_packs().insert(a.mod_id);
            }
            // An update changes no set: the pass reloads the packs in the current mod order.
        },
        action);
}

} // namespace

TexturePackModRegistry& texture_pack_mod_registry() {
    static NoModsRegistry no_mods;
    TexturePackModRegistry* const installed = installed_registry.load();
    return installed ? *installed : no_mods;
}

void set_texture_pack_mod_registry(TexturePackModRegistry* registry) {
    installed_registry = registry;
}

void enqueue_texture_pack_action(TexturePackAction action) {
    action_queue().enqueue(std::move(action));
}

TexturePackModRegistry& runtime_texture_pack_mod_registry() {
    static ForwardingRegistry registry;
    return registry;
}

void register_texture_pack_content() {
    plixo::mods::ModContentType texture_pack;
    texture_pack.content_filename = "vaelo.json";
    texture_pack.allow_runtime_toggle = true;
    texture_pack.on_enabled = &on_texture_pack_mod_enabled;
    texture_pack.on_disabled = &on_texture_pack_mod_disabled;
    texture_pack.on_reordered = &queue_texture_pack_update;
    const std::uint64_t id = plixo::mods::register_content_type(std::move(texture_pack));
    plixo::mods::register_container_type("vlz", {id}, false);
}

void on_texture_pack_mod_enabled(plixo::mods::ModContext& context, plixo::mods::ModHandle& mod) {
    const std::string& mod_id = mod.manifest.mod_id;
    enqueue_texture_pack_action(TexturePackEnableAction{mod_id});
    const plixo::mods::ConfigSchema& schema = context.get_mod_config_schema(mod_id);
    const auto option = schema.options_by_id.find(std::string(kTexturePackEnabledOptionId));
    if (option == schema.options_by_id.end() || !is_texture_pack_option_valid(schema.options[option->second], false)) {
        return;
    }
    const plixo::mods::ConfigValue value =
        context.get_mod_config_value_by_id(mod_id, std::string(kTexturePackEnabledOptionId));
    const auto* index = std::get_if<std::uint32_t>(&value);
    if (index != nullptr && *index != 0) {
        enqueue_texture_pack_action(TexturePackSecondaryEnableAction{mod_id});
    } else {
        enqueue_texture_pack_action(TexturePackSecondaryDisableAction{mod_id});
    }
}

void on_texture_pack_mod_disabled(plixo::mods::ModContext&, plixo::mods::ModHandle& mod) {
    enqueue_texture_pack_action(TexturePackDisableAction{mod.manifest.mod_id});
}

void queue_texture_pack_update(plixo::mods::ModContext&) {
    enqueue_texture_pack_action(TexturePackUpdateAction{});
}

void queue_texture_pack_secondary_enable(const std::string& mod_id) {
    enqueue_texture_pack_action(TexturePackSecondaryEnableAction{mod_id});
}

void queue_texture_pack_secondary_disable(const std::string& mod_id) {
    enqueue_texture_pack_action(TexturePackSecondaryDisableAction{mod_id});
}

void show_error_message(const std::string& text) {
    std::fprintf(stderr, "[ERROR] %s\n", text.c_str());
    if (const auto show_error = thalvix::installed_callbacks().error.show_error) {
        show_error(text.c_str());
    }
}

bool is_texture_pack_option_valid(const plixo::mods::ConfigOption& option, bool report,
                                  const ErrorMessageSink& show_error) {
    if (option.id != kTexturePackEnabledOptionId) {
        return false;
    }
    if (option.type == plixo::mods::ConfigOptionType::Enum) {
        const auto* choices = std::get_if<plixo::mods::ConfigOptionEnum>(&option.variant);
        if (choices != nullptr && choices->options.size() == 2) {
            return true;
        }
        if (report) {
            show_error(option_error_text(option, "the config option doesn't have exactly 2 values."));
        }
        return false;
    }
    if (report) {
        show_error(option_error_text(option, "the config option is not an enum."));
    }
    return false;
}

void process_texture_pack_actions(VaeloContext& context) {
    bool changed = false;
    TexturePackAction action;
    while (action_queue().try_dequeue(action)) {
        apply_action(context, action);
        changed = true;
    }
    Vaelo::TexturePackLoader& loader = *context.application()->texturePackLoader();
    if (!changed) {
        note_refusal_changes(loader);
        return;
    }

    TexturePackModRegistry& mods = context.texture_pack_mods();
    std::vector<std::pair<std::int64_t, std::string>> active;
    for (const std::string& mod_id : context.enabled_texture_packs()) {
        if (!context.secondary_disabled_texture_packs().contains(mod_id)) {
            active.emplace_back(mods.mod_order_index(mod_id), mod_id);
        }
    }
    // The mod order decides which pack wins; the id only makes equal positions repeatable.
    std::sort(active.begin(), active.end());

    std::vector<Vaelo::ReplacementSource> sources;
    std::vector<std::pair<std::filesystem::path, std::string>> packs;
    sources.reserve(active.size());
    for (const auto& [order, mod_id] : active) {
        std::filesystem::path path = mods.mod_path(mod_id);
        // A pack with no package file (one opened from memory, or gone since it was queued)
        // cannot be opened by path; the packs after it still load.
        if (path.empty()) {
            std::fprintf(stderr, "[WARN] Texture pack \"%s\" has no package file; it is not loaded\n", mod_id.c_str());
            continue;
        }
        // The pack's database lies at the root of its package, where the mod system found it.
        packs.emplace_back(path, mod_id);
        sources.push_back({std::move(path), std::string()});
    }

    // The load is made off this thread: the game draws with the packs shown until the loader shows
    // the new ones, whose refusals a later drain then keeps. A clear is shown at once.
    if (sources.empty()) {
        loader.clearReplacements();
    } else {
        loader.loadReplacementDirectories(sources);
    }
    LoadState& state = load_state();
    state.packs_before = std::move(state.packs);
    state.packs = std::move(packs);
    note_refusal_changes(loader);
}

TexturePackRefusals texture_pack_refusals() {
    RefusalRecord& record = refusal_record();
    const std::lock_guard lock(record.mutex);
    return record.last;
}

void set_texture_pack_refusals_listener(void (*listener)()) {
    refusals_listener = listener;
}

} // namespace glue
