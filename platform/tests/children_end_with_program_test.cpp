#include "platform/children_end_with_program.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/helper_program.h"

namespace {

using namespace std::chrono_literals;

// A program that stands for the player's chooser: it writes its process id into the file named
// by its argument and then waits for a player who never comes.
std::vector<std::string> waiting_helper(const std::filesystem::path& pid_file) {
    return {"sh", "-c", "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\" && exec sleep 600", pid_file.string()};
}

// Orphans of this process's children come to it while this lives, so that the test can see how
// a grandchild ended after its parent was killed.
class Subreaper {
public:
    Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    Subreaper(const Subreaper&) = delete;
    Subreaper& operator=(const Subreaper&) = delete;
};

std::optional<pid_t> read_pid(const std::filesystem::path& file, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file);
        pid_t pid = 0;
        if (in >> pid && pid > 0) {
            return pid;
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// The wait status of `pid`, a child of this process, once it has ended; nothing when it still
// runs after `limit` (it is then killed and reaped).
std::optional<int> wait_for_end(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
}

struct Starter {
    const char* name;
    // Runs in the program's stand-in: starts the waiting helper and waits for it.
    void (*start)(const std::filesystem::path& pid_file);
};

const Starter kStarters[] = {
    {"the file chooser's helper program",
     [](const std::filesystem::path& pid_file) { platform::run_helper_program(waiting_helper(pid_file)); }},
    // As SDL shows its X11 message box: a child forked by the library itself, which the
    // library then waits for.
    {"a child a library forks inside the scope",
     [](const std::filesystem::path& pid_file) {
         const platform::ForkedChildrenEndWithProgram scope;
         const pid_t child = ::fork();
         if (child == 0) {
             const std::vector<std::string> arguments = waiting_helper(pid_file);
             ::execlp("sh", "sh", "-c", arguments[2].c_str(), arguments[3].c_str(), static_cast<char*>(nullptr));
             ::_exit(127);
         }
         int status = 0;
         ::waitpid(child, &status, 0);
     }},
};

// The program is killed outright (nothing of it runs to clean up) while its helper waits for the
// player: the helper ends too, and the box or dialog with it.
TEST(ChildrenEndWithProgram, AWaitingChildEndsWhenTheProgramIsKilled) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("platform_children_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const Starter& starter : kStarters) {
        SCOPED_TRACE(starter.name);
        const std::filesystem::path pid_file = folder / "helper.pid";
        std::filesystem::remove(pid_file);
        const Subreaper subreaper;
        platform::ChildProcess program = platform::ChildProcess::start([&] { starter.start(pid_file); });
        const std::optional<pid_t> helper = read_pid(pid_file, 60s);
        ASSERT_TRUE(helper.has_value()) << "the helper did not start";

        program.kill();
        EXPECT_EQ(program.wait(), -SIGKILL);
        const std::optional<int> status = wait_for_end(*helper, 30s);
        ASSERT_TRUE(status.has_value()) << "the helper outlived the program";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "wait status " << *status;
    }
    std::filesystem::remove_all(folder);
}

} // namespace
