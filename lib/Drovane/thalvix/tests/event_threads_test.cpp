// The Gfx and SP Task threads against a fake renderer: start-up with the graphics API
// fallback, the start-up failures and their clean end, the order of the SP and DP events a
// console thread receives, and the hand-over of screen updates and configuration changes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console_harness.h"
#include "event_threads_internal.h"
#include "events_state.h"
#include "gfx_actions.h"
#include "platform/virtual_memory.h"
#include "test_support/exact_output.h"
#include "test_support/scoped_environment.h"
#include "thalvix/callbacks.h"
#include "thalvix/event_threads.h"
#include "thalvix/events.h"
#include "thalvix/exit_flag.h"
#include "thalvix/external_messages.h"
#include "thalvix/game_started.h"
#include "thalvix/graphics_config.h"
#include "thalvix/message_queue.h"
#include "thalvix/renderer_context.h"
#include "thalvix/runtime_exit.h"
#include "thalvix/services.h"
#include "thalvix/threads.h"
#include "thalvix/vi.h"
#include "thalvix/vi_thread.h"

namespace {
// Names that other sources of this program also define.
namespace event_threads {

using ::testing::ElementsAre;
using thalvix::renderer::GraphicsApi;
using thalvix::renderer::GraphicsConfig;
using thalvix_test::ConsoleHarness;
using thalvix_test::kGenerous;
using namespace std::chrono_literals;

// Polls every millisecond until the condition holds or kGenerous has passed. The condition is
// tested before the clock, so one that already holds returns true at once. A timeout is returned,
// not reported, so callers wrap the call in ASSERT_TRUE. The condition runs on the calling thread
// without a lock and has to take the script's mutex itself.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// What the fake renderer does and what it saw. Shared with the Gfx Thread.
struct RendererScript {
    // Guards the call list, the shown errors, the presents, the last origin and the answer to a
    // configuration while the threads run. It is not recursive, so record() must not be called
    // with it held. Tests write other fields without it before the threads start.
    std::mutex mutex;
    // Set-up status per API; an API not listed starts.
    std::map<GraphicsApi, std::uint32_t> status;
    // The API the renderer picks for Auto.
    GraphicsApi auto_api = GraphicsApi::Vulkan;
    bool accept_config = true;
    // Extra work for a drawn task, run on the renderer's thread after the draw is recorded. It is
    // called without the mutex, so it may sleep or wait while the test reads the calls.
    std::function<void(const OSTask&)> on_task;
    std::vector<std::string> calls;
    std::vector<std::string> shown_errors;
    std::uint32_t last_origin = 0;
    int presents = 0;
    std::atomic<int> exit_requests{0};

    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    // Returns a copy, so a matcher can walk the list while the Gfx Thread goes on adding to it.
    std::vector<std::string> recorded() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// The callbacks take no context argument, so they find the running test's script through this
// pointer. It has to be set before a thread can call them and cleared only after the threads have
// ended.
RendererScript* script = nullptr;

std::string api_name(GraphicsApi api) {
    return thalvix::renderer::graphics_api_name(api);
}

class FakeRenderer : public thalvix::renderer::RendererContext {
public:
    // Settles Auto first, so both the status looked up and the recorded name are those of a real
    // API. With D3D12 listed as 2, a D3D12 renderer records "create D3D12" and is not ready, while
    // an unlisted Vulkan gets 0 and is. The call is appended directly because record() would lock
    // the held mutex a second time.
    FakeRenderer() {
        GraphicsApi api = thalvix::renderer::current_graphics_config().api_option;
        if (api == GraphicsApi::Auto) {
            api = script->auto_api;
        }
        chosen_api_ = api;
        std::lock_guard lock(script->mutex);
        const auto found = script->status.find(api);
        setup_result_ = found != script->status.end() ? found->second : 0;
        script->calls.push_back("create " + api_name(api));
    }
    // Recorded for a renderer that failed its set-up too, which is why "destroy" follows "create
    // D3D12" in the fallback test.
    ~FakeRenderer() override { script->record("destroy"); }

