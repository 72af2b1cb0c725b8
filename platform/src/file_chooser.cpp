/*
 * Keeps the installed file chooser in an atomic pointer and turns comma-separated extension lists
 * into filters.
 */
#include "platform/file_chooser.h"

#include <atomic>
#include <utility>

#include "system_file_chooser.h"

// What every system's chooser shares: the filter lists and the one installed chooser.

namespace platform {
namespace {

std::atomic<FileChooser*> installed_chooser{nullptr};

} // namespace

FileChooserFilter FileChooserFilter::from_spec(std::string name, std::string_view spec) {
    FileChooserFilter filter{std::move(name), {}};
    while (!spec.empty()) {
        const std::size_t comma = spec.find(',');
        const std::string_view extension = spec.substr(0, comma);
        if (!extension.empty()) {
            filter.extensions.emplace_back(extension);
        }
        // Without a comma the rest was the last extension, so the loop ends; "png,,jpg" gives
        // "png" and "jpg".
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    }
    return filter;
}

// Only the pointer is kept, so the chooser must outlive its use; null brings back the system's
// chooser.
void set_file_chooser(FileChooser* chooser) {
    installed_chooser.store(chooser);
}

FileChooser& current_file_chooser() {
    FileChooser* chooser = installed_chooser.load();
    return chooser != nullptr ? *chooser : system_file_chooser();
}

} // namespace platform
