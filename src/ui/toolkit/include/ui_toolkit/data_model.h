#pragma once

// Data models: named variables, functions, events and transforms that C++ binds on a context
// and that documents read and write.

#include "ui_toolkit/variant.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <typeindex>

namespace Rml {

class DataModel;
class Event;
class VariableDefinition;
namespace Detail {
class DataViews;
}

enum class DataVariableType { Scalar, Array, Struct };

// One step of a variable address: a member name, or an index into an array.
struct DataAddressEntry {
    DataAddressEntry(String name_) : name(std::move(name_)) {}
    DataAddressEntry(int index_) : index(index_) {}
    String name;
    int index = -1;
};

// A value in C++ memory and the definition that knows how to read and write it.
class DataVariable {
public:
    DataVariable() = default;
    DataVariable(VariableDefinition* definition, void* ptr) : definition_(definition), ptr_(ptr) {}
    explicit operator bool() const { return definition_ != nullptr; }

    bool Get(Variant& variant) const;
    bool Set(const Variant& variant) const;
    int Size() const;
    DataVariable Child(const DataAddressEntry& address) const;
    DataVariableType Type() const;

private:
    VariableDefinition* definition_ = nullptr;
    void* ptr_ = nullptr;
};

// How variables of one kind are read and written. The defaults refuse reads and writes, report
// size 0 and give no children.
class VariableDefinition {
public:
    virtual ~VariableDefinition() = default;
    DataVariableType Type() const { return type_; }
    virtual bool Get(void* ptr, Variant& variant);
    virtual bool Set(void* ptr, const Variant& variant);
    virtual int Size(void* ptr);
    virtual DataVariable Child(void* ptr, const DataAddressEntry& address);

protected:
    explicit VariableDefinition(DataVariableType type) : type_(type) {}

private:
    DataVariableType type_;
};

// Definitions by C++ type, owned by the register.
class DataTypeRegister {
public:
    DataTypeRegister();
    ~DataTypeRegister();
    // Registers `definition` for T (replacing an earlier one) and returns it.
    template <typename T> VariableDefinition* RegisterDefinition(std::unique_ptr<VariableDefinition> definition) {
        return Register(std::type_index(typeid(T)), std::move(definition));
    }
    // The definition registered for T, or one of the built-in scalar types; null otherwise.
    template <typename T> VariableDefinition* GetDefinition() { return Find(std::type_index(typeid(T))); }

private:
    VariableDefinition* Register(std::type_index type, std::unique_ptr<VariableDefinition> definition);
    VariableDefinition* Find(std::type_index type);
    std::map<std::type_index, std::unique_ptr<VariableDefinition>> definitions_;
};

class DataModelHandle {
public:
    DataModelHandle() = default;
    explicit DataModelHandle(DataModel* model) : model_(model) {}
    explicit operator bool() const { return model_ != nullptr; }
    // Marks a variable for reading again at the next update.
    void DirtyVariable(const String& variable_name);
    void DirtyAllVariables();
    bool IsVariableDirty(const String& variable_name) const;

private:
    DataModel* model_ = nullptr;
};

using DataGetFunc = std::function<void(Variant&)>;
using DataSetFunc = std::function<void(const Variant&)>;
using DataEventFunc = std::function<void(DataModelHandle, Event&, const VariantList&)>;
using DataTransformFunc = std::function<Variant(const VariantList&)>;

class DataModelConstructor {
public:
    DataModelConstructor() = default;
    DataModelConstructor(DataModel* model, DataTypeRegister* type_register)
        : model_(model), type_register_(type_register) {}
    // False when the model could not be made (its name was taken).
    explicit operator bool() const { return model_ != nullptr; }

    // Binds a C++ variable by address: int, bool, float, double, String, or a registered array type.
    template <typename T> bool Bind(const String& name, T* ptr) {
        VariableDefinition* definition = type_register_ ? type_register_->GetDefinition<T>() : nullptr;
        return definition && ptr && Bind(name, DataVariable(definition, ptr));
    }
    bool Bind(const String& name, DataVariable variable);
    bool BindFunc(const String& name, DataGetFunc get_func, DataSetFunc set_func = {});
    bool BindEventCallback(const String& name, DataEventFunc event_func);
    bool RegisterTransformFunc(const String& name, DataTransformFunc transform_func);
    // Registers Container (a std::vector of a bindable type) as an array type.
    template <typename Container> bool RegisterArray();
    DataModelHandle GetModelHandle() const { return DataModelHandle(model_); }
    DataTypeRegister* GetDataTypeRegister() const { return type_register_; }

private:
    DataModel* model_ = nullptr;
    DataTypeRegister* type_register_ = nullptr;
};

// An array definition over a std::vector of a type the register knows.
template <typename Container> class ArrayDefinition final : public VariableDefinition {
public:
    explicit ArrayDefinition(VariableDefinition* element_definition)
        : VariableDefinition(DataVariableType::Array), element_definition_(element_definition) {}
    int Size(void* ptr) override { return static_cast<int>(static_cast<Container*>(ptr)->size()); }
    DataVariable Child(void* ptr, const DataAddressEntry& address) override {
        auto* container = static_cast<Container*>(ptr);
        if (address.index < 0 || static_cast<std::size_t>(address.index) >= container->size())
            return {};
        return DataVariable(element_definition_, &(*container)[static_cast<std::size_t>(address.index)]);
    }

private:
    VariableDefinition* element_definition_;
};

template <typename Container> bool DataModelConstructor::RegisterArray() {
    if (!type_register_)
        return false;
    VariableDefinition* element = type_register_->GetDefinition<typename Container::value_type>();
    if (!element)
        return false;
    type_register_->RegisterDefinition<Container>(std::make_unique<ArrayDefinition<Container>>(element));
    return true;
}

// The state of one model: what is bound, what is dirty, and the document bindings that read and
// write it.
class DataModel {
public:
    DataModel();
    ~DataModel();
    DataModel(const DataModel&) = delete;
    DataModel& operator=(const DataModel&) = delete;
    DataVariable GetVariable(const String& name) const;
    const DataEventFunc* GetEventCallback(const String& name) const;
    const DataTransformFunc* GetTransform(const String& name) const;

private:
    friend class Context;
    friend class DataModelConstructor;
    friend class DataModelHandle;
    friend class Detail::DataViews;

    // A function binding keeps its getter and setter here; its variable points at this record.
    struct FuncBinding {
        DataGetFunc get;
        DataSetFunc set;
    };

    std::map<String, DataVariable, std::less<>> variables_;
    std::map<String, std::unique_ptr<FuncBinding>, std::less<>> functions_;
    std::map<String, DataEventFunc, std::less<>> events_;
    std::map<String, DataTransformFunc, std::less<>> transforms_;
    std::set<String, std::less<>> dirty_;
    bool all_dirty_ = false;
    std::unique_ptr<DataTypeRegister> own_register_; // when the model was made without one
    std::unique_ptr<Detail::DataViews> views_;
};

} // namespace Rml