    bool is_ready() override { return setup_result_ == 0; }
    bool apply_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) override {
        // Answered under the lock the call is recorded under: a test that sees the call knows
        // the answer given, and may change the next one at once.
        std::lock_guard lock(script->mutex);
        // Records both the configuration being left and the new one, as in "apply Vulkan -> Vulkan
        // ds 1 -> 2", so a test can tell which one the update started from.
        script->calls.push_back("apply " + api_name(old_config.api_option) + " -> " + api_name(new_config.api_option) +
                                " ds " + std::to_string(old_config.ds_option) + " -> " +
                                std::to_string(new_config.ds_option));
        return script->accept_config;
    }
    void on_game_started(bool started) override { script->record(started ? "game started" : "game not started"); }
    void process_task(const OSTask& task) override {
        char text[32];
        // Eight hex digits after "draw " make 13 characters and the terminator, well within the
        // buffer.
        std::snprintf(text, sizeof(text), "draw %08X", task.data_ptr);
        script->record(text);
        if (script->on_task) {
            script->on_task(task);
        }
    }
    void present_frame() override {
        std::lock_guard lock(script->mutex);
        script->presents++;
        // Copies the origin in force while the frame is presented, which is how a test recognises
        // its own screen update among others.
        script->last_origin = thalvix::current_vi_registers()->origin;
    }
    void stop() override { script->record("stop"); }
    // This rate and the scale below differ from the 60 and 1.0 in force before a screen update, so
    // a test can tell published values from the starting ones.
    std::uint32_t refresh_rate() override { return 144; }
    float resolution_scale() override { return 2.0f; }
};

std::unique_ptr<thalvix::renderer::RendererContext> create_fake(std::uint8_t*, thalvix::WindowHandle, bool) {
    return std::make_unique<FakeRenderer>();
}

void show_error(const char* text) {
    std::lock_guard lock(script->mutex);
    script->shown_errors.push_back(text);
}

void count_exit_request() {
    script->exit_requests++;
}

// Lives outside the script and so is not renewed with each fixture; the test that reads it sets it
// back to 0.
std::atomic<int> rsp_tasks_run{0};
const OSTask* last_rsp_task = nullptr;
bool run_rsp_task_ok(std::uint8_t*, const OSTask* task) {
    // Keeps the address and not the contents, so a test can check that the task itself was passed
    // on and not a copy.
    last_rsp_task = task;
    script->record("rsp task " + std::to_string(task->type));
    rsp_tasks_run++;
    return true;
}

// Installs the fake renderer and callbacks that write to the script. The entries share one list,
// so a test can compare the order of events that come from different tables.
void install_tables() {
    thalvix::RspCallbacks rsp;
    rsp.run_rsp_task = run_rsp_task_ok;
    rsp.init_rsp = [] { script->record("init_rsp"); };
    thalvix::renderer::RendererCallbacks renderer;
    renderer.create_render_context = create_fake;
    thalvix::EventCallbacks events;
    events.on_renderer_ready = [] { script->record("renderer ready"); };
    // Counting the boxes shown so far fixes the order: "with 0 boxes shown" means the changed API
    // was kept before the player was told about it.
    events.on_graphics_api_changed = [] {
        std::lock_guard lock(script->mutex);
        script->calls.push_back("keep " + api_name(thalvix::renderer::current_graphics_config().api_option) + " with " +
                                std::to_string(script->shown_errors.size()) + " boxes shown");
    };
    thalvix::ErrorCallbacks error;
    error.show_error = show_error;
    thalvix::set_callback_tables(rsp, renderer, {}, {}, {}, events, error, {});
}

class EventThreads : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the tables, since the callbacks in them use this pointer without checking it.
        script = &script_;
        install_tables();
        thalvix::set_exit_request_hook(count_exit_request);
    }

