#include "vaelo/file_dialog.h"

#include <atomic>

#include <objbase.h>

namespace Vaelo {
namespace {

// Whether initialize entered the apartment (or entered it once more), which shutdown then leaves.
std::atomic<bool> enteredApartment{false};

} // namespace

void FileDialog::initialize() {
    const HRESULT entered = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    enteredApartment.store(SUCCEEDED(entered));
}

void FileDialog::shutdown() {
    if (enteredApartment.exchange(false)) {
        CoUninitialize();
    }
}

} // namespace Vaelo
