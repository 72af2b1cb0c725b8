/*
 * Implements the data model that bindings read and write: named variables, event callbacks and
 * transforms. DataModelConstructor fills the model's maps, DataModelHandle marks variables as
 * changed, and DataModel's getters look the names up. A DataVariable pairs an untyped pointer with
 * a VariableDefinition that knows how to use it, and each access is passed to that definition.
 * Exceptions from bound functions are not caught at this level, so callers have to handle them.
 */
#include "ui_toolkit/data_model.h"

namespace Rml {
namespace {

// Reads and writes a C++ scalar through its Variant conversion.
template <typename T> class ScalarDefinition final : public VariableDefinition {
public:
    // The definition holds no data: the pointer comes with each call, so one instance serves all
    // variables of type T. That pointer must lead to a T, as the casts below do not check it.
    ScalarDefinition() : VariableDefinition(DataVariableType::Scalar) {}
    bool Get(void* ptr, Variant& variant) override {
        variant = Variant(*static_cast<T*>(ptr));
        return true;
    }
    bool Set(void* ptr, const Variant& variant) override {
        // An empty value is refused and leaves the variable as it is. For others the current value
        // is passed as the fallback of the conversion.
        if (variant.IsEmpty())
            return false;
        *static_cast<T*>(ptr) = variant.Get<T>(*static_cast<T*>(ptr));
        return true;
    }
};

// A function binding: the pointer is the model's record of the getter and setter.
template <typename Binding> class FuncDefinition final : public VariableDefinition {
public:
    FuncDefinition() : VariableDefinition(DataVariableType::Scalar) {}
    bool Get(void* ptr, Variant& variant) override {
        auto* binding = static_cast<Binding*>(ptr);
        if (!binding->get)
            return false;
        binding->get(variant);
        return true;
    }
    bool Set(void* ptr, const Variant& variant) override {
        auto* binding = static_cast<Binding*>(ptr);
        // A binding made without a setter is read-only, and writing to it reports false.
        if (!binding->set)
            return false;
        binding->set(variant);
        return true;
    }
};

} // namespace

// The base versions refuse everything, so a definition overrides only what its type supports.
bool VariableDefinition::Get(void*, Variant&) {
    return false;
}
bool VariableDefinition::Set(void*, const Variant&) {
    return false;
}
// A size of 0 makes ResolveDataAddress reject any index on a type that is not an array.
int VariableDefinition::Size(void*) {
    return 0;
}
DataVariable VariableDefinition::Child(void*, const DataAddressEntry&) {
    return {};
}

// An empty variable has no definition; these forwarding methods then report failure, size 0 or
// another empty variable, so callers may chain Child without testing each step.
bool DataVariable::Get(Variant& variant) const {
    return definition_ && definition_->Get(ptr_, variant);
}
bool DataVariable::Set(const Variant& variant) const {
    return definition_ && definition_->Set(ptr_, variant);
}
int DataVariable::Size() const {
    return definition_ ? definition_->Size(ptr_) : 0;
}
DataVariable DataVariable::Child(const DataAddressEntry& address) const {
    return definition_ ? definition_->Child(ptr_, address) : DataVariable();
}
// An empty variable also reports Scalar, so the type alone does not show whether there is a
// variable.
DataVariableType DataVariable::Type() const {
    return definition_ ? definition_->Type() : DataVariableType::Scalar;
}

DataTypeRegister::DataTypeRegister() {
    Register(typeid(int), std::make_unique<ScalarDefinition<int>>());
    Register(typeid(bool), std::make_unique<ScalarDefinition<bool>>());
    Register(typeid(float), std::make_unique<ScalarDefinition<float>>());
    Register(typeid(double), std::make_unique<ScalarDefinition<double>>());
    Register(typeid(String), std::make_unique<ScalarDefinition<String>>());
}

DataTypeRegister::~DataTypeRegister() = default;

// The register owns the definition and returns a plain pointer to it. Registering a type again
// destroys the earlier definition, so variables that still point to it must not be used
// afterwards.
VariableDefinition* DataTypeRegister::Register(std::type_index type, std::unique_ptr<VariableDefinition> definition) {
    if (!definition)
        return nullptr;
    auto& slot = definitions_[type];
    slot = std::move(definition);
    return slot.get();
}

VariableDefinition* DataTypeRegister::Find(std::type_index type) {
    auto found = definitions_.find(type);
    return found == definitions_.end() ? nullptr : found->second.get();
}

void DataModelHandle::DirtyVariable(const String& variable_name) {
    if (model_)
        model_->dirty_.insert(variable_name);
}

void DataModelHandle::DirtyAllVariables() {
    if (model_)
        model_->all_dirty_ = true;
}

// True for any name while all variables are marked, even one that was never bound.
bool DataModelHandle::IsVariableDirty(const String& variable_name) const {
    return model_ && (model_->all_dirty_ || model_->dirty_.count(variable_name) != 0);
}

// The first binding of a name stays and a second returns false. The model keeps only the pointer
// inside the variable, so the C++ object has to outlive its use.
bool DataModelConstructor::Bind(const String& name, DataVariable variable) {
    if (!model_ || !variable || name.empty() || model_->variables_.count(name))
        return false;
    model_->variables_.emplace(name, variable);
    return true;
}

// Shares its names with Bind, so a function cannot replace a bound variable. The getter is
// required and the setter optional.
bool DataModelConstructor::BindFunc(const String& name, DataGetFunc get_func, DataSetFunc set_func) {
    if (!model_ || !get_func || name.empty() || model_->variables_.count(name))
        return false;
    // One definition can serve all models because the functions live in the binding record, not in
    // it.
    static FuncDefinition<DataModel::FuncBinding> definition;
    auto binding =
        std::make_unique<DataModel::FuncBinding>(DataModel::FuncBinding{std::move(get_func), std::move(set_func)});
    // The variable takes the record's address before ownership moves into functions_. Moving a
    // unique_ptr leaves the record where it is, so the address stays valid.
    model_->variables_.emplace(name, DataVariable(&definition, binding.get()));
    model_->functions_[name] = std::move(binding);
    return true;
}

bool DataModelConstructor::BindEventCallback(const String& name, DataEventFunc event_func) {
    if (!model_ || !event_func || name.empty())
        return false;
    // Keeps the first callback of a name; emplace reports false for a duplicate.
    return model_->events_.emplace(name, std::move(event_func)).second;
}

bool DataModelConstructor::RegisterTransformFunc(const String& name, DataTransformFunc transform_func) {
    if (!model_ || !transform_func || name.empty())
        return false;
    // Unlike callbacks, a transform registered again under the same name replaces the earlier one.
    model_->transforms_[name] = std::move(transform_func);
    return true;
}

DataVariable DataModel::GetVariable(const String& name) const {
    auto found = variables_.find(name);
    return found == variables_.end() ? DataVariable() : found->second;
}

// Returns a pointer into the model's map, or null for an unknown name. It must not be kept longer
// than the entry.
const DataEventFunc* DataModel::GetEventCallback(const String& name) const {
    auto found = events_.find(name);
    return found == events_.end() ? nullptr : &found->second;
}

const DataTransformFunc* DataModel::GetTransform(const String& name) const {
    auto found = transforms_.find(name);
    return found == transforms_.end() ? nullptr : &found->second;
}

} // namespace Rml