    // The threads end first, because they use the tables, the hooks and the script. The event
    // threads are stopped even when no start succeeded, which covers the tests of failed starts.
    // The shared state then goes back to its defaults for the next test, and the script pointer is
    // cleared last.
    void TearDown() override {
        if (started_) {
            stop();
        }
        thalvix::stop_event_threads();
        thalvix::set_game_started_query(nullptr);
        thalvix::set_exit_request_hook(nullptr);
        thalvix::set_callback_tables({}, {}, {}, {}, {}, {}, {}, {});
        // Stored before the Gfx state is reset, the same order as in configure(), so these
        // defaults do not wait as an update for the next test.
        thalvix::renderer::store_graphics_config(GraphicsConfig{});
        thalvix::detail::reset_gfx_state();
        thalvix::detail::reset_vi_state();
        thalvix::detail::reset_event_targets();
        script = nullptr;
    }

    // The configuration the settings load stores before the services start; its update is
    // taken as already applied.
    void configure(GraphicsApi api) {
        GraphicsConfig config;
        config.api_option = api;
        // Gives the updates a known starting point: a later change to 2 is recorded as "ds 1 ->
        // 2".
        config.ds_option = 1;
        thalvix::renderer::store_graphics_config(config);
        thalvix::detail::reset_gfx_state();
    }

    bool start(std::uint8_t* rdram = nullptr) {
        // Remembered so that TearDown goes through the full shutdown only when the threads are
        // really up.
        started_ = thalvix::start_event_threads(rdram, thalvix::WindowHandle::empty());
        return started_;
    }

    // The runtime's shutdown: exit flag, end of the main loop, then the event threads. A
    // console harness clears the flag itself once its threads are gone.
    void stop(bool clear_exit_flag = true) {
        thalvix::exit_flag().store(true);
        thalvix::main_loop_done().signal();
        thalvix::stop_event_threads();
        if (clear_exit_flag) {
            thalvix::exit_flag().store(false);
        }
        // Lets a test stop the threads itself to look at the last calls without TearDown repeating
        // the shutdown.
        started_ = false;
    }

    std::vector<std::string> shown_errors() {
        std::lock_guard lock(script_.mutex);
        return script_.shown_errors;
    }

    RendererScript script_;
    bool started_ = false;
};

TEST_F(EventThreads, AnUnavailableD3D12FallsBackToVulkanAndKeepsIt) {
    // Only D3D12 is given a failing status. Vulkan is not listed, gets 0 and starts.
    script_.status[GraphicsApi::D3D12] = 2;
    configure(GraphicsApi::D3D12);
    ASSERT_TRUE(start());

    EXPECT_EQ(thalvix::renderer::current_graphics_config().api_option, GraphicsApi::Vulkan);
    EXPECT_THAT(shown_errors(), ElementsAre("D3D12 could not be started on this PC, so the game is using Vulkan "
                                            "instead. The Graphics API setting has been changed to match."));
    // The stored fallback reaches the renderer as an update from the configuration the
    // Gfx Thread started with.
    ASSERT_TRUE(eventually([&] { return script_.recorded().size() >= 7; }));
    // The change is kept before the player reads that it was made.
    EXPECT_THAT(script_.recorded(),
                ElementsAre("create D3D12", "destroy", "create Vulkan", "keep Vulkan with 0 boxes shown",
                            "renderer ready", "init_rsp", "apply D3D12 -> Vulkan ds 1 -> 1"));
    // A fallback that worked must not ask the program to end.
    EXPECT_EQ(script_.exit_requests.load(), 0);

    stop();
    // Read after the threads have stopped, so the list is final. Only the last two entries are
    // compared: a running renderer is stopped first and destroyed after that.
    const std::vector<std::string> calls = script_.recorded();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "stop");
    EXPECT_EQ(calls.back(), "destroy");
}

