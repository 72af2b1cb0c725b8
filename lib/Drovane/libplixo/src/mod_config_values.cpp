// The mods' configuration values, and the registry's save thread that writes them (and
// "mods.json") once the requests of a burst have stopped.

#include <chrono>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "config_save_queue.h"
#include "platform/paths.h"
#include "platform/safe_file.h"
#include "plixo/mod_context.h"
#include "plixo/mods_json.h"
#include "thalvix/error.h"
#include "thalvix/write_retry.h"

namespace plixo::mods {
namespace {

ConfigValue default_value(const ConfigOption& option) {
    // Each kind's default is of its value's alternative: a choice index, a number, a text.
    return std::visit([](const auto& kind) { return ConfigValue(kind.default_value); }, option.variant);
}

// What the save thread writes of one mod, copied under the registry's locks.
struct ModConfigCopy {
    std::string mod_id;
    ModVersion version;
    ConfigStorage storage;
    ConfigSchema schema;
};

} // namespace

void ModContext::set_mod_config_value(std::uint64_t index, const std::string& option_id, ConfigValue value) {
    if (index >= opened_mods_.size()) {
        return;
    }
    ModHandle& mod = opened_mods_[index];
    {
        std::lock_guard lock(config_lock_);
        const ConfigSchema& schema = mod.manifest.config_schema;
        const auto option = schema.options_by_id.find(option_id);
        if (option != schema.options_by_id.end() && config_value_fits(schema.options[option->second], value)) {
            mod.config_storage.insert_or_assign(option_id, std::move(value));
        }
    }
    // Also for a refused value: the file is then written again with what it held.
    config_queue_->enqueue(ModConfigQueueSaveMod{mod.manifest.mod_id});
}

void ModContext::set_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id,
                                            ConfigValue value) {
    const auto opened = opened_mods_by_id_.find(mod_id);
    if (opened != opened_mods_by_id_.end()) {
        set_mod_config_value(opened->second, option_id, std::move(value));
    }
}

ConfigValue ModContext::get_mod_config_value(std::uint64_t index, const std::string& option_id) const {
    if (index >= opened_mods_.size()) {
        return {};
    }
    const ModHandle& mod = opened_mods_[index];
    std::lock_guard lock(config_lock_);
    if (const auto stored = mod.config_storage.find(option_id); stored != mod.config_storage.end()) {
        return stored->second;
    }
    const ConfigSchema& schema = mod.manifest.config_schema;
    if (const auto option = schema.options_by_id.find(option_id); option != schema.options_by_id.end()) {
        return default_value(schema.options[option->second]);
    }
    return {};
}

ConfigValue ModContext::get_mod_config_value_by_id(const std::string& mod_id, const std::string& option_id) const {
    const auto opened = opened_mods_by_id_.find(mod_id);
    return opened != opened_mods_by_id_.end() ? get_mod_config_value(opened->second, option_id) : ConfigValue();
}

void ModContext::end_config_thread() {
    std::lock_guard lock(config_thread_mutex_);
    if (!config_thread_.joinable()) {
        return;
    }
    config_queue_->enqueue(ModConfigQueueEnd{});
    config_thread_.join();
}

void ModContext::flush_config_saves(bool last) {
    std::future<void> done;
    {
        std::lock_guard lock(config_thread_mutex_);
        if (!config_thread_.joinable()) {
            return;
        }
        auto written = std::make_shared<std::promise<void>>();
        done = written->get_future();
        // The thread answers it before it ends, also when an end request comes right after.
        config_queue_->enqueue(ModConfigQueueFlush{std::move(written), last});
    }
    done.wait();
}

