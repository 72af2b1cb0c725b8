#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "platform/file_sync.h"

// What the two systems share of waiting for a held file; which errors mean a hold is in
// posix/ and win32/.
namespace platform {
namespace {

// Counts of milliseconds, so that a replace on one thread and a test's change on another never
// see half a setting.
std::atomic<std::int64_t> wait_limit{HeldFileWait{}.limit.count()};
std::atomic<std::int64_t> wait_first_pause{HeldFileWait{}.first_pause.count()};
std::atomic<std::int64_t> wait_longest_pause{HeldFileWait{}.longest_pause.count()};

struct InstalledRetryClock {
    std::mutex mutex;
    RetryClock clock;
};

// Never destroyed: a save may be written while static objects are torn down.
InstalledRetryClock& installed_retry_clock() {
    static auto* const installed = new InstalledRetryClock;
    return *installed;
}

class FileRefusalCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "file refusal"; }
    std::string message(int value) const override {
        switch (static_cast<FileRefusal>(value)) {
        case FileRefusal::ReadOnly:
            return "the file is read-only";
        case FileRefusal::Folder:
            return "a folder has its name";
        }
        return "refused";
    }
};

} // namespace

const std::error_category& file_refusal_category() {
    static const FileRefusalCategory category;
    return category;
}

std::error_code make_error_code(FileRefusal refusal) {
    return {static_cast<int>(refusal), file_refusal_category()};
}

RetryClock retry_clock() {
    InstalledRetryClock& installed = installed_retry_clock();
    std::lock_guard lock(installed.mutex);
    return installed.clock;
}

void set_retry_clock(RetryClock clock) {
    InstalledRetryClock& installed = installed_retry_clock();
    std::lock_guard lock(installed.mutex);
    installed.clock = std::move(clock);
}

HeldFileWait held_file_wait() {
    return {std::chrono::milliseconds(wait_limit.load()), std::chrono::milliseconds(wait_first_pause.load()),
            std::chrono::milliseconds(wait_longest_pause.load())};
}

void set_held_file_wait(const HeldFileWait& wait) {
    wait_limit.store(wait.limit.count());
    wait_first_pause.store(wait.first_pause.count());
    wait_longest_pause.store(wait.longest_pause.count());
}

std::error_code retry_while_held(const std::function<std::error_code()>& attempt, const HeldFileWait& wait,
                                 const std::function<bool(const std::error_code&)>& held, const RetryClock& clock) {
    std::error_code error = attempt();
    if (!error || !held(error)) {
        return error;
    }
    const auto deadline = clock.now() + wait.limit;
    auto pause = std::max(wait.first_pause, std::chrono::milliseconds(1));
    while (error && held(error)) {
        const auto now = clock.now();
        if (now >= deadline) {
            break;
        }
        // The last pause ends at the deadline, so the final try is made when the wait is up.
        clock.sleep(std::min(pause, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
        pause = std::min(pause * 2, std::max(wait.longest_pause, pause));
        error = attempt();
    }
    return error;
}

} // namespace platform