TEST_F(EventThreads, AutoStartsWithoutAWordAndKeepsNothing) {
    // D3D12 would fail, but the fake picks Vulkan for Auto, so the status is never looked up and
    // no fallback takes place. The setting stays Auto while the API in use is Vulkan, and without
    // a change of setting there is neither a "keep" nor an "apply" entry.
    script_.status[GraphicsApi::D3D12] = 2;
    configure(GraphicsApi::Auto);
    ASSERT_TRUE(start());
    EXPECT_EQ(thalvix::renderer::current_graphics_config().api_option, GraphicsApi::Auto);
    EXPECT_EQ(thalvix::detail::renderer_api_in_use(), GraphicsApi::Vulkan);
    EXPECT_TRUE(shown_errors().empty());
    EXPECT_THAT(script_.recorded(), ElementsAre("create Vulkan", "renderer ready", "init_rsp"));
}

// A renderer that cannot start: the reason, shown once; the services are not started and
// the program ends through the runtime's exit request with the SP Task Thread joined.
struct FailureCase {
    // Names the generated test, so it may hold only letters, digits and underscores and must
    // differ from case to case.
    const char* name;
    GraphicsApi configured;
    std::map<GraphicsApi, std::uint32_t> status;
    // The attempts expected, in order: two entries where a fallback is tried, one where it is not.
    std::vector<std::string> creates;
    const char* shown;
};

// EventThreads already brings in ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class RendererFailure : public EventThreads, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RendererFailure, IsShownAndEndsTheProgramCleanly) {
    const FailureCase& c = GetParam();
    script_.status = c.status;
    configure(c.configured);

    // Starts as true so that the false expected below can only come from the call.
    bool services = true;
    ::testing::internal::CaptureStderr();
    // The services mark their thread as a game thread: give them one of their own.
    std::thread([&] { services = thalvix::start_services(nullptr, thalvix::WindowHandle::empty()); }).join();
    // Taken after the join, when start_services has returned and its output is complete.
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(services);
    EXPECT_THAT(shown_errors(), ElementsAre(c.shown));
    // stderr gets the reason and then the general line, while the box shows the reason alone.
    EXPECT_EQ(err, std::string(c.shown) + "\nFailed to initialize the renderer\n");
    EXPECT_EQ(script_.exit_requests.load(), 1);
    EXPECT_FALSE(thalvix::detail::sp_task_thread_running());
    std::vector<std::string> creates;
    for (const std::string& call : script_.recorded()) {
        // True only for entries that begin with "create"; entries such as "destroy" are dropped
        // before the comparison.
        if (call.rfind("create", 0) == 0) {
            creates.push_back(call);
        }
    }
    EXPECT_EQ(creates, c.creates);
    // A fallback that did not start either changes nothing that is kept.
    EXPECT_THAT(script_.recorded(), ::testing::Not(::testing::Contains(::testing::StartsWith("keep"))));
    // A renderer that never started is not stopped.
    EXPECT_THAT(script_.recorded(), ::testing::Not(::testing::Contains("stop")));
}

