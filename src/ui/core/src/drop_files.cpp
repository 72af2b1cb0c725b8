#include "plixoui/drop_files.h"

#include "glue/main_thread_tasks.h"
#include "platform/paths.h"
#include "platform/printable_text.h"
#include "plixo/mod_installer.h"
#include "plixo/runtime_services.h"
#include "plixoui/menu_controller.h"
#include "plixoui/prompt.h"
#include "plixoui/ui_context.h"
#include "plixoui/ui_state.h"
#include "ui_internal.h"

#include <algorithm>
#include <deque>
#include <mutex>

namespace plixoui {
namespace {

using plixo::mods::ModInstallResult;

struct ModInstallConflict {
    std::string old_display_name;
    std::string new_display_name;
    std::string old_mod_id;
    std::string new_mod_id;
    plixo::ModVersion old_version;
    plixo::ModVersion new_version;
};

void refresh_mod_menu() {
    // The request may open the configuration menu's context on this thread.
    const ContextId previous = close_current_context();
    // The commit scanned the folder: the menu lists what that scan opened and tells what it refused.
    menus().request_mod_menu_refresh(false);
    if (previous != kNoContext) {
        open_context(previous);
    }
}

void cancel_install(const ModInstallResult& result) {
    std::vector<std::string> errors;
    plixo::mods::cancel_mod_install(result, errors);
}

void tell_source(const DropAnswer& answer, bool installed) {
    if (answer) {
        answer(installed);
    }
}

// Whether the drop's files were put in place, every one of them.
bool commit_install(const ModInstallResult& result) {
    std::vector<std::string> errors;
    plixo::mods::finish_mod_install(result, errors);
    // The registry names what the folder holds now, before anything reads it again: a drop that
    // waited is taken up right after this one, and asks it which mod each file it replaces holds.
    // Left to the mod menu's next update, the registry still had every mod closed by an Overwrite,
    // or no mod opened from a package just put in place ("? (0.0.0)" for an installed mod).
    plixo::mods::rescan_mod_folder();
    refresh_mod_menu();
    // A file that could not be put in place is the player's to know about.
    if (!errors.empty()) {
        open_info_prompt("Error Installing Mods", join_prompt_lines(errors), "OK", {}, PromptColor::Grey, "");
    }
    return errors.empty() && !result.pending_installs.empty();
}

std::vector<ModInstallConflict> find_conflicts(const ModInstallResult& result) {
    std::vector<ModInstallConflict> conflicts;
    for (const plixo::mods::PendingModInstall& pending : result.pending_installs) {
        if (!pending.replaces_existing) {
            continue;
        }
        const std::string old_id = plixo::mods::get_mod_id_from_filename(pending.mod_path.filename());
        std::optional<plixo::mods::ModDetails> details;
        if (!old_id.empty()) {
            details = plixo::mods::get_details_for_mod(old_id);
        }
        if (details) {
            conflicts.push_back({details->display_name, pending.display_name, details->mod_id, pending.mod_id,
                                 details->version, pending.version});
        } else {
            conflicts.push_back(
                {"?", pending.display_name, "", pending.mod_id, plixo::ModVersion{0, 0, 0, ""}, pending.version});
        }
    }
    return conflicts;
}

// Packages named at most on the line that says nothing was installed: it stays one line or two.
constexpr std::size_t kMaxNamedPackages = 4;

// Below the errors of an aborted drop: the packages that staged without trouble are left out
// with the rest, which the player could not tell from the errors alone (one bad file among
// several good ones names only itself).
std::string nothing_installed_line(const ModInstallResult& result) {
    std::vector<std::string> names;
    for (const plixo::mods::PendingModInstall& pending : result.pending_installs) {
        names.push_back(platform::printable_text(platform::path_to_utf8(pending.mod_path.filename())));
    }
    if (names.empty()) {
        return "Nothing was installed.";
    }
    std::string line = "Nothing was installed, so these are left out too: ";
    const std::size_t named = std::min(names.size(), kMaxNamedPackages);
    for (std::size_t i = 0; i < named; ++i) {
        line += (i == 0 ? "" : ", ") + names[i];
    }
    if (named < names.size()) {
        line += " and " + std::to_string(names.size() - named) + " more";
    }
    return line + ".";
}

// What the installer tells, it tells over the mods tab of the configuration menu.
void show_mods_tab() {
    const Menus& table = menus();
    {
        // The tab set and its listeners are the toolkit's, which the frame uses on its thread.
        const ToolkitLock lock;
        table.set_config_tab(4);
    }
    const ContextId config = table.get_config_context_id();
    if (config != kNoContext && !is_context_shown(config)) {
        hide_all_contexts();
        show_context(config);
    }
}

std::string describe_conflict(const ModInstallConflict& conflict) {
    const std::string old_version = version_to_string(conflict.old_version);
    const std::string new_version = version_to_string(conflict.new_version);
    if (conflict.old_display_name == conflict.new_display_name) {
        return conflict.old_display_name + " (" + old_version + " -> " + new_version + ")";
    }
    return conflict.old_display_name + " (" + old_version + ") -> " + conflict.new_display_name + " (" + new_version +
           ")";
}

// Why a drop is told, not installed.
enum class Refusal {
    None,
    // Made while a box or a file dialog held the program.
    DuringBox,
    // From a program that still waited for the answer of its earlier drop.
    BehindUnansweredDrop,
};

// A drop waits while another is being installed or a prompt waits for the player's answer, and
// is taken up after them, in the order drops were made, as at any other time: a question is
// never cancelled by a drop, and one drop is staged, committed or cancelled at a time (window
// drops and the install dialog come on different threads, and their stagings share the mods
// folder's ".new" and ".old" names).
struct WaitingDrop {
    std::vector<std::filesystem::path> files;
    Refusal refusal = Refusal::None;
    DropAnswer answer;
};

// Guards the two below. Never held while a prompt or a UI lock is taken: the UI frame drops
// files (the install dialog) with ui_mutex held.
std::mutex drops_mutex;
std::deque<WaitingDrop> waiting_drops;
// A drop is being taken up, from its staging until it has shown what came of it.
bool drop_in_progress = false;
// take_up_waiting_drops is to run once no prompt waits for the player.
bool resume_requested = false;

void install(const std::vector<std::filesystem::path>& files, const DropAnswer& answer) {
    show_mods_tab();
    const PromptId wait = open_notification_prompt("Installing Mods", "Please Wait", "");

    ModInstallResult result;
    plixo::mods::install_mods(files, result);
    close_prompt(wait);

    if (!result.errors.empty()) {
        // One bad file aborts the whole drop.
        std::vector<std::string> lines = shorten_prompt_list(result.errors);
        lines.push_back(nothing_installed_line(result));
        open_info_prompt("Error Installing Mods", join_prompt_lines(lines), "OK", {}, PromptColor::Grey, "");
        cancel_install(result);
        tell_source(answer, false);
        return;
    }

    const std::vector<ModInstallConflict> conflicts = find_conflicts(result);
    if (conflicts.empty()) {
        tell_source(answer, commit_install(result));
        return;
    }
    std::vector<std::string> lines;
    for (const ModInstallConflict& conflict : conflicts) {
        lines.push_back(describe_conflict(conflict));
    }
    // Each action owns its copy of the staging: the question is answered after this returns.
    open_choice_prompt(
        "Overwrite Mods?", join_prompt_lines(lines), "Overwrite", "Cancel",
        [result, answer] {
            plixo::mods::close_mods();
            tell_source(answer, commit_install(result));
        },
        [result, answer] {
            cancel_install(result);
            tell_source(answer, false);
        },
        PromptColor::Green, PromptColor::Red, 1, "");
}

void tell_refused(Refusal refusal) {
    show_mods_tab();
    const char* why = refusal == Refusal::DuringBox
                          ? "Files dropped while a box was open were not installed."
                          : "Files dropped while an earlier drop from the same program waited were not installed.";
    open_info_prompt("Error Installing Mods", std::string(why) + " Drop them again to install them.", "OK", {},
                     PromptColor::Grey, "");
}

void tell_installing_not_offered() {
    open_info_prompt("Error Installing Mods", "Mods can only be installed before the game starts.", "OK", {},
                     PromptColor::Grey, "");
}

void take_up_waiting_drops();

// The main thread takes the waiting drops up once the player has answered: the answer comes on
// the UI frame's thread, which must not stage files while it draws.
void take_up_after_answer() {
    {
        std::lock_guard lock(drops_mutex);
        if (resume_requested) {
            return;
        }
        resume_requested = true;
    }
    when_no_prompt_waits([] {
        {
            std::lock_guard lock(drops_mutex);
            resume_requested = false;
        }
        glue::run_on_main_thread(&take_up_waiting_drops);
    });
}

// Takes up the waiting drops on this thread, oldest first, while no drop is in progress and no
// prompt waits for the player.
void take_up_waiting_drops() {
    for (;;) {
        WaitingDrop drop;
        {
            std::lock_guard lock(drops_mutex);
            // The drop in progress takes the rest up when it is done.
            if (drop_in_progress || waiting_drops.empty()) {
                return;
            }
            drop = std::move(waiting_drops.front());
            waiting_drops.pop_front();
            drop_in_progress = true;
        }
        // Asked once the drop is this thread's: the drop before it stayed in progress until its
        // own question was open, so that question is seen here.
        if (prompt_waits_for_player()) {
            {
                std::lock_guard lock(drops_mutex);
                waiting_drops.push_front(std::move(drop));
                drop_in_progress = false;
            }
            take_up_after_answer();
            return;
        }
        if (plixo::game_has_started()) {
            // The game started while the drop waited.
            tell_installing_not_offered();
            tell_source(drop.answer, false);
        } else if (drop.refusal != Refusal::None) {
            tell_refused(drop.refusal);
        } else {
            install(drop.files, drop.answer);
        }
        {
            std::lock_guard lock(drops_mutex);
            drop_in_progress = false;
        }
    }
}

void take_up_drop(WaitingDrop drop) {
    {
        std::lock_guard lock(drops_mutex);
        waiting_drops.push_back(std::move(drop));
    }
    take_up_waiting_drops();
}

void tell_refused_in_turn(Refusal refusal) {
    if (plixo::game_has_started()) {
        tell_installing_not_offered();
        return;
    }
    take_up_drop({{}, refusal, {}});
}

} // namespace

std::string version_to_string(const plixo::ModVersion& version) {
    return std::to_string(static_cast<std::int32_t>(version.major)) + "." +
           std::to_string(static_cast<std::int32_t>(version.minor)) + "." +
           std::to_string(static_cast<std::int32_t>(version.patch)) + version.label;
}

void drop_files(const std::vector<std::filesystem::path>& files, const DropAnswer& answer) {
    if (plixo::game_has_started()) {
        tell_installing_not_offered();
        tell_source(answer, false);
        return;
    }
    take_up_drop({files, Refusal::None, answer});
}

void detail::forget_waiting_drops() {
    std::deque<WaitingDrop> forgotten;
    {
        std::lock_guard lock(drops_mutex);
        forgotten.swap(waiting_drops);
        resume_requested = false;
    }
    for (const WaitingDrop& drop : forgotten) {
        tell_source(drop.answer, false);
    }
}

void tell_drop_during_box() {
    tell_refused_in_turn(Refusal::DuringBox);
}

void tell_drop_behind_unanswered_drop() {
    tell_refused_in_turn(Refusal::BehindUnansweredDrop);
}

} // namespace plixoui
