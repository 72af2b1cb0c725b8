#include "vaelo/replacement_inspector.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "vaelo/file_dialog.h"
#include "vaelo/texture_cache.h"

namespace Vaelo {
namespace {

// Databases before this hash version name textures by hashes the row cannot compute.
constexpr std::uint32_t firstManualHashVersion = 5;

// What the row needs of the cache, copied under its lock so that the dialog and the edits run
// without it.
struct RowState {
    // A load is on its way: what it replaces the database with was read before any edit made now.
    bool loading = false;
    bool directoryMode = false;
    std::uint32_t hashVersion = 0;
    std::filesystem::path directory;
    std::optional<ResolvedReplacement> entry;
};

RowState readRowState(TextureCache& cache, std::uint64_t hash) {
    RowState state;
    state.loading = cache.replacementLoadPending();
    std::lock_guard lock(cache.textureMapMutex);
    const ReplacementMap& map = cache.textureMap.replacementMap;
    state.directoryMode = map.directoryMode;
    state.hashVersion = map.database.configuration.hashVersion;
    if (!map.sources.empty()) {
        state.directory = map.sources.front().path;
    }
    // A later pack wins over an earlier one for the same texture.
    for (std::size_t layer = map.layers.size(); layer-- > 0;) {
        const auto found = map.layers[layer].find(hash);
        if (found != map.layers[layer].end()) {
            state.entry = found->second;
            break;
        }
    }
    return state;
}

// Why the cache refused the last Replace, which the refusal popup shows while it is open. The
// row's popups are modal popups of the one ImGui context, drawn on the display-list thread, and
// one of them shows at a time.
std::string& replaceRefusal() {
    static std::string reason;
    return reason;
}

void messagePopup(const char* name, const char* message, const char* button) {
    if (ImGui::BeginPopupModal(name)) {
        ImGui::TextUnformatted(message);
        if (ImGui::Button(button)) {
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

} // namespace

std::optional<std::filesystem::path> packRelativePath(const std::filesystem::path& directory,
                                                      const std::filesystem::path& file) {
    std::error_code error;
    const std::filesystem::path canonicalDirectory = std::filesystem::weakly_canonical(directory, error);
    if (error) {
        return std::nullopt;
    }
    const std::filesystem::path canonicalFile = std::filesystem::weakly_canonical(file, error);
    if (error) {
        return std::nullopt;
    }
    std::filesystem::path relative = canonicalFile.lexically_relative(canonicalDirectory);
    if (relative.empty() || *relative.begin() == ".." || relative == ".") {
        return std::nullopt;
    }
    return relative;
}

std::string replacementHashDigits(std::uint64_t hash) {
    char digits[17];
    std::snprintf(digits, sizeof(digits), "%016" PRIx64, hash);
    return digits;
}

ReplacementInspector ReplacementInspector::make(TextureCache* textureCache) {
    ReplacementInspector inspector;
    inspector.textureCache = textureCache;
    inspector.directoryOnlyPopupId = ImGui::GetID(directoryOnlyPopup);
    inspector.outdatedPopupId = ImGui::GetID(outdatedPopup);
    inspector.errorPopupId = ImGui::GetID(errorPopup);
    inspector.refusedPopupId = ImGui::GetID(refusedPopup);
    return inspector;
}

void ReplacementInspector::inspect(std::uint64_t hash, ReplacementShift shift) const {
    const std::string digits = replacementHashDigits(hash);
    ImGui::Text("Hash: 0x%s", digits.c_str());
    // Without a cache nothing is loaded: no pack folder to replace in, no entry to show.
    const RowState state = textureCache != nullptr ? readRowState(*textureCache, hash) : RowState{};

    ImGui::SameLine();
    ImGui::BeginDisabled(state.loading);
    // Held, not only drawn so: a keyboard or gamepad activation reaches a disabled item too.
    const bool replace = ImGui::Button("Replace") && !state.loading;
    ImGui::EndDisabled();
    if (replace) {
        if (!state.directoryMode) {
            ImGui::OpenPopup(directoryOnlyPopupId);
        } else if (state.hashVersion < firstManualHashVersion) {
            ImGui::OpenPopup(outdatedPopupId);
        } else {
            const std::filesystem::path chosen = FileDialog::getOpenFilename({{"Image Files", "dds,png"}});
            if (!chosen.empty()) {
                const std::optional<std::filesystem::path> relative = packRelativePath(state.directory, chosen);
                if (relative.has_value()) {
                    const std::u8string path = relative->generic_u8string();
                    // A load may have started while the dialog was open, or the file may be
                    // unusable: the author is told here, not only in the log.
                    std::string refusal;
                    if (!textureCache->addReplacement(hash, std::string(path.begin(), path.end()), shift, &refusal)) {
                        replaceRefusal() = std::move(refusal);
                        ImGui::OpenPopup(refusedPopupId);
                    }
                } else {
                    ImGui::OpenPopup(errorPopupId);
                }
            }
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Copy hash")) {
        ImGui::SetClipboardText(digits.c_str());
    }

    messagePopup(errorPopup, "The texture must be relative to the current texture pack's directory.",
                 "Close##replaceError");
    messagePopup(outdatedPopup,
                 "The texture database must be upgraded before being able to do manual replacements (use the "
                 "texture hasher tool).",
                 "Close##replaceOutdated");
    messagePopup(directoryOnlyPopup, "Textures can only be replaced when loading a texture pack as a single directory.",
                 "Close##replaceDirectoryOnly");
    messagePopup(refusedPopup, replaceRefusal().c_str(), "Close##replaceRefused");

    if (!state.entry.has_value()) {
        return;
    }
    const ResolvedReplacement& entry = *state.entry;
    ImGui::BeginDisabled(!state.directoryMode || state.loading);
    ImGui::Text("Replacement: %s", entry.relativePath.c_str());
    static constexpr const char* shifts[] = {"None", "Half", "Auto"};
    int shiftIndex = static_cast<int>(entry.entryShift);
    if (ImGui::Combo("Shift", &shiftIndex, shifts, IM_ARRAYSIZE(shifts)) && !state.loading) {
        textureCache->setReplacementShift(hash, static_cast<ReplacementShift>(shiftIndex));
    }
    static constexpr const char* operations[] = {"Preload", "Stream", "Stall", "Auto"};
    int operationIndex = static_cast<int>(entry.entryOperation);
    if (ImGui::Combo("Operation", &operationIndex, operations, IM_ARRAYSIZE(operations)) && !state.loading) {
        textureCache->setReplacementOperation(hash, static_cast<ReplacementOperation>(operationIndex));
    }
    ImGui::EndDisabled();
    if (!state.directoryMode) {
        ImGui::TextUnformatted("Properties can only be edited when loading a texture pack as a single directory.");
    } else if (state.loading) {
        ImGui::TextUnformatted("Texture packs are loading: properties can be edited once they are shown.");
    }
}

} // namespace Vaelo