// The cases cover both directions of the fallback and its absence for Auto. After a fallback the
// text is about the last attempt: with D3D12 configured and both APIs at status 2, the message
// names Vulkan. Statuses 1 to 4 each appear once or more with the text they lead to.
INSTANTIATE_TEST_SUITE_P(
    , RendererFailure,
    ::testing::Values(
        FailureCase{"VulkanUnsupportedAfterFallback",
                    GraphicsApi::D3D12,
                    {{GraphicsApi::D3D12, 2}, {GraphicsApi::Vulkan, 2}},
                    {"create D3D12", "create Vulkan"},
                    "An error has been encountered on startup: Vulkan is not supported on this platform. Please "
                    "select a different graphics API."},
        FailureCase{"AutoGetsNoRetry",
                    GraphicsApi::Auto,
                    {{GraphicsApi::Vulkan, 3}},
                    {"create Vulkan"},
                    "An error has been encountered on startup: Unable to initialize Vulkan.\nPlease make sure your "
                    "GPU drivers and your OS are up to date."},
        FailureCase{"NoLibraries",
                    GraphicsApi::Auto,
                    {{GraphicsApi::Vulkan, 1}},
                    {"create Vulkan"},
                    "An error has been encountered on startup: Failed to load dynamic libraries. Make sure the DLLs "
                    "are next to the plixo executable."},
        FailureCase{"NoDevice",
                    GraphicsApi::Vulkan,
                    {{GraphicsApi::Vulkan, 4}, {GraphicsApi::D3D12, 4}},
                    {"create Vulkan", "create D3D12"},
                    "An error has been encountered on startup: Unable to find compatible graphics device.\nPlease "
                    "make sure your GPU drivers and your OS are up to date."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(EventThreads, AStatusWithoutATextShowsTheGeneralLineOnce) {
    // No text belongs to status 9, so the general line takes the place of the reason. It appears
    // once in the box and once on stderr, not a second time after itself as it would if it were
    // handled like a reason.
    script_.status[GraphicsApi::Vulkan] = 9;
    configure(GraphicsApi::Auto);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(start());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to initialize the renderer\n");
    EXPECT_THAT(shown_errors(), ElementsAre("Failed to initialize the renderer"));
    EXPECT_EQ(script_.exit_requests.load(), 1);
}

bool game_running() {
    return true;
}

// The remaining fields are zero. The data pointer is what the fake renderer records, so it also
// tells the tasks apart in the list.
OSTask graphics_task(std::uint32_t data_ptr) {
    OSTask task{};
    task.type = thalvix::kTaskTypeGraphics;
    task.data_ptr = data_ptr;
    return task;
}

TEST_F(EventThreads, GraphicsTasksReachTheRendererWithOneGameStartNotice) {
    configure(GraphicsApi::Vulkan);
    // Set before the start, so the answer is already true when the first task arrives. The notice
    // is expected once, ahead of the first of the two draws.
    thalvix::set_game_started_query(game_running);
    ASSERT_TRUE(start());
    thalvix::detail::gfx_action_queue().enqueue(thalvix::SpTaskAction{graphics_task(0x80100000)});
    thalvix::detail::gfx_action_queue().enqueue(thalvix::SpTaskAction{graphics_task(0x80200000)});
    // Six entries are the three of the start-up, the game start notice and the two draws.
    ASSERT_TRUE(eventually([&] { return script_.recorded().size() >= 6; }));
    EXPECT_THAT(script_.recorded(), ElementsAre("create Vulkan", "renderer ready", "init_rsp", "game started",
                                                "draw 80100000", "draw 80200000"));
}

TEST_F(EventThreads, ScreenUpdatesSetTheRegistersAndPublishWhatTheRendererReports) {
    configure(GraphicsApi::Vulkan);
    // Checked before the start: these are the values in force as long as no screen update has been
    // handled.
    EXPECT_EQ(thalvix::display_refresh_hz(), 60u);
    EXPECT_EQ(thalvix::display_resolution_scale(), 1.0f);
    ASSERT_TRUE(start());
    // Only this test's update from here on: the VI Thread ends, and the Gfx Thread takes
    // every update it posted before this test posts its own (the queue keeps the order of
    // each poster only, not across posters).
    thalvix::stop_vi_thread();
    // An empty queue says only that the last update was taken, and it may still be in work. That
    // is enough, because the Gfx Thread finishes it before it takes the one posted below.
    ASSERT_TRUE(eventually([] { return thalvix::detail::gfx_action_queue().size_approx() == 0; }));
    thalvix::ViRegisters registers;
    registers.origin = 0x1234;
    // Goes through the same queue as the updates of the VI Thread. The wait below looks for the
    // origin and not for a number of presents, since earlier updates may have been presented too.
    thalvix::detail::post_screen_update(registers);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(script_.mutex);
        return script_.last_origin == 0x1234;
    }));
    EXPECT_EQ(thalvix::display_refresh_hz(), 144u);
    EXPECT_EQ(thalvix::display_resolution_scale(), 2.0f);
}

