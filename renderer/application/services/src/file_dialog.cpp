#include "vaelo/file_dialog.h"

#include "platform/file_chooser.h"

namespace Vaelo {
namespace {

std::vector<platform::FileChooserFilter> chooserFilters(const std::vector<FileDialog::Filter>& filters) {
    std::vector<platform::FileChooserFilter> converted;
    converted.reserve(filters.size());
    for (const FileDialog::Filter& filter : filters) {
        converted.push_back(platform::FileChooserFilter::from_spec(filter.name, filter.spec));
    }
    return converted;
}

// The open flag is raised for the dialog's whole run and lowered on every way out of it, a
// chooser that throws included, so the inspector is never cut off from input for good.
class OpenFlag {
public:
    OpenFlag() { FileDialog::isOpen.exchange(true); }
    ~OpenFlag() { FileDialog::isOpen.exchange(false); }
    OpenFlag(const OpenFlag&) = delete;
    OpenFlag& operator=(const OpenFlag&) = delete;
};

std::filesystem::path runDialog(platform::FileChooserMode mode, const std::vector<FileDialog::Filter>& filters) {
    const OpenFlag open;
    // No title of its own: the chooser's.
    const platform::FileChooserResult result =
        platform::current_file_chooser().choose({mode, chooserFilters(filters), {}});
    if (!result.chosen || result.paths.empty()) {
        return {};
    }
    return result.paths.front();
}

} // namespace

std::atomic<bool> FileDialog::isOpen{false};

std::filesystem::path FileDialog::getDirectoryPath() {
    return runDialog(platform::FileChooserMode::Folder, {});
}

std::filesystem::path FileDialog::getOpenFilename(const std::vector<Filter>& filters) {
    return runDialog(platform::FileChooserMode::OpenFile, filters);
}

std::filesystem::path FileDialog::getSaveFilename(const std::vector<Filter>& filters) {
    return runDialog(platform::FileChooserMode::SaveFile, filters);
}

} // namespace Vaelo
