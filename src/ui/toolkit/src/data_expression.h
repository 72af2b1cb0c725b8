#pragma once

// The expressions of document data bindings: what `{{ }}` in text and the data attributes hold.
// They are parsed once, when the document is bound, into a small tree; binding then resolves
// every name (loop aliases, model variables, transforms, event callbacks) so that evaluation at
// each update only walks the tree and reads through the model's definitions.
//
// Syntax: addresses (`a.b`, `a[1]`, `inputs.array[3][0]`), numbers, quoted texts ('..' or ".."
// with \ escaping the next character), true and false, unary ! and -, * /, + - (+ joins when
// either side is a text), == != < <= > >=, && ||, ?: and pipes `expr | transform(args)`, which
// pass the value on the left as the transform's first argument. Event statements are
// assignments `address = expr` and calls `callback(args)`, separated by ';'.

#include "ui_toolkit/data_model.h"

#include <memory>
#include <optional>
#include <string_view>

namespace Rml {
class Event;
namespace Detail {

// Expression trees deeper than this are refused: evaluation recurses once per level.
inline constexpr int kMaxDataExpressionDepth = 64;
// Nodes one expression or statement list may have.
inline constexpr int kMaxDataExpressionNodes = 4096;

struct DataAddress {
    String root;
    std::vector<DataAddressEntry> entries;
};

enum class DataOp : std::uint8_t {
    Literal,
    Address,
    Not,
    Negate,
    Multiply,
    Divide,
    Add,
    Subtract,
    Equal,
    NotEqual,
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
    And,
    Or,
    Conditional,
    Transform, // operands: the piped value, then the arguments
};

struct DataExpression {
    DataOp op = DataOp::Literal;
    Variant literal;
    DataAddress address;                                   // Address
    String name;                                           // Transform
    std::vector<std::unique_ptr<DataExpression>> operands; // in source order
    int depth = 1;

    // Filled by binding: the model variable an address starts at, or the event's parameters.
    DataVariable variable;
    bool event_parameter = false;
    const DataTransformFunc* transform = nullptr;
};
using DataExpressionPtr = std::unique_ptr<DataExpression>;

struct DataStatement {
    DataExpressionPtr target;                 // an assignment's address; null for a call
    String callback;                          // a call's event callback
    std::vector<DataExpressionPtr> arguments; // a call's arguments, or the assigned value
    const DataEventFunc* function = nullptr;  // filled by binding
};

struct DataForSpec {
    String alias;
    String index_alias; // may be empty
    DataExpressionPtr address;
};

// Parsers; on failure they return nothing and say why in `error`.
DataExpressionPtr ParseDataExpression(std::string_view text, String& error);
std::optional<std::vector<DataStatement>> ParseDataStatements(std::string_view text, String& error);
// "item, i : address" or "item : address".
std::optional<DataForSpec> ParseDataFor(std::string_view text, String& error);

// A name a data-for copy gives its part of the model: the item (an address) or its index.
struct DataAlias {
    String name;
    bool is_index = false;
    int index = 0;
    DataAddress address; // the item: an address into the model
    DataVariable variable;
};

// What names mean where an expression is bound.
struct DataScope {
    DataModel* model = nullptr;
    std::vector<DataAlias> aliases; // inner loops last
    int for_depth = 0;
};

// Resolves the tree's names in `scope` (ev.NAME only when `in_event`); adds the model variables
// read to `dependencies`. False, with the reason in `error`, for a name nothing defines.
bool BindDataExpression(DataExpression& expression, const DataScope& scope, bool in_event, StringList& dependencies,
                        String& error);

// Where an evaluation runs: the event of an event binding, and the binding's place in its
// document, which names C++ code that threw (a getter, setter, transform or callback) in the log.
struct DataEvaluation {
    const Event* event = nullptr;
    const String* url = nullptr;
    int line = 0;
};

void LogBoundCodeFailure(const DataEvaluation& evaluation, const String& name, const char* what);

// Runs bound C++ code; an exception it throws is logged with `name` and ends in false.
template <typename F> bool CallBoundCode(const DataEvaluation& evaluation, const String& name, F call) {
    try {
        return call();
    } catch (const std::exception& exception) {
        LogBoundCodeFailure(evaluation, name, exception.what());
    } catch (...) {
        LogBoundCodeFailure(evaluation, name, "an unknown exception");
    }
    return false;
}

Variant EvaluateDataExpression(const DataExpression& expression, const DataEvaluation& evaluation);
// The variable a bound address reaches; an index outside the array's size reaches nothing.
DataVariable ResolveDataAddress(const DataExpression& address, const DataEvaluation& evaluation);
// Writes through the variable the address reaches; false when it reaches none or refuses.
bool AssignDataAddress(const DataExpression& address, const Variant& value, const DataEvaluation& evaluation);
bool DataTruth(const Variant& value);

} // namespace Detail
} // namespace Rml
