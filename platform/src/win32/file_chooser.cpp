/*
 * Shows the Windows file dialog for a request and returns the chosen paths. Each call to choose
 * enters a COM apartment, lets show build, run and read one dialog, then leaves the apartment.
 * Text goes in as UTF-8 and is widened for the dialog; results come back as shell items, which are
 * turned into file system paths. COM pointers are held in scoped references, so every early return
 * releases them.
 */
#include "platform/file_chooser.h"

#include <windows.h>

#include <shobjidl.h>

#include <string>
#include <vector>

#include "platform/utf_conversion.h"
#include "system_file_chooser.h"

namespace platform {
namespace {

// Releases a COM interface when it goes.
template <class Interface> struct ComReference {
    Interface* pointer = nullptr;
    ComReference() = default;
    // A copy would hold the same pointer without an AddRef, and both destructors would release it.
    ComReference(const ComReference&) = delete;
    ComReference& operator=(const ComReference&) = delete;
    ~ComReference() {
        if (pointer != nullptr) {
            pointer->Release();
        }
    }
    Interface* operator->() const { return pointer; }
    // For calls that fill in an interface pointer. The old pointer is overwritten without a
    // Release, so use it only on an empty reference.
    Interface** put() { return &pointer; }
};

// Malformed UTF-8 gives an empty string instead of an exception. wchar_t is 16 bits on Windows, so
// the UTF-16 units are copied one for one.
std::wstring wide(const std::string& utf8) {
    try {
        const std::u16string text = win32::utf8ToUtf16(utf8);
        return std::wstring(text.begin(), text.end());
    } catch (const win32::Utf8ConversionException&) {
        return {};
    }
}

// "*.png;*.jpg", the pattern list the dialog reads; "*.*" for every file.
std::wstring patterns_of(const FileChooserFilter& filter) {
    std::wstring patterns;
    for (const std::string& extension : filter.extensions) {
        if (!patterns.empty()) {
            patterns += L';';
        }
        patterns += extension == "*" ? L"*.*" : L"*." + wide(extension);
    }
    return patterns;
}

// Empty when the item has no file system path; callers drop such items. The shell allocates the
// name, so it is freed here once the path has its own copy.
std::filesystem::path path_of(IShellItem* item) {
    PWSTR name = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) || name == nullptr) {
        return {};
    }
    std::filesystem::path path(name);
    CoTaskMemFree(name);
    return path;
}

// The system's file dialog (IFileOpenDialog, IFileSaveDialog), shown without an owner window.
class SystemFileChooser final : public FileChooser {
public:
    FileChooserResult choose(const FileChooserRequest& request) override {
        // The dialog needs a single-threaded apartment on the calling thread; a thread that is
        // in another kind already keeps it, and the dialog then fails as the system decides.
        const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        // The dialog's references are locals of show, so they are released before CoUninitialize
        // runs.
        FileChooserResult result = show(request);
        // S_FALSE (already initialised on this thread) counts as success and needs its own
        // CoUninitialize; a failed call must not be balanced.
        if (SUCCEEDED(initialised)) {
            CoUninitialize();
        }
        return result;
    }

private:
    static FileChooserResult show(const FileChooserRequest& request) {
        const bool save = request.mode == FileChooserMode::SaveFile;
        ComReference<IFileDialog> dialog;
        if (FAILED(CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                    save ? IID_IFileSaveDialog : IID_IFileOpenDialog,
                                    reinterpret_cast<void**>(dialog.put())))) {
            return {};
        }
        FILEOPENDIALOGOPTIONS options = 0;
        dialog->GetOptions(&options);
        // Limits the choice to items that have a file system path, which path_of asks for.
        options |= FOS_FORCEFILESYSTEM;
        switch (request.mode) {
        case FileChooserMode::OpenFile:
            options |= FOS_FILEMUSTEXIST;
            break;
        case FileChooserMode::OpenFiles:
            options |= FOS_FILEMUSTEXIST | FOS_ALLOWMULTISELECT;
            break;
        case FileChooserMode::SaveFile:
            options |= FOS_OVERWRITEPROMPT;
            break;
        case FileChooserMode::Folder:
            options |= FOS_PICKFOLDERS;
            break;
        }
        dialog->SetOptions(options);
        if (!request.title.empty()) {
            dialog->SetTitle(wide(request.title).c_str());
        }
        // The texts live until the dialog is gone.
        std::vector<std::wstring> names;
        std::vector<std::wstring> patterns;
        std::vector<COMDLG_FILTERSPEC> specs;
        if (request.mode != FileChooserMode::Folder) {
            for (const FileChooserFilter& filter : request.filters) {
                names.push_back(wide(filter.name));
                patterns.push_back(patterns_of(filter));
            }
            // A separate loop, because specs keeps raw pointers into both vectors: growing them
            // could move the strings and leave those pointers dangling.
            for (std::size_t i = 0; i < names.size(); ++i) {
                specs.push_back({names[i].c_str(), patterns[i].c_str()});
            }
            if (!specs.empty()) {
                dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
                // The index counts from one, so this preselects the request's first filter.
                dialog->SetFileTypeIndex(1);
            }
        }
        // Cancelled, or no dialog could be shown (no desktop): nothing chosen.
        if (FAILED(dialog->Show(nullptr))) {
            return {};
        }
        FileChooserResult result(true);
        if (request.mode == FileChooserMode::OpenFiles) {
            ComReference<IShellItemArray> items;
            DWORD count = 0;
            // The cast holds because every mode but SaveFile created the dialog as
            // IFileOpenDialog.
            if (SUCCEEDED(static_cast<IFileOpenDialog*>(dialog.pointer)->GetResults(items.put())) &&
                SUCCEEDED(items->GetCount(&count))) {
                for (DWORD i = 0; i < count; ++i) {
                    ComReference<IShellItem> item;
                    if (SUCCEEDED(items->GetItemAt(i, item.put()))) {
                        if (auto path = path_of(item.pointer); !path.empty()) {
                            result.paths.push_back(std::move(path));
                        }
                    }
                }
            }
        } else {
            ComReference<IShellItem> item;
            if (SUCCEEDED(dialog->GetResult(item.put()))) {
                if (auto path = path_of(item.pointer); !path.empty()) {
                    result.paths.push_back(std::move(path));
                }
            }
        }
        return result;
    }
};

} // namespace

// Built on the first call and shared by all callers; each choose makes its own dialog.
FileChooser& system_file_chooser() {
    static SystemFileChooser chooser;
    return chooser;
}

} // namespace platform
