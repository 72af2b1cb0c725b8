#include "glue/texture_pack_actions.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <tuple>
#include <type_traits>
#include <utility>

#include <concurrentqueue/concurrentqueue.h>

#include "glue/vaelo_context.h"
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
    std::optional<ModConfigOption> find_config_option(const std::string&, std::string_view) override {
        return std::nullopt;
    }
    std::optional<std::uint32_t> config_enum_index(const std::string&, std::string_view) override {
        return std::nullopt;
    }
    std::int64_t mod_order_index(const std::string&) override { return -1; }
    std::filesystem::path mod_path(const std::string&) override { return {}; }
};

std::atomic<TexturePackModRegistry*> installed_registry{nullptr};

std::string option_error_text(const ModConfigOption& option, const char* problem) {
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

void on_texture_pack_mod_enabled(TexturePackModRegistry& registry, const std::string& mod_id) {
    enqueue_texture_pack_action(TexturePackEnableAction{mod_id});
    const std::optional<ModConfigOption> option = registry.find_config_option(mod_id, kTexturePackEnabledOptionId);
    if (!option || !is_texture_pack_option_valid(*option, false)) {
        return;
    }
    const std::optional<std::uint32_t> value = registry.config_enum_index(mod_id, kTexturePackEnabledOptionId);
    if (value && *value != 0) {
        enqueue_texture_pack_action(TexturePackSecondaryEnableAction{mod_id});
    } else {
        enqueue_texture_pack_action(TexturePackSecondaryDisableAction{mod_id});
    }
}

void on_texture_pack_mod_disabled(const std::string& mod_id) {
    enqueue_texture_pack_action(TexturePackDisableAction{mod_id});
}

void queue_texture_pack_update() {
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

bool is_texture_pack_option_valid(const ModConfigOption& option, bool report, const ErrorMessageSink& show_error) {
    if (option.id != kTexturePackEnabledOptionId) {
        return false;
    }
    if (option.type == ModConfigOption::kEnum) {
        if (option.enum_options.size() == 2) {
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
    if (!changed) {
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
    sources.reserve(active.size());
    for (const auto& [order, mod_id] : active) {
        sources.push_back({mods.mod_path(mod_id), mod_id});
    }

    Vaelo::TextureCache& cache = *context.application()->textureCache;
    if (sources.empty()) {
        cache.clearReplacements();
    } else {
        cache.loadReplacementDirectories(sources);
    }
}

} // namespace glue
