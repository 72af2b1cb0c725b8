/*
 * Captures the registers, return addresses, stack top and name of the process's other threads, and
 * separately lists thread names. A sampling call takes a snapshot of thread ids, then handles them
 * one after another, so it keeps at most one thread stopped at a time. Each thread goes through a
 * fixed order: size the buffers, suspend, copy, resume, and only then trim the buffers and read
 * the name. Listing names uses the same snapshot and description lookup but suspends nothing, so
 * it does without the mutex.
 */
#include "platform/thread_sampler.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/stack_walk.h"
#include "platform/utf_conversion.h"
#include "win32_stack_unwind.h"

namespace platform {
namespace {

// Held for a whole sampling call: a sampler leaves out only its own thread, so two running at once
// could suspend each other.
std::mutex sampling_mutex;

using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// Thread descriptions exist from Windows 10 1607 on, and no mingw-w64 header declares them.
GetThreadDescriptionFunction get_thread_description() {
    static const auto function = reinterpret_cast<GetThreadDescriptionFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    return function;
}

// The thread's description, as set_current_thread_name gave it. Read while the thread runs:
// the call allocates.
std::string thread_description(HANDLE thread) {
    const auto describe = get_thread_description();
    PWSTR wide = nullptr;
    if (describe == nullptr || FAILED(describe(thread, &wide)) || wide == nullptr) {
        return {};
    }
    std::string name;
    // Text that does not convert leaves the name empty, and control still reaches the LocalFree
    // that the description's buffer needs.
    try {
        name = win32::utf16ToUtf8(reinterpret_cast<const char16_t*>(wide), wcslen(wide));
    } catch (const win32::Utf8ConversionException&) {
    }
    LocalFree(wide);
    return name;
}

void read_thread_name(HANDLE thread, ThreadSample& sample) {
    const std::string name = thread_description(thread);
    const std::size_t kept = std::min(name.size(), sizeof(sample.name) - 1);
    name.copy(sample.name, kept);
    sample.name[kept] = '\0';
}

std::vector<DWORD> other_thread_ids() {
    std::vector<DWORD> ids;
    // A thread snapshot covers the whole system whatever process id is passed, hence the owner
    // check below.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return ids;
    }
    const DWORD process = GetCurrentProcessId();
    // The caller is left out because a thread that suspends itself cannot go on to resume itself.
    const DWORD self = GetCurrentThreadId();
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self) {
            ids.push_back(entry.th32ThreadID);
        }
    }
    CloseHandle(snapshot);
    return ids;
}

// Stops one thread, copies its registers, return addresses and the top of its stack, and lets
// it go on. The copies go into memory reserved before the thread stops: a stopped thread may
// hold the heap's lock.
bool sample_thread(DWORD id, ThreadSample& sample, const ThreadSamplingLimits& limits) {
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, id);
    if (thread == nullptr) {
        return false; // ended meanwhile
    }
    sample.thread_id = static_cast<long>(id);
    sample.return_addresses.assign(limits.max_return_addresses, 0);
    // Whole 8-byte words only: a limit of 100 bytes gives 12 words.
    sample.stack.assign(limits.stack_bytes / sizeof(std::uint64_t), 0);
    bool sampled = false;
    std::size_t return_count = 0;
    std::size_t stack_count = 0;
    if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
        CONTEXT context{};
        context.ContextFlags = CONTEXT_FULL;
        // The context read also waits until the thread has really stopped.
        if (GetThreadContext(thread, &context)) {
            sample.pc = static_cast<std::uintptr_t>(context.Rip);
            sample.fp = static_cast<std::uintptr_t>(context.Rbp);
            sample.sp = static_cast<std::uintptr_t>(context.Rsp);
            return_count = unwind_return_addresses(sample.pc, sample.sp, sample.fp, sample.return_addresses.data(),
                                                   sample.return_addresses.size());
            // Rounds down to a multiple of 8, so 0x1006 becomes 0x1000 and the words line up with
            // stack slots.
            sample.stack_address = sample.sp & ~std::uintptr_t{7};
            // The read may stop early at an unreadable page; 20 bytes read count as 2 words, and
            // the partial third is dropped.
            stack_count =
                read_memory(sample.stack_address, sample.stack.data(), sample.stack.size() * sizeof(std::uint64_t)) /
                sizeof(std::uint64_t);
            sampled = true;
        }
        // Reached even when the context read fails, so each successful suspend is matched by a
        // resume.
        ResumeThread(thread);
    }
    if (sampled) {
        sample.return_addresses.resize(return_count);
        sample.stack.resize(stack_count);
        read_thread_name(thread, sample);
    }
    CloseHandle(thread);
    return sampled;
}

} // namespace

std::vector<ThreadSample> sample_other_threads(const ThreadSamplingLimits& limits) {
    std::lock_guard<std::mutex> lock(sampling_mutex);
    std::vector<ThreadSample> samples;
    for (DWORD id : other_thread_ids()) {
        ThreadSample sample;
        if (sample_thread(id, sample, limits)) {
            samples.push_back(std::move(sample));
        }
    }
    return samples;
}

std::vector<std::string> thread_names() {
    std::vector<DWORD> ids = other_thread_ids();
    // The snapshot leaves out the caller, so its id is added last.
    ids.push_back(GetCurrentThreadId());
    std::vector<std::string> names;
    for (DWORD id : ids) {
        HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
        if (thread != nullptr) {
            // A thread without a description still adds an empty string.
            names.push_back(thread_description(thread));
            CloseHandle(thread);
        }
    }
    return names;
}

} // namespace platform