std::string ModContext::write_pending_config(std::unordered_set<std::string>& pending_mods, bool& save_mods_json) {
    std::vector<ModConfigCopy> mods;
    std::unordered_set<std::string> enabled;
    std::vector<std::string> order;
    std::filesystem::path config_directory;
    std::filesystem::path mods_json_path;
    {
        std::lock_guard lock(mod_lock_);
        config_directory = mod_config_directory_;
        mods_json_path = mods_json_path_;
        for (const std::string& mod_id : pending_mods) {
            const ModHandle* mod = find_opened_mod(mod_id);
            // A mod that is gone (a rescan dropped it) has nothing to write.
            if (mod == nullptr) {
                continue;
            }
            std::lock_guard values(config_lock_);
            mods.push_back({mod_id, mod->manifest.version, mod->config_storage, mod->manifest.config_schema});
        }
        if (save_mods_json) {
            enabled = enabled_mods_;
            order.reserve(mod_order_.size());
            for (const std::uint64_t row : mod_order_) {
                order.push_back(opened_mods_[row].manifest.mod_id);
            }
        }
    }
    // Files are written with no lock held, so a slow disk never blocks the menus or the game.
    // What fails stays pending: the copies are taken again at the next try, so it then writes
    // whatever the values are by then. Before the runtime gave the registry its folders there
    // is nowhere to write.
    std::string failed;
    const auto note = [&](const std::filesystem::path& path, const platform::CommitFailure& failure) {
        if (failed.empty()) {
            failed = platform::path_to_utf8_or(path, "in the data folder") + " (" +
                     platform::commit_failure_text(failure) + ")";
        }
    };
    std::unordered_set<std::string> still_pending;
    if (!config_directory.empty()) {
        for (const ModConfigCopy& mod : mods) {
            const std::filesystem::path path = config_directory / mod_config_file_name(mod.mod_id);
            platform::CommitFailure failure;
            if (!save_mod_config_storage(path, mod.mod_id, mod.version, mod.storage, mod.schema, &failure)) {
                still_pending.insert(mod.mod_id);
                note(path, failure);
            }
        }
    }
    pending_mods = std::move(still_pending);
    platform::CommitFailure failure;
    if (save_mods_json && !mods_json_path.empty() && !write_mods_json(mods_json_path, enabled, order, &failure)) {
        note(mods_json_path, failure);
    } else {
        save_mods_json = false;
    }
    return failed;
}

namespace {

// `failed`: the file and the reason. `last`: the thread is ending, and nothing writes the
// changes again.
std::string config_write_failure_message(const std::string& failed, bool last) {
    return "Failed to write the mod settings file " + failed +
           ". Check your file permissions and whether the data folder has been moved to Dropbox or similar, as this "
           "can cause issues." +
           (last ? " The changes are lost." : " The changes are kept and written again later.");
}

} // namespace

void mod_config_thread_proc(ModContext& context) {
    ConfigSaveQueue& queue = *context.config_queue_;
    std::unordered_set<std::string> pending_mods;
    bool save_mods_json = false;
    bool running = true;
    std::vector<std::shared_ptr<std::promise<void>>> flushes;
    // A flush of the program's forced end: what it fails to write is lost, as at the end request.
    bool ending = false;
    const auto take = [&](ModConfigQueueRequest& request) {
        if (auto* save_mod = std::get_if<ModConfigQueueSaveMod>(&request)) {
            pending_mods.insert(std::move(save_mod->mod_id));
        } else if (std::holds_alternative<ModConfigQueueSave>(request)) {
            save_mods_json = true;
        } else if (auto* flush = std::get_if<ModConfigQueueFlush>(&request)) {
            flushes.push_back(std::move(flush->written));
            ending = ending || flush->last;
        } else {
            running = false;
        }
    };
    // A write that failed is tried again after a pause, one quiet period at first and longer
    // with every further failure, also when no new request comes: the change the player made
    // last must reach the file without waiting for another.
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(context.config_save_delay_);
    thalvix::WriteRetry retry({delay, delay * 30});
    while (running) {
        ModConfigQueueRequest request;
        bool requested;
        if (retry.failing()) {
            requested = queue.wait_dequeue_for(request, retry.retry_delay());
        } else if (!(requested = queue.wait_dequeue(request))) {
            continue;
        }
        if (requested) {
            take(request);
            // The quiet period starts again with every request of the burst; a flush cuts it short.
            while (running && flushes.empty() && queue.wait_dequeue_for(request, context.config_save_delay_)) {
                take(request);
            }
        }
        // The queue keeps order only among one thread's requests: the end request, or a flush,
        // may be taken before a change another thread (the menus) queued just before it.
        // Everything queued by now is taken, so that change is written too.
        while ((!running || !flushes.empty()) && queue.try_dequeue(request)) {
            take(request);
        }
        // Also at the end request: a change made just before the registry goes is not lost.
        const std::string failed = context.write_pending_config(pending_mods, save_mods_json);
        const bool last = !running || ending;
        if (last ? retry.record_last(failed.empty()) : retry.record(failed.empty())) {
            // The end of the program waits for this thread, so it never waits for the player:
            // the box is shown on a thread of its own while this one goes on trying, and at the
            // end the text is kept for the end's own last box.
            const std::string message = config_write_failure_message(failed, last);
            if (!last) {
                thalvix::report_error_in_background(message.c_str());
            } else {
                thalvix::report_error_at_end(message.c_str());
            }
        }
        for (const std::shared_ptr<std::promise<void>>& written : flushes) {
            written->set_value();
        }
        flushes.clear();
    }
}

} // namespace plixo::mods
