// The prompt and the drop installer from two threads at once, as the program runs them: the
// main thread (window drops) and a game thread (a mod's prompt) open prompts while the present
// thread's frame presses their buttons and asks whether one is open. Also run under
// ThreadSanitizer.

#include "glue/main_thread_tasks.h"
#include "plixo/config_path.h"
#include "plixo/runtime_services.h"
#include "plixoui/drop_files.h"
#include "plixoui/prompt.h"
#include "plixoui/ui_button.h"
#include "ui_frame_fixture.h"

#include <array>
#include <fstream>
#include <thread>

namespace {

using namespace plixoui_test;
namespace fs = std::filesystem;

class PromptThreads : public UiFrameTest {};

TEST_F(PromptThreads, OpenersAndTheFrameNeverDeadlock) {
    const fs::path root = fs::temp_directory_path() / ("plixoui_prompt_threads_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    plixo::set_config_path(root / "data");
    plixo::prepare_mod_folders();
    const fs::path bad = root / "bad.txt";
    std::ofstream(bad) << "no mod";

    constexpr int kOpenings = 60;
    std::array<std::atomic<int>, kOpenings> runs{};
    std::atomic<bool> done{false};
    std::thread opener([&] {
        plixoui::PromptId last = plixoui::kNoPrompt;
        for (int i = 0; i < kOpenings; ++i) {
            std::atomic<int>* count = &runs[static_cast<std::size_t>(i)];
            switch (i % 4) {
            case 0:
                last = plixoui::open_choice_prompt(
                    "Q", std::to_string(i), "Yes", "No", [count] { ++*count; }, [count] { ++*count; },
                    plixoui::PromptColor::Green, plixoui::PromptColor::Red, static_cast<std::uint8_t>(i % 2), "");
                break;
            case 1:
                last = plixoui::open_info_prompt(
                    "I", std::to_string(i), "OK", [count] { ++*count; }, plixoui::PromptColor::Grey, "");
                break;
            case 2:
                plixoui::drop_files({bad});
                break;
            default:
                // The opener takes back its last prompt, whether it is shown, waiting or answered.
                plixoui::close_prompt(last);
                break;
            }
            std::this_thread::yield();
        }
        done = true;
    });

    // The frame answers whatever is shown; the main thread's part (the drops that waited for an
    // answer) runs between frames.
    const plixoui::PromptState& state = plixoui::prompt_state();
    const auto answer_frame = [&](int frames) {
        if (plixoui::is_prompt_open()) {
            std::lock_guard lock(plixoui::ui_mutex);
            plixoui::Button* button = frames % 2 ? state.confirm_button : state.cancel_button;
            button->element->Focus();
        }
        frame_with({events::key_down(SDLK_RETURN, SDL_SCANCODE_RETURN)});
        glue::run_main_thread_tasks();
    };
    int frames = 0;
    for (; !done || frames < 20; ++frames) {
        answer_frame(frames);
    }
    opener.join();
    // Every prompt still waiting is shown in its turn, and answered.
    for (int more = 0; more < 4 * kOpenings && (plixoui::is_prompt_open() || plixoui::prompt_waits_for_player());
         ++more) {
        answer_frame(frames++);
    }

    for (int i = 0; i < kOpenings; ++i) {
        EXPECT_LE(runs[static_cast<std::size_t>(i)].load(), 1) << "opening " << i;
    }
    EXPECT_FALSE(plixoui::is_prompt_open());
    EXPECT_TRUE(shown_boxes().empty());
    fs::remove_all(root);
}

} // namespace
