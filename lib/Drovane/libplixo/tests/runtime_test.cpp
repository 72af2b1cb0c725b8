/*
 * Boots the whole runtime on a generated ROM and checks how it launches a game, ends on request
 * and reports failures. A RuntimeScenario writes the ROM and registers the game, then its run()
 * enters start_runtime, which keeps the main thread until the runtime has ended. Meanwhile the
 * pump calls the scenario's step, which launches the game and requests the exit by watching what
 * callbacks and guest functions have put into the shared Observed. The checks that need a finished
 * runtime come after run(), and finish() then ends the child with the status the parent test
 * expects.
 */
#include "plixo/runtime.h"

#include <gtest/gtest.h>

#include <xxhash.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plixo/config_path.h"
#include "plixo/export_registry.h"
#include "plixo/function_lookup.h"
#include "plixo/game_registry.h"
#include "plixo/game_start.h"
#include "plixo/rdram.h"
#include "plixo/rom_image.h"
#include "plixo/runtime_services.h"
#include "plixo/stored_rom.h"
#include "scratch_folder.h"
#include "test_support/child_checks.h"
#include "thalvix/external_messages.h"
#include "thalvix/renderer_context.h"
#include "thalvix/testing/null_renderer.h"
#include "thalvix/threads.h"

// Each scenario runs the whole runtime (its threads, the console OS services, guest memory)
// in a child process, as the program does once per process. The child exits with status 0
// only when every check held and the sanitizers found nothing at exit.

namespace {

using namespace std::chrono_literals;

constexpr const char* kGameId = "runtime.test";
constexpr const char* kRuntimeGameName = "RUNTIMETEST";
// The 32-bit address 0x80000400 sign-extended to 64 bits, the form in which guest registers hold
// addresses.
constexpr std::uint64_t kEntryPoint = 0xFFFFFFFF80000400ull;
constexpr std::uint32_t kThreadEntry = 0x80400000u;
constexpr std::uint32_t kThreadStruct = 0x80300000u;
constexpr std::uint32_t kThreadStack = 0x80500000u;
constexpr std::uint64_t kThreadArg = 0x55u;
// Generous for a loaded, sanitised build; scenarios normally take milliseconds.
constexpr auto kScenarioDeadline = 20s;

using Checks = test_support::ChildChecks;
using thalvix::testing::NullRenderer;

// What the scenario's callbacks and guest stand-ins saw. Written on runtime threads, read
// on the main thread (in the pump and after start_runtime returned).
struct Observed {
    std::atomic<int> renderers{0};
    std::atomic<int> pre_start_calls{0};
    std::atomic<int> entry_calls{0};
    std::atomic<int> threads_created{0};
    std::atomic<bool> console_thread_running{false};
    std::atomic<bool> boot_globals_ok{false};
    // Guards only the error list, which the pump may read while a runtime thread appends to it.
    // The plain contexts below have no lock, so read them only after start_runtime has returned.
    std::mutex mutex;
    std::vector<std::string> errors;
    plixo_context entry_context{};
    bool entry_f_odd_ok = false;
    plixo_context created_context{};
    plixo_context thread_context{};

