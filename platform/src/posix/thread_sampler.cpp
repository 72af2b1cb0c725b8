#include "platform/thread_sampler.h"

#include "platform/stack_walk.h"
#include "platform/thread_name.h"

#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {
namespace {

// The phases of one request. The sampler moves Idle -> Requested and, on a time-out,
// Requested -> Abandoned; the sampled thread's handler moves Requested -> Writing -> Done.
// Whoever wins the move out of Requested owns the sample buffer until it lets go.
enum Phase : int { kIdle, kRequested, kWriting, kDone, kAbandoned };

struct Request {
    std::atomic<int> phase{kIdle};
    // Changed by the sampler only while the phase is Idle.
    std::atomic<long> target{0};
    ThreadSample* out = nullptr;
    std::size_t return_capacity = 0;
    std::size_t stack_capacity = 0; // words
    // Written by the handler before it publishes Done.
    std::size_t return_count = 0;
    std::size_t stack_count = 0;
};

Request request;
std::mutex sampling_mutex;

long current_thread_id() {
    return syscall(SYS_gettid);
}

int sampling_signal() {
    // A real-time signal nobody else in the program uses; SIGRTMIN already skips the ones
    // the C library keeps for itself.
    return SIGRTMIN + 5;
}

void on_sample_signal(int, siginfo_t*, void* raw_context) {
    const int saved_errno = errno;
    const long self = current_thread_id();
    int expected = kRequested;
    if (request.target.load(std::memory_order_acquire) != self ||
        !request.phase.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel)) {
        errno = saved_errno;
        return; // a late signal of an abandoned request, or meant for another thread
    }
    // The target cannot change while the phase is Writing; a stale signal that got here
    // between the sampler's re-arming steps gives the request back untouched.
    if (request.target.load(std::memory_order_acquire) != self) {
        request.phase.store(kRequested, std::memory_order_release);
        errno = saved_errno;
        return;
    }

    ThreadSample& out = *request.out;
    const greg_t* registers = static_cast<const ucontext_t*>(raw_context)->uc_mcontext.gregs;
    out.pc = static_cast<std::uintptr_t>(registers[REG_RIP]);
    out.fp = static_cast<std::uintptr_t>(registers[REG_RBP]);
    out.sp = static_cast<std::uintptr_t>(registers[REG_RSP]);

    const char* name = current_thread_name();
    std::size_t i = 0;
    for (; name != nullptr && name[i] != '\0' && i + 1 < sizeof(out.name); ++i) {
        out.name[i] = name[i];
    }
    out.name[i] = '\0';

    request.return_count = walk_return_addresses(out.fp, out.return_addresses.data(), request.return_capacity);
    out.stack_address = out.sp & ~std::uintptr_t{7};
    request.stack_count =
        read_memory(out.stack_address, out.stack.data(), request.stack_capacity * sizeof(std::uint64_t)) /
        sizeof(std::uint64_t);

    request.phase.store(kDone, std::memory_order_release);
    errno = saved_errno;
}

bool install_sampling_handler() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = on_sample_signal;
        // Interrupted system calls of the sampled thread carry on as if nothing happened.
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        return sigaction(sampling_signal(), &action, nullptr) == 0;
    }();
    return installed;
}

std::vector<long> other_thread_ids() {
    std::vector<long> ids;
    const long self = current_thread_id();
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error)) {
        char* rest = nullptr;
        const std::string name = it->path().filename().string();
        const long id = std::strtol(name.c_str(), &rest, 10);
        if (rest != nullptr && *rest == '\0' && id > 0 && id != self) {
            ids.push_back(id);
        }
    }
    return ids;
}

// Asks one thread for its sample and waits for it; false when the thread did not answer.
bool sample_thread(long id, ThreadSample& sample, const ThreadSamplingLimits& limits) {
    sample.thread_id = id;
    sample.return_addresses.assign(limits.max_return_addresses, 0);
    sample.stack.assign(limits.stack_bytes / sizeof(std::uint64_t), 0);

    request.out = &sample;
    request.return_capacity = sample.return_addresses.size();
    request.stack_capacity = sample.stack.size();
    request.return_count = 0;
    request.stack_count = 0;
    request.target.store(id, std::memory_order_release);
    request.phase.store(kRequested, std::memory_order_release);

    bool answered = false;
    if (syscall(SYS_tgkill, static_cast<long>(getpid()), id, static_cast<long>(sampling_signal())) == 0) {
        const auto deadline = std::chrono::steady_clock::now() + limits.answer_timeout;
        while (request.phase.load(std::memory_order_acquire) != kDone && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        int expected = kRequested;
        if (!request.phase.compare_exchange_strong(expected, kAbandoned, std::memory_order_acq_rel)) {
            // The handler got there first: it is writing or has written; it never blocks.
            while (request.phase.load(std::memory_order_acquire) != kDone) {
                std::this_thread::yield();
            }
            answered = true;
        }
    }
    request.target.store(0, std::memory_order_release);
    request.phase.store(kIdle, std::memory_order_release);
    if (answered) {
        sample.return_addresses.resize(request.return_count);
        sample.stack.resize(request.stack_count);
    }
    return answered;
}

} // namespace

std::vector<ThreadSample> sample_other_threads(const ThreadSamplingLimits& limits) {
    std::lock_guard<std::mutex> lock(sampling_mutex);
    std::vector<ThreadSample> samples;
    if (!install_sampling_handler()) {
        return samples;
    }
    for (long id : other_thread_ids()) {
        ThreadSample sample;
        if (sample_thread(id, sample, limits)) {
            samples.push_back(std::move(sample));
        }
    }
    return samples;
}

std::vector<std::string> thread_names() {
    std::vector<long> ids = other_thread_ids();
    ids.push_back(current_thread_id());
    std::vector<std::string> names;
    for (long id : ids) {
        std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
        std::string name;
        if (std::getline(comm, name)) {
            names.push_back(name);
        }
    }
    return names;
}

} // namespace platform
