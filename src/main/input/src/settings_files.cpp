#include "input/settings_files.h"

#include <array>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "input/controls_settings.h"
#include "input/general_settings.h"
#include "input/graphics_settings.h"
#include "input/settings_hooks.h"
#include "input/settings_storage.h"
#include "input/settings_values.h"
#include "input/sound_settings.h"
#include "platform/paths.h"
#include "platform/safe_file.h"
#include "thalvix/error.h"
#include "thalvix/write_retry.h"

namespace plixo {
namespace {

using std::filesystem::path;

void reset_general_config() {
    general_config_from_json(json());
}

void reset_sound_config() {
    settings_hooks().reset_sound_settings();
}

// The four files, in the order they are read and written.
struct SettingsFile {
    const char* name;
    json (*contents)(); // what the file holds for the current values
    bool (*load)(const path&);
    void (*reset)(); // the defaults, when neither the file nor its backup reads
};

constexpr std::size_t kGraphics = 1;
constexpr std::array<SettingsFile, 4> kFiles = {{
    {"general.json", &general_config_json, &load_general_config, &reset_general_config},
    {"graphics.json", &graphics_config_json, &load_graphics_config, &reset_graphics_config},
    {"controls.json", &controls_config_json, &load_controls_config, &reset_all_bindings_to_defaults},
    {"sound.json", &sound_config_json, &load_sound_config, &reset_sound_config},
}};

// What this run knows of the files on disk. A file whose write failed, or whose values no
// longer match what it was last read or written with, is pending: the next save and the
// program's end write it again.
struct SettingsWrites {
    // Held for the whole of a write: the Gfx Thread writes graphics.json too.
    std::mutex mutex;
    // The contents each file was last read or written with; none when unknown.
    std::array<std::optional<json>, kFiles.size()> stored;
    std::array<bool, kFiles.size()> write_failed{};
    // Whether this run has read the file (or its backup, or written it): until then its values are
    // defaults, not the player's, and the end must not write them over what the file holds.
    std::array<bool, kFiles.size()> read{};
    // The player is told once when writes start to fail, and again only after every file was
    // written once more, so that a read-only folder does not bury them in messages.
    thalvix::WriteRetry retry;
};

// Never destroyed: the Gfx Thread may write graphics.json while the process ends.
SettingsWrites& settings_writes() {
    static auto* const writes = new SettingsWrites;
    return *writes;
}

// Creates the data folder; a failure is reported and the files are still attempted, so that
// start-up goes on with defaults and a later save can succeed once the folder is writable.
void create_data_folder(const path& folder) {
    if (folder.empty()) {
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        settings_warning("Cannot create the data folder " + folder.string() + " (" + ec.message() + ")");
    }
}

// Runs one file's step; nothing it raises (only allocation can) may end start-up or the menu.
template <typename Step> void guarded(const char* name, Step&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        settings_warning(std::string("Handling ") + name + " failed: " + e.what());
    }
}

// One round of writes, under the mutex; what to tell the player comes out of it and is shown
// after the mutex is released, since the box waits for the player.
class WriteRound {
public:
    explicit WriteRound(path folder) : writes_(settings_writes()), lock_(writes_.mutex), folder_(std::move(folder)) {}

    // Writes one file from the current values; a failure leaves it pending.
    void write(std::size_t index) {
        const SettingsFile& file = kFiles[index];
        bool written = false;
        platform::CommitFailure failure;
        guarded(file.name, [&] {
            json contents = file.contents();
            if (save_json_file(folder_ / file.name, contents, &failure)) {
                writes_.stored[index] = std::move(contents);
                written = true;
            }
        });
        writes_.write_failed[index] = !written;
        writes_.read[index] = true;
        if (!written) {
            failed_.push_back(file.name);
            if (failure.error) {
                reasons_.push_back(platform::commit_failure_text(failure));
            }
        }
    }

    // Writes the file when its values differ from what it was last read or written with; never
    // one this run has not read.
    void write_if_changed(std::size_t index) {
        if (!writes_.read[index]) {
            return;
        }
        bool changed = true;
        guarded(kFiles[index].name, [&] {
            const std::optional<json>& stored = writes_.stored[index];
            changed = writes_.write_failed[index] || !stored || *stored != kFiles[index].contents();
        });
        if (changed) {
            write(index);
        }
    }

    // The values were just read from the file (or its backup).
    void mark_read(std::size_t index) {
        guarded(kFiles[index].name, [&] { writes_.stored[index] = kFiles[index].contents(); });
        writes_.write_failed[index] = false;
        writes_.read[index] = true;
    }

    // Nothing is known of what the file holds (it was set aside): the next save, or the
    // program's end, writes it.
    void mark_unknown(std::size_t index) {
        writes_.stored[index].reset();
        writes_.write_failed[index] = false;
        writes_.read[index] = true;
    }