    std::vector<std::string> error_list() {
        std::lock_guard lock(mutex);
        return errors;
    }
};

Observed& observed() {
    // Allocated once and never deleted, so a console thread that is still running while the
    // process exits does not write into a destroyed object.
    static auto* const o = new Observed;
    return *o;
}

std::unique_ptr<thalvix::renderer::RendererContext> create_fake_renderer(std::uint8_t*, thalvix::WindowHandle, bool) {
    observed().renderers++;
    return std::make_unique<NullRenderer>();
}

void record_error(const char* text) {
    std::lock_guard lock(observed().mutex);
    observed().errors.emplace_back(text);
}

void count_pre_start() {
    observed().pre_start_calls++;
}

// The console thread the boot code starts: records its registers, then idles for good.
void console_thread_body(std::uint8_t* rdram, plixo_context* ctx) {
    // The registers are copied before the flag is set. The flag is what lets the pump request the
    // exit, so the copy is complete by then.
    observed().thread_context = *ctx;
    observed().console_thread_running.store(true);
    pause_self(rdram);
}

// A console thread stuck in guest code: it never reaches a scheduling point, so it cannot
// be parked, and keeps writing guest memory.
std::atomic<std::uint64_t> busy_writes{0};
void busy_thread_body(std::uint8_t* rdram, plixo_context*) {
    observed().console_thread_running.store(true);
    for (;;) {
        // The guest write comes before the count. A rising count therefore shows that guest memory
        // was still mapped, since a write to unmapped memory would kill the child.
        plixo::mem_u32(rdram, 0x80600000u) += 1;
        busy_writes++;
    }
}

// Read when the game's on_init runs, so a scenario that wants another body must set it before the
// launch.
plixo_func* thread_body = &console_thread_body;

void bind_thread_entry(std::uint8_t*, plixo_context*) {
    // Ties the guest address to a host function. Without it the thread that boot_entry creates at
    // kThreadEntry would have no code to run.
    plixo::overlays::bind_function_vram(kThreadEntry, thread_body);
}

void on_thread_created(std::uint8_t*, plixo_context* ctx) {
    observed().created_context = *ctx;
    observed().threads_created++;
}

// The game's boot code: checks what the boot set-up left, starts one console thread and
// returns, as the boot code hands the console over to its threads.
void boot_entry(std::uint8_t* rdram, plixo_context* ctx) {
    Observed& o = observed();
    o.entry_context = *ctx;
    // With FR = 0 an odd single register is the upper half of the even register before it, so
    // f_odd must point 4 bytes into f0 on a little-endian host.
    o.entry_f_odd_ok = reinterpret_cast<std::uint8_t*>(ctx->f_odd) == reinterpret_cast<std::uint8_t*>(&ctx->f0) + 4;
    // The boot set-up must have written these words before the entry runs. The memory size is
    // 0x800000 bytes, which is 8 MiB.
    o.boot_globals_ok = plixo::mem_u32(rdram, plixo::kOsTvTypeAddress) == 1 &&
                        plixo::mem_u32(rdram, plixo::kOsRomBaseAddress) == 0xB0000000u &&
                        plixo::mem_u32(rdram, plixo::kOsResetTypeAddress) == 0 &&
                        plixo::mem_u32(rdram, plixo::kOsMemSizeAddress) == 0x800000u;
    thalvix::create_thread(rdram, kThreadStruct, 1, kThreadEntry, kThreadArg, kThreadStack, 10);
    // Counted before the thread starts: once that thread runs, the pump may request the exit, and
    // the count must be in place by then.
    o.entry_calls++;
    thalvix::start_thread(rdram, kThreadStruct);
}

std::vector<std::uint8_t> test_rom() {
    std::vector<std::uint8_t> rom(0x4000);
    for (std::size_t i = 0; i < rom.size(); ++i) {
        // A fixed pattern, so the bytes and their hash are the same in every run. Byte 4, for
        // instance, is 4 * 5 + 3 = 23.
        rom[i] = static_cast<std::uint8_t>(i * 5 + 3);
    }
    // The first four bytes of a console ROM in big-endian order, the layout the .z64 extension
    // stands for.
    const std::uint8_t magic[] = {0x80, 0x37, 0x12, 0x40};
    std::copy(std::begin(magic), std::end(magic), rom.begin());
    const std::string name = kRuntimeGameName;
    // The header keeps the internal name at 0x20. It is the same name the game entry declares.
    std::copy(name.begin(), name.end(), rom.begin() + 0x20);
    return rom;
}

// The pump step of the running scenario, called on the main thread about once per ms.
using PumpStep = void (*)();
// A plain function pointer, so a step written as a lambda cannot capture and has to keep its state
// in statics.
PumpStep scenario_step = nullptr;
std::atomic<int> pumps{0};
std::chrono::steady_clock::time_point deadline;
bool timed_out = false;

void pump(void*) {
    pumps++;
    // Past the deadline the step is no longer called and the exit is requested once. That lets
    // start_runtime return, so a hung scenario ends as a failed check in run() and not as a test
    // that never finishes.
    if (std::chrono::steady_clock::now() > deadline) {
        if (!timed_out) {
            timed_out = true;
            std::fprintf(stderr, "scenario timed out\n");
            plixo::request_exit();
        }
        return;
    }
    if (scenario_step != nullptr) {
        scenario_step();
    }
}

class RuntimeScenario {
public:
    explicit RuntimeScenario(const std::filesystem::path& data) : data_(data) {
        plixo::set_config_path(data_);
        const std::vector<std::uint8_t> rom = test_rom();
        rom_path_ = data_ / "user.z64";
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before import_rom can read it.
        std::ofstream(rom_path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));

