#pragma once

// A log of calls that fakes and mocks write into, so that a test can check the order of calls
// across several objects. Threads may add at once; read `calls` once they are done.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Vaelo::testing {

struct CallLog {
    std::vector<std::string> calls;

    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls.push_back(std::move(call));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls.clear();
    }

private:
    std::mutex mutex_;
};

} // namespace Vaelo::testing
