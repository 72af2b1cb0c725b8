#pragma once

// What the configuration menu's model makers share.

#include "ui_toolkit/context.h"
#include "ui_toolkit/element.h"
#include "ui_toolkit/event.h"

#include <cstddef>
#include <initializer_list>
#include <stdexcept>

namespace plixo::menus {

// A new model on `context`; throws std::runtime_error(failure) when the name is taken or the
// model has no type register, leaving nothing behind.
inline Rml::DataModelConstructor create_model(Rml::Context* context, const char* name, const char* failure) {
    Rml::DataModelConstructor constructor = context ? context->CreateDataModel(name) : Rml::DataModelConstructor();
    if (!constructor || !constructor.GetDataTypeRegister())
        throw std::runtime_error(failure);
    return constructor;
}

// Argument `index` of a document event as an int; 0 when the document left it out or it is not
// a whole number.
inline int argument_int(const Rml::VariantList& arguments, std::size_t index) {
    return index < arguments.size() ? arguments[index].Get<int>(0) : 0;
}

// A "mouseout" that bubbled up from a child: the pointer only moved within the row, so the
// row's -1 ("nothing under the pointer") does not apply.
inline bool is_mouseout_within(const Rml::Event& event, int value) {
    return value == -1 && event.GetType() == "mouseout" && event.GetTargetElement() != event.GetCurrentElement();
}

inline void mark(Rml::DataModelHandle handle, std::initializer_list<const char*> names) {
    if (handle)
        for (const char* name : names)
            handle.DirtyVariable(name);
}

} // namespace plixo::menus