        plixo::GameEntry entry;
        // Hashed from the same bytes that were written to user.z64, so the import recognises the
        // file as this game's ROM.
        entry.rom_hash = XXH3_64bits(rom.data(), rom.size());
        entry.internal_name = kRuntimeGameName;
        entry.game_id = kGameId;
        entry.save_type = plixo::SaveType::Eep4k;
        entry.entrypoint_vram = kEntryPoint;
        entry.entrypoint = &boot_entry;
        entry.on_init = &bind_thread_entry;
        entry.thread_create_callback = &on_thread_created;
        plixo::register_game_entry(entry);
        plixo::set_pre_start_hook(&count_pre_start);
    }

    // Kept out of the constructor so that a scenario can launch while no ROM is stored yet.
    bool import_rom() const { return plixo::import_rom(rom_path_, kGameId) == plixo::ImportResult::Success; }

    // Blocks until the runtime has ended. The deadline is counted from here, so time spent on the
    // import before it does not use it up.
    void run(PumpStep step) {
        scenario_step = step;
        deadline = std::chrono::steady_clock::now() + kScenarioDeadline;
        thalvix::WindowHandle window = thalvix::WindowHandle::empty();
        const plixo::RspUcodeCallbacks rsp{};
        const thalvix::renderer::RendererCallbacks renderer{&create_fake_renderer, nullptr};
        const thalvix::GfxCallbacks gfx{nullptr, nullptr, &pump};
        const thalvix::ErrorCallbacks error{&record_error};
        plixo::ModVersion version;
        plixo::ModVersion::parse("1.2.3", version);
        plixo::start_runtime(version, window, rsp, renderer, {}, {}, gfx, {}, error, {});
        checks.expect(!timed_out, "the scenario finished before its deadline");
    }

    Checks checks;

private:
    std::filesystem::path data_;
    std::filesystem::path rom_path_;
};

// Launches the game at the first pump and asks to exit once its console thread runs.
void launch_then_exit_once_running() {
    // A function static is enough because each child process runs a single scenario. The first
    // pump launches, and later ones only poll for the console thread.
    static bool launched = false;
    if (!launched) {
        launched = true;
        plixo::launch_game(kGameId);
    } else if (observed().console_thread_running.load()) {
        plixo::request_exit();
    }
}

bool current_game_id_cleared() {
    // With no game set the getter throws instead of returning an empty id, so the exception is the
    // expected answer here.
    try {
        plixo::get_current_game_id();
        return false;
    } catch (const std::bad_optional_access&) {
        return true;
    }
}

const std::string kStoredRomError = "Error opening stored ROM! Please restart this program.";

class Runtime : public ::testing::Test {
protected:
    // The threadsafe style re-executes the test binary for the child instead of continuing in a
    // bare fork, which suits scenarios that start many threads.
    Runtime() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    plixo_test::ScratchFolder data_;
};

std::atomic<int> before_release_calls{0};

