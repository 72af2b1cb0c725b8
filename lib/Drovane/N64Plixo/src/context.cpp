/*
 * Adds entries for imports, dependency events, callbacks and events to a context. Each record goes
 * at the end of a list and is referred to by its position there, so the lists must keep their
 * order once an index has been handed out.
 */
#include <N64Plixo/context.h>

namespace N64Plixo {

bool Context::add_import(const std::string& name, std::size_t dependency_index) {
    if (dependency_index >= dependency_imports_by_name.size()) {
        return false;
    }
    // Taken before the push, this is the position of the new symbol. Adding the same name again
    // for one dependency appends another symbol, and the name then leads to the newer one.
    const std::size_t index = import_symbols.size();
    import_symbols.push_back(ImportSymbol{name, import_section, 0, true, dependency_index});
    dependency_imports_by_name[dependency_index][name] = index;
    return true;
}

bool Context::add_dependency_event(const std::string& name, std::size_t dependency_index, std::size_t& event_index) {
    if (dependency_index >= dependencies.size() || dependency_index >= dependency_events_by_name.size()) {
        return false;
    }
    auto& events = dependency_events_by_name[dependency_index];
    // The next free index is stored only when the name is new to this dependency; otherwise the
    // existing index is returned and no second event is recorded.
    const auto [it, inserted] = events.try_emplace(name, dependency_events.size());
    if (inserted) {
        dependency_events.push_back(DependencyEvent{dependency_index, name});
    }
    event_index = it->second;
    return true;
}

bool Context::add_callback(std::size_t dependency_event_index, std::size_t function_index) {
    callbacks.push_back(CallbackRecord{function_index, dependency_event_index});
    return true;
}

void Context::add_event(const std::string& name) {
    symbols_by_name[name] = SymbolReference{event_section, event_symbols.size()};
    event_symbols.push_back(ReferenceSymbol{name, event_section, 0, true});
}

} // namespace N64Plixo
