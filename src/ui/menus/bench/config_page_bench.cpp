// Opening a mod's configuration page as the player does: "Configure" on the mods tab of the
// program's own menus (its documents, style sheet and fonts, on the recording render back end),
// then the frame that lays the page out and draws it. The schemas come in the shapes a page is
// held to: one Enum with many choices, many Number options, many String options, long texts, and
// a realistic page. Each is given to the mod system as it stands, past the manifest reader's
// limit, so that pages on both sides of it can be measured.
//
// Counters: elements, the toolkit elements the page made for the options; rss_mb, what the
// process's resident memory grew by while the first page was opened; frame_ms, a frame of the
// open page with nothing changed; step_ms, a key step down the page and its frame (both the mean
// of ten). Run the
// release build, one shape per process for the whole-process time and peak:
//   config_page_bench --benchmark_filter='BM_OpenConfigPage/enum_choices:20000$' --benchmark_min_time=0

#include <benchmark/benchmark.h>

#include "menus/config_menu.h"
#include "menus/config_sub_menu.h"
#include "menus/install_menus.h"
#include "menus/launcher_menu.h"
#include "menus/mod_menu.h"
#include "plixo/config_path.h"
#include "plixo/game_registry.h"
#include "plixo/mod_manifest.h"
#include "plixo/runtime_services.h"
#include "plixoui/error_message.h"
#include "plixoui/ui_context.h"
#include "plixoui/ui_state.h"
#include "recording_ui_target.h"
#include "test_support/build_path.h"
#include "ui_toolkit/context.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/input.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