[[noreturn]] void boot_then_exit(const std::filesystem::path& data) {
    RuntimeScenario scenario(data);
    scenario.checks.expect(scenario.import_rom(), "the ROM imports");
    plixo::set_before_rdram_release([] { before_release_calls++; });
    scenario.run(&launch_then_exit_once_running);
    Checks& c = scenario.checks;
    c.expect(before_release_calls == 1, "the before-release hook ran once");
    Observed& o = observed();
    c.expect(o.renderers == 1, "one renderer context was created");
    c.expect(o.pre_start_calls == 1, "the pre-start hook ran once");
    c.expect(o.entry_calls == 1, "the entry ran once");
    c.expect(o.boot_globals_ok, "the entry found the boot globals");
    // All 32 general and 32 floating-point registers are covered, so even the stack pointer, r29,
    // must be 0 when the entry begins. The values come from the copy boot_entry takes first.
    for (unsigned n = 0; n < 32; ++n) {
        c.expect(plixo::gpr_ref(o.entry_context, n) == 0, "entry r" + std::to_string(n) + " is 0");
        c.expect(plixo::fpr_ref(o.entry_context, n).u64 == 0, "entry f" + std::to_string(n) + " is 0");
    }
    c.expect(o.entry_context.fr_mode == 0 && o.entry_f_odd_ok, "the entry runs with FR = 0");
    c.expect(o.threads_created == 1, "the thread-created callback ran once");
    // A thread's stack pointer starts 16 bytes below the address passed to create_thread:
    // 0x80500000 becomes 0x804FFFF0, sign-extended to 0xFFFFFFFF804FFFF0.
    const std::uint64_t stack = plixo::sign_extend_32(kThreadStack - 16);
    c.expect(o.created_context.r29 == stack && o.created_context.r4 == kThreadArg,
             "the thread-created callback sees sp and a0");
    c.expect(o.thread_context.r29 == stack && o.thread_context.r4 == kThreadArg,
             "the console thread starts with sp and a0");
    // An exit request after a launch leaves the status at Running. Only without a launch does it
    // become Quit, as quit_before_launch checks.
    c.expect(plixo::game_status() == plixo::GameStatus::Running, "the status stays Running");
    c.expect(current_game_id_cleared(), "the exit request cleared the current game id");
    c.expect(o.error_list().empty(), "no error was reported");
    scenario.checks.finish();
}

TEST_F(Runtime, BootsALaunchedGameAndEndsCleanlyOnExitRequest) {
    EXPECT_EXIT(boot_then_exit(data_.path()), ::testing::ExitedWithCode(0), "");
}

[[noreturn]] void quit_before_launch(const std::filesystem::path& data) {
    RuntimeScenario scenario(data);
    scenario.checks.expect(scenario.import_rom(), "the ROM imports");
    scenario.run([] { plixo::request_exit(); });
    Checks& c = scenario.checks;
    c.expect(!plixo::is_rom_loaded(), "no ROM was loaded");
    c.expect(observed().pre_start_calls == 0, "the pre-start hook never ran");
    c.expect(observed().entry_calls == 0, "the entry never ran");
    c.expect(plixo::game_status() == plixo::GameStatus::Quit, "the status is Quit");
    c.expect(plixo::game_has_started(), "a quitting program counts as started");
    scenario.checks.finish();
}

TEST_F(Runtime, QuitBeforeALaunchEndsWithoutLoadingTheRom) {
    EXPECT_EXIT(quit_before_launch(data_.path()), ::testing::ExitedWithCode(0), "");
}

[[noreturn]] void exit_before_start(const std::filesystem::path& data) {
    RuntimeScenario scenario(data);
    // The request is made before start_runtime, so the main loop must test the exit flag ahead of
    // its first pump. The step can be null because it is not reached.
    plixo::request_exit();
    scenario.run(nullptr);
    scenario.checks.expect(pumps == 0, "pump_gfx was never called");
    scenario.checks.expect(observed().entry_calls == 0, "the entry never ran");
    scenario.checks.finish();
}

TEST_F(Runtime, ExitRequestedBeforeStartNeverPumpsAndStillShutsDown) {
    EXPECT_EXIT(exit_before_start(data_.path()), ::testing::ExitedWithCode(0), "");
}

