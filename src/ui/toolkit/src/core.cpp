/*
 * Keeps the toolkit's shared state in one static object: the installed interfaces, the contexts,
 * the fonts and the loaded textures. The free functions read and change it through Core().
 * Initialise has to succeed before CreateContext gives out a context. Shutdown and the end of the
 * program both release through the same function, contexts first, then textures, then fonts.
 */
#include "ui_toolkit/core.h"

#include "font_engine.h"
#include "toolkit_internal.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace Rml {
namespace {

struct CoreState;
void ReleaseEverything(CoreState& core);

struct CoreState {
    // A program that ends without shutting the toolkit down leaves it to this: the interfaces
    // installed belong to their owners, which may be gone by now, and what the toolkit holds
    // goes in the order Shutdown takes it down.
    ~CoreState() {
        system_interface = nullptr;
        // With no render interface, ReleaseEverything drops the texture table without giving any
        // handle back.
        render_interface = nullptr;
        ReleaseEverything(*this);
    }

    SystemInterface* system_interface = nullptr;
    RenderInterface* render_interface = nullptr;
    bool initialised = false;
    std::vector<std::unique_ptr<Context>> contexts;
    std::unique_ptr<Detail::FontEngine> fonts;
    struct SourceTexture {
        TextureHandle handle;
        Vector2i dimensions;
    };
    // One entry, and so one handle, for each source: all users of a source share its texture, and
    // ReleaseTexture drops it for all of them.
    std::map<String, SourceTexture, std::less<>> textures;
};

// The contexts go first, while the debugger that watches them and the fonts their text uses
// still exist; the textures go back to the render interface, if one is installed.
void ReleaseEverything(CoreState& core) {
    Debugger::Shutdown();
    core.contexts.clear();
    if (core.render_interface)
        for (const auto& entry : core.textures)
            core.render_interface->ReleaseTexture(entry.second.handle);
    core.textures.clear();
    core.fonts.reset();
}

CoreState& Core() {
    static CoreState state;
    return state;
}

SystemInterface& DefaultSystemInterface() {
    static SystemInterface system_interface;
    return system_interface;
}

String& DefaultClipboard() {
    // Lives apart from CoreState, so Shutdown leaves the text in place.
    static String clipboard;
    return clipboard;
}

} // namespace

namespace Detail {
FontEngine& GetFontEngine() {
    CoreState& core = Core();
    // Built on first demand, which includes the first request after Shutdown dropped the old
    // engine.
    if (!core.fonts)
        core.fonts = std::make_unique<FontEngine>();
    return *core.fonts;
}

bool GetSourceTexture(const String& source, TextureHandle& handle, Vector2i& dimensions) {
    CoreState& core = Core();
    if (auto found = core.textures.find(source); found != core.textures.end()) {
        handle = found->second.handle;
        dimensions = found->second.dimensions;
        return true;
    }
    // A failed load is not remembered, so the next request for the source tries again.
    if (!core.render_interface || !core.render_interface->LoadTexture(handle, dimensions, source))
        return false;
    core.textures[source] = {handle, dimensions};
    return true;
}
} // namespace Detail

double SystemInterface::GetElapsedTime() {
    // Starts at the first call, not at program start, so the first result is close to zero.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool SystemInterface::LogMessage(Log::Type, const String& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return true;
}

void SystemInterface::SetMouseCursor(const String&) {}
void SystemInterface::SetClipboardText(const String& text) {
    DefaultClipboard() = text;
}
void SystemInterface::GetClipboardText(String& text) {
    text = DefaultClipboard();
}
void SystemInterface::ActivateKeyboard(Vector2f, float) {}
void SystemInterface::DeactivateKeyboard() {}

void Log::Message(Type type, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    // The first vsnprintf uses up the list it reads, and the second pass needs the arguments
    // again.
    va_copy(copy, arguments);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    String message;
    if (length > 0) {
        // The extra place is for the terminator: "abc" measures 3, is printed into 4 and trimmed
        // back to 3. A format error measures negative, and an empty message is logged.
        message.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(message.data(), message.size(), format, arguments);
        message.resize(static_cast<std::size_t>(length));
    }
    va_end(arguments);
    GetSystemInterface()->LogMessage(type, message);
}

void SetSystemInterface(SystemInterface* system_interface) {
    // The pointer is borrowed, so the object has to stay alive while installed. Null brings the
    // default interface back.
    Core().system_interface = system_interface;
}

SystemInterface* GetSystemInterface() {
    SystemInterface* installed = Core().system_interface;
    return installed ? installed : &DefaultSystemInterface();
}

void SetRenderInterface(RenderInterface* render_interface) {
    Core().render_interface = render_interface;
}

RenderInterface* GetRenderInterface() {
    return Core().render_interface;
}

bool Initialise() {
    CoreState& core = Core();
    if (core.initialised)
        return true;
    // On failure initialised stays false, so the call can be repeated.
    if (!Detail::GetFontEngine().Initialise())
        return false;
    core.initialised = true;
    return true;
}

void Shutdown() {
    CoreState& core = Core();
    // The interfaces stay installed through this, so textures can go back to the render interface
    // and a later Initialise finds both in place.
    ReleaseEverything(core);
    Detail::ResetFactory();
    Detail::ResetPropertyParsers();
    core.initialised = false;
}

Context* CreateContext(const String& name, Vector2i dimensions) {
    CoreState& core = Core();
    if (!core.initialised) {
        Log::Message(Log::LT_ERROR, "context '%s' asked for before the toolkit is initialised", name.c_str());
        return nullptr;
    }
    for (const auto& context : core.contexts)
        if (context->GetName() == name) {
            Log::Message(Log::LT_ERROR, "a context named '%s' exists already", name.c_str());
            return nullptr;
        }
    core.contexts.push_back(std::make_unique<Context>(name, dimensions));
    // Each context is allocated on its own, so this pointer stays valid as the vector grows, until
    // Shutdown destroys the context.
    return core.contexts.back().get();
}

bool LoadFontFace(const String& file_path, bool fallback_face, Style::FontWeight weight) {
    return Detail::GetFontEngine().LoadFace(file_path, fallback_face, static_cast<std::uint16_t>(weight));
}

void ReleaseTexture(const String& source) {
    CoreState& core = Core();
    auto found = core.textures.find(source);
    if (found == core.textures.end())
        return;
    // Copied out because erasing the entry destroys it. With the entry gone, the next request for
    // this source loads it anew.
    TextureHandle handle = found->second.handle;
    core.textures.erase(found);
    if (core.render_interface)
        core.render_interface->ReleaseTexture(handle);
}

} // namespace Rml