namespace {

namespace fs = std::filesystem;
using plixo::mods::ConfigOption;
using plixo::mods::ConfigOptionType;

constexpr const char* kGameId = "zq";

double resident_mb() {
    long pages = 0;
    long resident = 0;
    if (std::ifstream statm("/proc/self/statm"); !(statm >> pages >> resident)) {
        return 0.0;
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

double milliseconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::size_t count_elements(const Rml::Element* element) {
    std::size_t count = 1;
    for (int i = 0; i < element->GetNumChildren(); ++i) {
        count += count_elements(element->GetChild(i));
    }
    return count;
}

// The program's UI with the mods tab open, once per process.
class Session {
public:
    static Session& get() {
        static Session session;
        return session;
    }

    void frame() { target.frame(); }

    // The mods tab lists only `option`s' mod, with the page not shown.
    void show_mod(std::vector<ConfigOption> options) {
        plixo::mods::ModManifest manifest;
        manifest.mod_game_ids = {kGameId};
        manifest.mod_id = "bench";
        manifest.display_name = "Bench";
        manifest.version = {1, 0, 0, {}};
        manifest.minimum_plixo_version = {0, 0, 1, {}};
        for (ConfigOption& option : options) {
            manifest.config_schema.options_by_id.emplace(option.id, manifest.config_schema.options.size());
            manifest.config_schema.options.push_back(std::move(option));
        }
        plixo::mods::with_mod_context([&](plixo::mods::ModContext& context) {
            context.close_mods();
            context.add_opened_mod(std::move(manifest), {}, {}, {});
        });
        plixo::menus::request_mod_menu_refresh(false);
        frame();
    }

    plixoui::ModMenu& menu() { return *plixoui::get_mod_menu(); }

    void configure() {
        {
            std::lock_guard lock(plixoui::ui_mutex);
            menu().details_panel->configure_button->element->Click();
        }
        frame();
    }

    void back() {
        {
            std::lock_guard lock(plixoui::ui_mutex);
            plixo::menus::close_config_sub_menu();
        }
        frame();
    }

    void key_down() {
        {
            std::lock_guard lock(plixoui::ui_mutex);
            plixoui::ui_state->toolkit_context->ProcessKeyDown(Rml::Input::KI_DOWN, 0);
            plixoui::ui_state->toolkit_context->ProcessKeyUp(Rml::Input::KI_DOWN, 0);
        }
        frame();
    }

    std::size_t page_elements() {
        std::lock_guard lock(plixoui::ui_mutex);
        return count_elements(menu().sub_menu->options_list->element) - 1;
    }

private:
    Session() {
        fs::current_path(test_support::build_path(PLIXO_PROGRAM_FOLDER));
        data = fs::temp_directory_path() / ("plixo_config_page_bench_" + std::to_string(getpid()));
        fs::remove_all(data);
        fs::create_directories(data);
        plixo::set_config_path(data);
        plixoui::set_error_box([](const char* text) { std::fprintf(stderr, "error box: %s\n", text); });
        plixo::GameEntry entry;
        entry.game_id = kGameId;
        plixo::register_game_entry(entry);
        plixo::prepare_mod_folders();

        plixo::menus::install_menus(kGameId);
        target.start_ui();
        frame();
        {
            std::lock_guard lock(plixoui::ui_mutex);
            Rml::ElementDocument* launcher = plixoui::get_context_document(plixo::menus::get_launcher_context_id());
            launcher->GetElementById("launcher__settings")->Click();
        }
        plixo::menus::set_config_tab(4);
        frame();
    }

    ~Session() {
        plixoui::ui_shutdown_hook();
        std::error_code ignored;
        fs::remove_all(data, ignored);
    }

    fs::path data;
    plixoui_test::RecordingUiTarget target;
};

ConfigOption option_of(ConfigOptionType type, std::size_t index) {
    ConfigOption option;
    option.id = "option_" + std::to_string(index);
    option.name = "Option " + std::to_string(index);
    option.description = "What option " + std::to_string(index) + " changes.";
    option.type = type;
    switch (type) {
    case ConfigOptionType::Enum:
        option.variant = plixo::mods::ConfigOptionEnum{};
        break;
    case ConfigOptionType::Number:
        option.variant = plixo::mods::ConfigOptionNumber{0, 100, 1, 0, false, 50};
        break;
    case ConfigOptionType::String:
        option.variant = plixo::mods::ConfigOptionString{"Text " + std::to_string(index)};
        break;
    }
    return option;
}

ConfigOption enum_of(std::size_t index, std::size_t choices, std::size_t choice_length = 0) {
    ConfigOption option = option_of(ConfigOptionType::Enum, index);
    auto& names = std::get<plixo::mods::ConfigOptionEnum>(option.variant).options;
    for (std::size_t i = 0; i < choices; ++i) {
        std::string name = "Choice " + std::to_string(i);
        name.resize(std::max(name.size(), choice_length), 'x');
        names.push_back(std::move(name));
    }
    return option;
}

std::vector<ConfigOption> many_of(ConfigOptionType type, std::size_t count) {
    std::vector<ConfigOption> options;
    for (std::size_t i = 0; i < count; ++i) {
        options.push_back(option_of(type, i));
    }
    return options;
}

// What real mods carry: a few dozen options, the enums among them of a few to a few dozen
// choices, sliders and a few texts.
std::vector<ConfigOption> realistic_schema() {
    std::vector<ConfigOption> options;
    for (std::size_t i = 0; i < 48; ++i) {
        switch (i % 4) {
        case 0:
            options.push_back(enum_of(i, 2 + (i * 7) % 40));
            break;
        case 1:
        case 2:
            options.push_back(option_of(ConfigOptionType::Number, i));
            break;
        default:
            options.push_back(option_of(ConfigOptionType::String, i));
            break;
        }
    }
    return options;
}

void open_page(benchmark::State& state, std::vector<ConfigOption> options) {
    std::size_t cost = 0;
    for (const ConfigOption& option : options) {
        cost += plixo::mods::config_page_cost(option);
    }
    Session& session = Session::get();
    session.show_mod(std::move(options));
    const double before = resident_mb();
    double grown = 0.0;
    bool first = true;
    for (auto _ : state) {
        session.configure();
        if (first) {
            grown = resident_mb() - before;
            first = false;
        }
        state.PauseTiming();
        session.back();
        state.ResumeTiming();
    }
    session.configure();
    state.counters["cost"] = static_cast<double>(cost);
    state.counters["elements"] = static_cast<double>(session.page_elements());
    state.counters["rss_mb"] = grown;
    constexpr int kSamples = 10;
    state.counters["frame_ms"] = milliseconds_of([&] {
                                     for (int i = 0; i < kSamples; ++i) {
                                         session.frame();
                                     }
                                 }) /
                                 kSamples;
    state.counters["step_ms"] = milliseconds_of([&] {
                                    for (int i = 0; i < kSamples; ++i) {
                                        session.key_down();
                                    }
                                }) /
                                kSamples;
    session.back();
}

std::size_t arg(const benchmark::State& state) {
    return static_cast<std::size_t>(state.range(0));
}

void BM_OpenConfigPage_Enum(benchmark::State& state) {
    open_page(state, {enum_of(0, arg(state))});
}
// One Enum whose elements reach the page's limit (its texts take it a little past), and past it
// up to a fifth of the 100,000 choices that froze the menu.
BENCHMARK(BM_OpenConfigPage_Enum)
    ->ArgName("choices")
    ->Arg(1000)
    ->Arg((plixo::mods::kMaxConfigPageCost - plixo::mods::kConfigPageRowElements -
           plixo::mods::kConfigPageEnumElements) /
          plixo::mods::kConfigPageChoiceElements)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

void BM_OpenConfigPage_Number(benchmark::State& state) {
    open_page(state, many_of(ConfigOptionType::Number, arg(state)));
}
BENCHMARK(BM_OpenConfigPage_Number)
    ->ArgName("options")
    ->Arg(1)
    ->Arg(100)
    ->Arg(plixo::mods::kMaxConfigPageCost /
          (plixo::mods::kConfigPageRowElements + plixo::mods::kConfigPageNumberElements))
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);

void BM_OpenConfigPage_String(benchmark::State& state) {
    open_page(state, many_of(ConfigOptionType::String, arg(state)));
}
BENCHMARK(BM_OpenConfigPage_String)
    ->ArgName("options")
    ->Arg(plixo::mods::kMaxConfigPageCost /
          (plixo::mods::kConfigPageRowElements + plixo::mods::kConfigPageStringElements))
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);

// The page's texts: `bytes` spread over the choices of one Enum of 16, and as the text of one
// String option; the limit allows some 125 KB, a manifest could hold a mebibyte.
void BM_OpenConfigPage_LongChoices(benchmark::State& state) {
    constexpr std::size_t kChoices = 16;
    open_page(state, {enum_of(0, kChoices, arg(state) / kChoices)});
}
BENCHMARK(BM_OpenConfigPage_LongChoices)->ArgName("bytes")->Arg(120000)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_OpenConfigPage_LongText(benchmark::State& state) {
    std::vector<ConfigOption> options = many_of(ConfigOptionType::String, 1);
    std::get<plixo::mods::ConfigOptionString>(options[0].variant).default_value.assign(arg(state), 'x');
    open_page(state, std::move(options));
}
BENCHMARK(BM_OpenConfigPage_LongText)->ArgName("bytes")->Arg(120000)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_OpenConfigPage_Realistic(benchmark::State& state) {
    open_page(state, realistic_schema());
}
BENCHMARK(BM_OpenConfigPage_Realistic)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