[[noreturn]] void missing_rom_then_second_launch(const std::filesystem::path& data) {
    // The step cannot capture, so this static pointer gives it the scenario, whose checks and
    // import it uses from inside the pump.
    static RuntimeScenario* current = nullptr;
    RuntimeScenario scenario(data);
    current = &scenario;
    scenario.run([] {
        // Step 0 launches with no stored ROM. Step 1 waits for both the error and the return to
        // Idle, so the first launch is over before the ROM is imported and the game launched
        // again. Step 2 requests the exit once the console thread runs.
        static int step = 0;
        Observed& o = observed();
        if (step == 0) {
            plixo::launch_game(kGameId);
            step = 1;
        } else if (step == 1 && !o.error_list().empty() && plixo::game_status() == plixo::GameStatus::Idle) {
            current->checks.expect(o.pre_start_calls == 0, "the failed launch ran no pre-start hook");
            current->checks.expect(current->import_rom(), "the ROM imports after the failed launch");
            plixo::launch_game(kGameId);
            step = 2;
        } else if (step == 2 && o.console_thread_running.load()) {
            plixo::request_exit();
        }
    });
    Checks& c = scenario.checks;
    const std::vector<std::string> errors = observed().error_list();
    // Comparing with a one-element list also catches a second report, which the good launch must
    // not cause.
    c.expect(errors == std::vector<std::string>{kStoredRomError}, "the stored-ROM error was shown once");
    c.expect(observed().pre_start_calls == 1, "the pre-start hook ran for the second launch only");
    c.expect(observed().entry_calls == 1, "the second launch booted");
    scenario.checks.finish();
}

TEST_F(Runtime, MissingStoredRomIsReportedAndASecondLaunchBoots) {
    EXPECT_EXIT(missing_rom_then_second_launch(data_.path()), ::testing::ExitedWithCode(0), kStoredRomError);
}

[[noreturn]] void launch_racing_exit(const std::filesystem::path& data) {
    RuntimeScenario scenario(data);
    scenario.checks.expect(scenario.import_rom(), "the ROM imports");
    // Both calls are made in the same step, so the exit is already requested when the launch is
    // acted on, or follows at once. The entry must not run in either case.
    scenario.run([] {
        plixo::launch_game(kGameId);
        plixo::request_exit();
    });
    scenario.checks.expect(observed().entry_calls == 0, "the entry never ran");
    scenario.checks.expect(current_game_id_cleared(), "the current game id is cleared");
    scenario.checks.finish();
}

TEST_F(Runtime, LaunchRacingAnExitRequestNeverBoots) {
    EXPECT_EXIT(launch_racing_exit(data_.path()), ::testing::ExitedWithCode(0), "");
}

[[noreturn]] void thread_stuck_in_guest_code(const std::filesystem::path& data) {
    RuntimeScenario scenario(data);
    scenario.checks.expect(scenario.import_rom(), "the ROM imports");
    // Has to come before run(), because bind_thread_entry reads it during the launch.
    thread_body = &busy_thread_body;
    scenario.run(&launch_then_exit_once_running);
    // Still running, and guest memory is still there for it. On a busy machine the thread
    // may wait a good while for a processor before its next write.
    const std::uint64_t writes = busy_writes.load();
    const auto give_up = std::chrono::steady_clock::now() + kScenarioDeadline;
    // Ends at the first write made after the runtime returned. If none comes within the limit, the
    // check below fails instead of the loop hanging.
    while (busy_writes.load() == writes && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
    }
    scenario.checks.expect(busy_writes.load() > writes, "the stuck thread still writes guest memory");
    scenario.checks.finish();
}

TEST_F(Runtime, GuestMemoryStaysMappedWhileAConsoleThreadCannotBeParked) {
    // The expected text is a regular expression searched for in the child's stderr, so the
    // brackets are escaped to match literally.
    EXPECT_EXIT(thread_stuck_in_guest_code(data_.path()), ::testing::ExitedWithCode(0),
                "\\[WARN\\] A console thread did not stop; guest memory stays mapped until exit");
}