    void forget_everything() {
        writes_.stored = {};
        writes_.write_failed = {};
        writes_.read = {};
        writes_.retry = thalvix::WriteRetry();
    }

    // The text for the player when a write failed and they have not been told yet, or when the
    // program is ending (`last_chance`: nothing writes the files again) and this round failed;
    // empty otherwise.
    std::string failure_message(bool last_chance) {
        bool pending = false;
        for (bool failed : writes_.write_failed) {
            pending = pending || failed;
        }
        const bool tell = last_chance ? writes_.retry.record_last(!pending) : writes_.retry.record(!pending);
        if (!tell || failed_.empty()) {
            return {};
        }
        std::string names;
        for (const std::string& name : failed_) {
            names += (names.empty() ? "" : ", ") + name;
        }
        std::string reasons;
        for (const std::string& reason : reasons_) {
            reasons += (reasons.empty() ? " (" : "; ") + reason;
        }
        reasons += reasons.empty() ? "" : ")";
        // Without a data folder the files lie in the current folder, the program's own.
        const std::string where =
            folder_.empty() ? std::string("the program's folder") : "\"" + platform::path_to_utf8(folder_) + "\"";
        return "The settings could not be saved: writing " + names + " in " + where + " failed" + reasons +
               ". Check your file permissions and whether the folder has been moved to Dropbox or " +
               "similar, as this can cause issues." +
               (last_chance ? " The changes are lost."
                            : " Your changes are kept and written again when the settings are next saved and "
                              "when the program closes.");
    }

private:
    SettingsWrites& writes_;
    std::lock_guard<std::mutex> lock_;
    path folder_;
    std::vector<std::string> failed_;
    std::vector<std::string> reasons_;
};

// `at_end`: the program is ending, and the end must not wait for the player to close a box.
void tell_player(const std::string& text, bool at_end = false) {
    if (text.empty()) {
        return;
    }
    if (at_end) {
        thalvix::report_error_at_end(text.c_str());
    } else {
        settings_hooks().show_error_message(text.c_str());
    }
}

// Runs `write` on a round in the data folder, made first; writes nothing when there is no data
// folder.
template <typename Write> void write_settings(bool last_chance, Write&& write) {
    std::string message;
    guarded("the settings", [&] {
        path folder = get_app_folder_path();
        if (folder.empty()) {
            return;
        }
        create_data_folder(folder);
        WriteRound round(std::move(folder));
        write(round);
        message = round.failure_message(last_chance);
    });
    tell_player(message, last_chance);
}

} // namespace

void load_config() {
    path folder;
    guarded("the data folder", [&] {
        folder = get_app_folder_path();
        create_data_folder(folder);
    });
    std::string message;
    {
        WriteRound round(folder);
        round.forget_everything();
        for (std::size_t index = 0; index < kFiles.size(); ++index) {
            const SettingsFile& file = kFiles[index];
            const path file_path = folder / file.name;
            // A file that does not parse is kept aside before anything can replace it: the
            // player may want back what it held.
            std::optional<path> aside;
            bool loaded = false;
            guarded(file.name, [&] {
                aside = set_aside_damaged_json(file_path);
                loaded = file.load(file_path);
                if (!loaded) {
                    file.reset();
                }
            });
            if (loaded && !aside) {
                round.mark_read(index);
            } else if (loaded) {
                // Read from the backup: the file itself is written anew at the next save or
                // at the program's end.
                round.mark_unknown(index);
            } else {
                round.write(index);
            }
            if (aside) {
                message +=
                    std::string(message.empty() ? "" : "\n\n") + "The settings file " + file.name +
                    " could not be read. It was kept as \"" + platform::path_to_utf8(*aside) + "\", and " +
                    (loaded ? "its settings were read from its backup." : "its settings were reset to the defaults.");
            }
        }
        const std::string failure = round.failure_message(false);
        message += std::string(message.empty() || failure.empty() ? "" : "\n\n") + failure;
    }
    // The forced end (after a termination signal the orderly end did not answer in time, or a
    // fatal error) writes what the orderly end would have, as it writes the saves; only once the
    // files were read, so that an end during start-up leaves them as they are.
    static std::once_flag flush_registered;
    std::call_once(flush_registered, [] { thalvix::register_pre_exit_flush(&save_changed_config); });
    tell_player(message);
}

void save_config() {
    write_settings(false, [](WriteRound& round) {
        for (std::size_t index = 0; index < kFiles.size(); ++index) {
            round.write(index);
        }
    });
}

void save_changed_config() {
    write_settings(true, [](WriteRound& round) {
        for (std::size_t index = 0; index < kFiles.size(); ++index) {
            round.write_if_changed(index);
        }
    });
}

void save_graphics_settings() {
    write_settings(false, [](WriteRound& round) { round.write(kGraphics); });
}

} // namespace plixo