TEST_F(EventThreads, ARejectedConfigurationIsOfferedAgainFromTheLastAcceptedOne) {
    configure(GraphicsApi::Vulkan);
    // Needs no lock, since no other thread exists before the start.
    script_.accept_config = false;
    ASSERT_TRUE(start());
    GraphicsConfig config = thalvix::renderer::current_graphics_config();
    config.ds_option = 2;
    thalvix::renderer::store_graphics_config(config);
    // The fourth entry shows that the change to 2 was answered with a refusal. Only then may the
    // answer change, or that update could be accepted instead.
    ASSERT_TRUE(eventually([&] { return script_.recorded().size() >= 4; }));
    {
        std::lock_guard lock(script_.mutex);
        script_.accept_config = true;
    }
    // The refused 2 never becomes the starting point, so this update is offered as 1 -> 4. Once it
    // is accepted, the next one runs from 4 to 8.
    config.ds_option = 4;
    thalvix::renderer::store_graphics_config(config);
    ASSERT_TRUE(eventually([&] { return script_.recorded().size() >= 5; }));
    config.ds_option = 8;
    thalvix::renderer::store_graphics_config(config);
    ASSERT_TRUE(eventually([&] { return script_.recorded().size() >= 6; }));
    EXPECT_THAT(script_.recorded(),
                ElementsAre("create Vulkan", "renderer ready", "init_rsp", "apply Vulkan -> Vulkan ds 1 -> 2",
                            "apply Vulkan -> Vulkan ds 1 -> 4", "apply Vulkan -> Vulkan ds 4 -> 8"));
}

TEST_F(EventThreads, ASlowDisplayListIsReportedUnderProfiling) {
    test_support::ScopedEnvironment profiling("QX_PROF", "1");
    configure(GraphicsApi::Vulkan);
    const bool started = start();
    // Removed again as soon as the start returns and before a task is queued, so the report
    // depends on the value present during start-up.
    profiling.set(nullptr);
    ASSERT_TRUE(started);
    script_.on_task = [](const OSTask&) { std::this_thread::sleep_for(210ms); };
    ::testing::internal::CaptureStderr();
    thalvix::detail::gfx_action_queue().enqueue(thalvix::SpTaskAction{graphics_task(0x8012ABCD)});
    // A marker behind the slow task. One poster's actions stay in order and one thread handles
    // them, so the "apply" entry, the fifth, shows that the task and its report are done before
    // the capture ends.
    thalvix::detail::gfx_action_queue().enqueue(thalvix::UpdateConfigAction{});
    ASSERT_TRUE(eventually([&] { return script_.recorded().size() >= 5; }));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The task sleeps 210 ms; a loaded machine may wake it much later, never sooner.
    long long took_ms = 0;
    unsigned data_ptr = 0;
    // Filled by %n, which does not count towards the result of sscanf, hence the 2 for two values.
    // It stays 0 if the text stops matching before that point, and otherwise equals the output's
    // length only when nothing follows the line.
    int end = 0;
    ASSERT_EQ(std::sscanf(err.c_str(), "[prof] renderer took %lld ms for one display list (data_ptr %08X)\n%n",
                          &took_ms, &data_ptr, &end),
              2)
        << err;
    EXPECT_EQ(static_cast<std::size_t>(end), err.size()) << err;
    EXPECT_GE(took_ms, 210);
    EXPECT_EQ(data_ptr, 0x8012ABCDu);
}

TEST(RefreshRateChoice, FollowsTheConfiguredOption) {
    struct Case {
        thalvix::renderer::RefreshRate option;
        std::uint32_t expected;
    };
    // The argument 30, the starting 60 and the manual 75 all differ, so a result taken from the
    // wrong source cannot pass. The manual value is set in every case and must count only for
    // Manual.
    for (const Case& c : {Case{thalvix::renderer::RefreshRate::Original, 30},
                          Case{thalvix::renderer::RefreshRate::Display, 60}, // no screen update yet
                          Case{thalvix::renderer::RefreshRate::Manual, 75}}) {
        GraphicsConfig config;
        config.rr_option = c.option;
        config.rr_manual_value = 75;
        thalvix::renderer::store_graphics_config(config);
        EXPECT_EQ(thalvix::configured_refresh_rate(30), c.expected) << static_cast<int>(c.option);
    }
    // This test has no fixture to tidy up after it, so it puts the defaults back itself.
    thalvix::renderer::store_graphics_config(GraphicsConfig{});
    thalvix::detail::reset_gfx_state();
}