// An empty reservation, which the runtime must treat as memory it could not get.
platform::RdramReservation failing_reservation() {
    return {};
}

thalvix::WindowHandle opened_window{reinterpret_cast<void*>(0x1234), 7};
std::vector<void*> gfx_values_seen;
void* const kGfxData = reinterpret_cast<void*>(0xD00D);

void* init_gfx() {
    return kGfxData;
}
void open_window(thalvix::WindowHandle& out, void* gfx_data) {
    // Recording the value also shows whether the function was called: an empty list means no
    // window was opened.
    gfx_values_seen.push_back(gfx_data);
    out = opened_window;
}

[[noreturn]] void failed_reservation(const std::filesystem::path& data) {
    RuntimeScenario scenario(data);
    plixo::set_rdram_reserver(&failing_reservation);
    // What an install cut short in the last session left behind.
    std::filesystem::create_directories(data / "mods");
    std::ofstream(data / "mods" / "staged.pxm.new") << "half written";
    struct WindowCase {
        const char* name;
        thalvix::GfxCallbacks gfx;
        thalvix::WindowHandle given;
        thalvix::WindowHandle expected;
        std::vector<void*> gfx_values;
    };
    const thalvix::WindowHandle preset{reinterpret_cast<void*>(0x5678), 3};
    // Each case gives the callbacks, the handle passed in, the handle expected back and the gfx
    // values open_window should see. With a preset handle the list stays empty because no window
    // is opened. Without init_gfx the function is still called, with null, so the list holds one
    // null.
    const WindowCase cases[] = {
        {"empty handle opens a window", {&init_gfx, &open_window, &pump}, {}, opened_window, {kGfxData}},
        {"a set handle is kept", {&init_gfx, &open_window, &pump}, preset, preset, {}},
        {"no open_window leaves the handle empty", {&init_gfx, nullptr, &pump}, {}, {}, {}},
        {"no init_gfx gives the gfx value 0", {nullptr, &open_window, &pump}, {}, opened_window, {nullptr}},
    };
    Checks& c = scenario.checks;
    // One child can start the runtime four times because every start ends at the failed
    // reservation, before any service runs.
    for (const WindowCase& window_case : cases) {
        gfx_values_seen.clear();
        thalvix::WindowHandle window = window_case.given;
        const plixo::RspUcodeCallbacks rsp{};
        const thalvix::renderer::RendererCallbacks renderer{&create_fake_renderer, nullptr};
        const thalvix::ErrorCallbacks error{&record_error};
        plixo::start_runtime(plixo::ModVersion{}, window, rsp, renderer, {}, {}, window_case.gfx, {}, error, {});
        const std::string name = window_case.name;
        // The handle is passed by reference and must be filled in although the start fails, so the
        // window is opened before the memory is reserved.
        c.expect(window.window == window_case.expected.window && window.thread_id == window_case.expected.thread_id,
                 name + ": window handle");
        c.expect(gfx_values_seen == window_case.gfx_values, name + ": gfx values");
    }
    const std::vector<std::string> errors = observed().error_list();
    // One error for each of the four cases, so adding a case means raising this number.
    c.expect(errors == std::vector<std::string>(4, "Failed to allocate memory!"), "each start reported it");
    c.expect(pumps == 0, "the main loop never ran");
    c.expect(observed().renderers == 0, "no service was started");
    c.expect(plixo::overlays::find_export("plixo_alloc") == nullptr, "the heap exports were not registered");
    c.expect(std::filesystem::is_directory(data / "mods") && std::filesystem::is_directory(data / "mod_config"),
             "the mod folders were created before the reservation");
    c.expect(!std::filesystem::exists(data / "mods" / "staged.pxm.new"), "the interrupted install was cleared");
    scenario.checks.finish();
}

TEST_F(Runtime, FailedReservationIsReportedAndStartsNothing) {
    EXPECT_EXIT(failed_reservation(data_.path()), ::testing::ExitedWithCode(0), "Failed to allocate memory!");
}

} // namespace