// The events as a console thread receives them, with a guest task in RDRAM.
class TaskEvents : public EventThreads {
protected:
    static constexpr std::uint32_t kTask = 0x80060000u;
    // The two messages need different values, because the received word is all that tells the
    // events apart in the shared queue.
    static constexpr std::uint32_t kSpMessage = 0x5A;
    static constexpr std::uint32_t kDpMessage = 0xD9;

    void TearDown() override {
        if (started_) {
            // The console threads go before the event threads they exchange tasks and events with.
            // The stop below clears started_, so the base class does not shut down a second time
            // but still resets the shared state.
            h.shutdown();
            stop(false);
        }
        EventThreads::TearDown();
    }

    // Boots an idle thread that delivers external messages and `main` above it.
    void run(std::function<void()> main) {
        // The function is moved into the entry, since it runs later on a console thread and not
        // during this call.
        const auto main_entry = h.entry([main = std::move(main)](std::uint64_t) { main(); });
        const auto idle = h.entry([this, main_entry](std::uint64_t) {
            h.create(1, 1, main_entry, 10);
            thalvix::start_thread(h.rdram(), h.thread(1));
            pause_self(h.rdram());
        });
        h.boot([this, idle] {
            h.create(0, 0, idle, 0);
            thalvix::start_thread(h.rdram(), h.thread(0));
        });
        // A fatal assertion in a helper leaves only the helper, so after a timeout the test still
        // goes on to compare the log.
        ASSERT_TRUE(h.wait_finished());
    }

    // On a console thread: registers both events, submits a task of `type` and logs the
    // events it receives until `count` arrived.
    void submit_and_receive(std::uint32_t type, int count) {
        h.create_queue(0, 8);
        // Both events are registered before the task is submitted, so neither can be sent while it
        // has no queue to go to.
        thalvix::set_event_mesg(thalvix::kEventSp, h.queue(0), kSpMessage);
        thalvix::set_event_mesg(thalvix::kEventDp, h.queue(0), kDpMessage);
        OSTask& task = thalvix::guest_struct<OSTask>(h.rdram(), kTask);
        task = graphics_task(0x80123400);
        task.type = type;
        thalvix::sp_task_start_go(h.rdram(), kTask);
        for (int i = 0; i < count; i++) {
            thalvix::recv_mesg(h.rdram(), h.queue(0), h.word(0), thalvix::kMesgBlock);
            // Logged before the signal below. Drawing waits for that signal, so "sp" is sure to
            // stand ahead of "drawn" in the log.
            h.log(h.guest_word(0) == kSpMessage ? "sp" : "dp");
            if (h.guest_word(0) == kSpMessage) {
                sp_seen_.signal();
            }
        }
        // Reports the end to the harness, which run() waits for; without it the wait would time
        // out.
        h.finish();
    }

    // Starts the threads with QX_LATE_SP as given; the renderer logs its drawing in the
    // same log as the game.
    void start_with_late_sp(bool late) {
        // Set for the start alone and removed straight after it, so the order of the events
        // depends on the value present during start-up.
        test_support::ScopedEnvironment late_sp("QX_LATE_SP", late ? "1" : nullptr);
        configure(GraphicsApi::Vulkan);
        const bool started = start(h.rdram());
        late_sp.set(nullptr);
        ASSERT_TRUE(started);
        // Assigned after the start but before run() submits a task, so the first drawing already
        // finds it.
        script_.on_task = [this, late](const OSTask&) {
            // Drawing waits for the game to have seen the SP event when it comes first.
            if (!late && !sp_seen_.wait_for(kGenerous)) {
                // An extra entry makes the comparison fail with a clear reason if the SP event
                // does not come in time, where an endless wait would hang the test. In the late
                // case the wait is left out, because the event comes only after this function has
                // returned.
                h.log("sp not seen");
            }
            h.log("drawn");
        };
    }

    ConsoleHarness h;
    // Carries "the game has seen the SP event" from the console thread to the renderer's thread.
    thalvix::LightweightSemaphore sp_seen_;
};

TEST_F(TaskEvents, TheSpEventComesBeforeTheDisplayListIsDrawnAndTheDpEventAfter) {
    start_with_late_sp(false);
    run([this] { submit_and_receive(thalvix::kTaskTypeGraphics, 2); });
    EXPECT_THAT(h.events(), ElementsAre("sp", "drawn", "dp"));
}

TEST_F(TaskEvents, WithLateSpBothEventsComeAfterTheDrawing) {
    start_with_late_sp(true);
    run([this] { submit_and_receive(thalvix::kTaskTypeGraphics, 2); });
    // The same task as in the test above, with the drawing moved to the front; the SP event still
    // comes ahead of the DP event.
    EXPECT_THAT(h.events(), ElementsAre("drawn", "sp", "dp"));
}

TEST_F(TaskEvents, OtherTasksRunOnTheSpTaskThreadInPlaceAndSendTheSpEvent) {
    configure(GraphicsApi::Vulkan);
    ASSERT_TRUE(start(h.rdram()));
    // One event is awaited here, the SP event, as this task does not go to the renderer to be
    // drawn.
    run([this] { submit_and_receive(thalvix::kTaskTypeAudio, 1); });
    EXPECT_THAT(h.events(), ElementsAre("sp"));
    // Read after the console thread has received the SP event and finished, so the task has been
    // run by then.
    EXPECT_EQ(rsp_tasks_run.load(), 1);
    // The task is passed by address, not copied.
    EXPECT_EQ(last_rsp_task, &thalvix::guest_struct<OSTask>(h.rdram(), kTask));
    rsp_tasks_run = 0;
}

class SpTaskThread : public ::testing::Test {
protected:
    // The child starts a thread of its own, so it should begin as a fresh process and not as a
    // fork of one that may already have threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Returning false is how the callback reports a failed task to the SP Task Thread.
bool run_rsp_task_fails(std::uint8_t*, const OSTask*) {
    return false;
}

TEST_F(SpTaskThread, AFailingTaskEndsTheProcessWithStatusOne) {
    // The task is static because only its address is queued and another thread reads it. The final
    // sleep keeps the child alive until that thread ends the process; if it never did, the
    // statement would return and the test would fail.
    EXPECT_EXIT(
        {
            thalvix::RspCallbacks rsp;
            rsp.run_rsp_task = run_rsp_task_fails;
            thalvix::set_callback_tables(rsp, {}, {}, {}, {}, {}, {}, {});
            thalvix::LightweightSemaphore ready;
            thalvix::detail::start_sp_task_thread(nullptr, ready);
            ready.wait();
            static OSTask task{};
            task.type = thalvix::kTaskTypeAudio;
            thalvix::detail::sp_task_queue().enqueue(&task);
            std::this_thread::sleep_for(kGenerous);
        },
        ::testing::ExitedWithCode(1),
        test_support::exactly("Failed to execute task type: 2\nExiting with exit status '1'. Function "
                              "task_thread_func, at file lib/Drovane/thalvix/src/events:291\n"));
}

// Runs in the test process itself, where an exit would end the whole program. The flag is read
// right after the stop returns, so the thread has to be finished by then and not merely asked to
// end.
TEST_F(SpTaskThread, ANullTaskEndsTheThreadWithoutAnExit) {
    thalvix::LightweightSemaphore ready;
    thalvix::detail::start_sp_task_thread(nullptr, ready);
    ready.wait();
    EXPECT_TRUE(thalvix::detail::sp_task_thread_running());
    thalvix::detail::stop_sp_task_thread();
    EXPECT_FALSE(thalvix::detail::sp_task_thread_running());
}

} // namespace event_threads
} // namespace
