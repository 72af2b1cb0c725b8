/*
 * Turns the text of data bindings into expression trees, ties their names to a data model and
 * computes their values. The Parse functions run a Parser over the text; BindDataExpression then
 * fills in the variables, transforms and event flags that EvaluateDataExpression and
 * AssignDataAddress read, so a tree has to be bound before it is evaluated or assigned through.
 * Syntax errors travel as ParseError exceptions up to Parse, which turns them into an error
 * string. Failures during evaluation go through CallBoundCode instead: they are logged and the
 * value becomes an empty Variant.
 */
#include "data_expression.h"

#include "ui_toolkit/event.h"
#include "ui_toolkit/system_interface.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace Rml::Detail {
namespace {

// End is what Next leaves when only blanks remain, so the grammar tests the token kind and not the
// text position.
enum class TokenKind { End, Name, Number, Text, Symbol };

// The text is a view into the parser's input, so it is copied into a String wherever a node keeps
// it.
struct Token {
    TokenKind kind = TokenKind::End;
    std::string_view text; // names and symbols
    Variant value;         // numbers and texts
};

// Thrown by Parser::Fail from any recursion depth and caught in Parse, so callers of the public
// parse functions see a message and not this exception.
struct ParseError {
    String reason;
};

// ASCII letters and underscore only. A '-' is not part of a name, so a-b reads as a subtraction.
bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsExpressionNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9');
}

// Recursive descent with one token of lookahead. Each grammar method starts with token_ on its
// first token and leaves token_ on the first one it did not use. Precedence follows the call
// chain, loosest first: Expression, Conditional, Or, BinaryAt, Unary, Primary. One instance serves
// one text, because the node count runs over its whole life.
class Parser {
public:
    // Loads the first token, which can already throw, for example on a text that starts with '#'.
    // Parse therefore constructs the parser inside its try block.
    explicit Parser(std::string_view text) : text_(text) { Next(); }

    // Pipes bind loosest and group to the left: a + b | f | g(1) becomes g(f(a + b), 1). Since the
    // branches of a conditional are parsed without pipes, a ? b : c | f transforms the result of
    // the whole conditional.
    DataExpressionPtr Expression() {
        DataExpressionPtr value = Conditional();
        while (IsSymbol("|")) {
            Next();
            if (token_.kind != TokenKind::Name)
                Fail("expected a transform name after '|'");
            auto node = Make(DataOp::Transform);
            node->name = String(token_.text);
            Next();
            // The piped value goes in before the arguments are appended, which makes it operand 0
            // and so the transform's first argument.
            node->operands.push_back(std::move(value));
            if (IsSymbol("("))
                Arguments(node->operands);
            value = Finish(std::move(node));
        }
        return value;
    }

    // Semicolons separate statements, and empty ones such as in 'a = 1;;' are skipped. An empty
    // text gives an empty list, not a failure.
    std::vector<DataStatement> Statements() {
        std::vector<DataStatement> statements;
        while (token_.kind != TokenKind::End) {
            if (IsSymbol(";")) {
                Next();
                continue;
            }
            DataStatement statement;
            if (token_.kind != TokenKind::Name)
                Fail("expected an assignment or a call");
            std::string_view name = token_.text;
            // The name is still the current token here. Looking past it decides between call and
            // assignment without using it up, since Primary needs it to start the address.
            if (Peek() == '(') {
                statement.callback = String(name);
                Next();
                Arguments(statement.arguments);
            } else {
                statement.target = Primary();
                // With a name as first token, the only other thing Primary can return is the
                // literal true or false.
                if (statement.target->op != DataOp::Address)
                    Fail("only a variable can be assigned");
                Expect("=");
                statement.arguments.push_back(Expression());
            }
            statements.push_back(std::move(statement));
            if (token_.kind != TokenKind::End)
                Expect(";");
        }
        return statements;
    }

    // 'row, i : table.rows[0]' gives the alias row, the index alias i and an address with root
    // table and the entries rows and 0. The address is read by Primary, so operators or pipes
    // after it are left over and Parse rejects them.
    std::optional<DataForSpec> ForSpec() {
        DataForSpec spec;
        if (token_.kind != TokenKind::Name)
            Fail("expected 'item : address' or 'item, index : address'");
        spec.alias = String(token_.text);
        Next();
        if (IsSymbol(",")) {
            Next();
            if (token_.kind != TokenKind::Name)
                Fail("expected an index name after ','");
            spec.index_alias = String(token_.text);
            Next();
        }
        Expect(":");
        spec.address = Primary();
        if (spec.address->op != DataOp::Address)
            Fail("data-for needs a variable to repeat over");
        return spec;
    }

    bool AtEnd() const { return token_.kind == TokenKind::End; }
    [[noreturn]] void Fail(const String& reason) const { throw ParseError{reason}; }

private:
    // All nodes come from here, so the limit covers the whole text: in a statement list the
    // statements share one budget.
    DataExpressionPtr Make(DataOp op) {
        if (++nodes_ > kMaxDataExpressionNodes)
            Fail("expression too long");
        auto node = std::make_unique<DataExpression>();
        node->op = op;
        return node;
    }

    // Call this once the operands are complete, as the depth is derived from them. Leaves skip it
    // and keep the default depth of 1. A chain such as a + a + a leans left and gains one level
    // per operator: 64 terms reach depth 64 and pass, a 65th is refused.
    DataExpressionPtr Finish(DataExpressionPtr node) {
        int depth = 0;
        for (const DataExpressionPtr& operand : node->operands)
            depth = std::max(depth, operand->depth);
        node->depth = depth + 1;
        if (node->depth > kMaxDataExpressionDepth)
            Fail("expression nested too deeply");
        return node;
    }

    DataExpressionPtr Binary(DataOp op, DataExpressionPtr left, DataExpressionPtr right) {
        auto node = Make(op);
        node->operands.push_back(std::move(left));
        node->operands.push_back(std::move(right));
        return Finish(std::move(node));
    }

    // The branches call Conditional again, so a ? b : c ? d : e groups as a ? b : (c ? d : e).
    // Evaluation relies on the operand order: condition, then the value if true, then the value if
    // false.
    DataExpressionPtr Conditional() {
        DataExpressionPtr condition = Or();
        if (!IsSymbol("?"))
            return condition;
        Next();
        auto node = Make(DataOp::Conditional);
        node->operands.push_back(std::move(condition));
        node->operands.push_back(Guarded([&] { return Conditional(); }));
        Expect(":");
        node->operands.push_back(Guarded([&] { return Conditional(); }));
        return Finish(std::move(node));
    }

    // Binary operators by precedence level, loosest first; each level is left-associative.
    struct BinaryOperator {
        std::string_view symbol;
        DataOp op;
        int level;
    };
    static constexpr BinaryOperator kBinaryOperators[] = {
        {"||", DataOp::Or, 0},       {"&&", DataOp::And, 1},          {"==", DataOp::Equal, 2},
        {"!=", DataOp::NotEqual, 2}, {"<", DataOp::Less, 2},          {"<=", DataOp::LessEqual, 2},
        {">", DataOp::Greater, 2},   {">=", DataOp::GreaterEqual, 2}, {"+", DataOp::Add, 3},
        {"-", DataOp::Subtract, 3},  {"*", DataOp::Multiply, 4},      {"/", DataOp::Divide, 4},
    };
    // One more than the highest level in the table. BinaryAt hands over to Unary at this number,
    // so a new level needs it raised or its operators are never tried.
    static constexpr int kBinaryLevels = 5;

    DataExpressionPtr Or() { return BinaryAt(0); }

    // Reads operands one level tighter and joins them while the operator belongs to this level.
    // For 1 + 2 * 3, level 3 takes 1, sees '+', and its right side from level 4 takes 2 * 3 whole.
    // For 8 - 2 - 1 the loop wraps the earlier result, giving (8 - 2) - 1 = 5.
    DataExpressionPtr BinaryAt(int level) {
        if (level == kBinaryLevels)
            return Unary();
        DataExpressionPtr left = BinaryAt(level + 1);
        while (token_.kind == TokenKind::Symbol) {
            auto found = std::find_if(std::begin(kBinaryOperators), std::end(kBinaryOperators),
                                      [&](const auto& op) { return op.level == level && op.symbol == token_.text; });
            // A symbol of another level, or one like ')' that is no binary operator, stays current
            // for the caller to handle.
            if (found == std::end(kBinaryOperators))
                break;
            Next();
            left = Binary(found->op, std::move(left), BinaryAt(level + 1));
        }
        return left;
    }

    DataExpressionPtr Unary() {
        if (IsSymbol("!") || IsSymbol("-")) {
            // Chosen before Next, which replaces the token the choice is read from.
            DataOp op = token_.text == "!" ? DataOp::Not : DataOp::Negate;
            Next();
            auto node = Make(op);
            node->operands.push_back(Guarded([&] { return Unary(); }));
            return Finish(std::move(node));
        }
        return Primary();
    }

    // Reads a literal, a parenthesised expression or an address. Parentheses add no node: the
    // inner tree is returned as it is.
    DataExpressionPtr Primary() {
        if (token_.kind == TokenKind::Number || token_.kind == TokenKind::Text) {
            auto node = Make(DataOp::Literal);
            node->literal = token_.value;
            Next();
            return node;
        }
        if (IsSymbol("(")) {
            Next();
            DataExpressionPtr inner = Guarded([&] { return Expression(); });
            Expect(")");
            return inner;
        }
        if (token_.kind != TokenKind::Name)
            Fail(token_.kind == TokenKind::End ? "expression ends too early"
                                               : "unexpected '" + String(token_.text) + "'");
        // Only the first name is tested, so true and false cannot start an address but may still
        // be member names, as in a.true.
        if (token_.text == "true" || token_.text == "false") {
            auto node = Make(DataOp::Literal);
            node->literal = Variant(token_.text == "true");
            Next();
            return node;
        }
        auto node = Make(DataOp::Address);
        node->address.root = String(token_.text);
        Next();
        while (true) {
            if (IsSymbol(".")) {
                Next();
                if (token_.kind != TokenKind::Name)
                    Fail("expected a member name after '.'");
                node->address.entries.emplace_back(String(token_.text));
                Next();
            } else if (IsSymbol("[")) {
                Next();
                // A sign is a token of its own, so a[-1] stops here. So does a[3000000000], which
                // does not fit an int and was read as a double.
                if (token_.kind != TokenKind::Number || token_.value.GetType() != Variant::INT)
                    Fail("an index must be a whole number");
                node->address.entries.emplace_back(token_.value.Get<int>());
                Next();
                Expect("]");
            } else {
                break;
            }
            // Entries are not nodes, so neither the node limit nor the tree depth bounds them. Up
            // to 64 steps after the root are accepted.
            if (node->address.entries.size() > static_cast<std::size_t>(kMaxDataExpressionDepth))
                Fail("address too long");
        }
        return node;
    }

    // Appends to the list and leaves what is already there, which the piped value of a transform
    // depends on. '()' adds nothing, while 'f(a,)' fails because an expression has to follow each
    // comma.
    void Arguments(std::vector<DataExpressionPtr>& into) {
        Expect("(");
        if (IsSymbol(")")) {
            Next();
            return;
        }
        while (true) {
            into.push_back(Guarded([&] { return Expression(); }));
            if (IsSymbol(")")) {
                Next();
                return;
            }
            Expect(",");
        }
    }

    // Parentheses, unary operators and arguments recurse; the nesting they may reach is bounded
    // here so that no input can run the parser off its stack.
    template <typename F> DataExpressionPtr Guarded(F parse) {
        // Counted apart from the tree depth, because ((((a)))) recurses four times yet yields a
        // tree of depth 1. A throw skips the decrement below, which does no harm as Parse then
        // drops the parser.
        if (++nesting_ > kMaxDataExpressionDepth)
            Fail("expression nested too deeply");
        DataExpressionPtr result = parse();
        --nesting_;
        return result;
    }

    bool IsSymbol(std::string_view symbol) const { return token_.kind == TokenKind::Symbol && token_.text == symbol; }
    void Expect(std::string_view symbol) {
        if (!IsSymbol(symbol))
            Fail("expected '" + String(symbol) + "'" +
                 (token_.kind == TokenKind::End ? String(" at the end") : " before '" + String(token_.text) + "'"));
        Next();
    }

    // The next character that is not blank after the current token, or '\0' at the end of the
    // text. Does not move the position.
    char Peek() {
        std::size_t at = pos_;
        while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n' || text_[at] == '\r'))
            ++at;
        return at < text_.size() ? text_[at] : '\0';
    }

    // Replaces token_ with the next token and leaves pos_ right behind it.
    void Next() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
        // The default kind is End, so returning early below is what marks the end of the text.
        token_ = Token();
        if (pos_ >= text_.size())
            return;
        std::size_t start = pos_;
        char c = text_[pos_];
        if (IsNameStart(c)) {
            while (pos_ < text_.size() && IsExpressionNameChar(text_[pos_]))
                ++pos_;
            token_ = {TokenKind::Name, text_.substr(start, pos_ - start), {}};
        } else if ((c >= '0' && c <= '9') ||
                   (c == '.' && pos_ + 1 < text_.size() && text_[pos_ + 1] >= '0' && text_[pos_ + 1] <= '9')) {
            ReadNumber();
        } else if (c == '\'' || c == '"') {
            ReadText(c);
        } else {
            // Pairs are tried before single characters, otherwise '<=' would split into '<' and
            // '=', and '||' into two pipes. At the last character substr yields a view of one,
            // which matches no pair.
            static const std::string_view two[] = {"==", "!=", "<=", ">=", "&&", "||"};
            std::string_view pair = text_.substr(pos_, 2);
            if (std::find(std::begin(two), std::end(two), pair) != std::end(two)) {
                pos_ += 2;
                token_ = {TokenKind::Symbol, pair, {}};
            } else if (String("!*/+-<>?:|.,[]();=").find(c) != String::npos) {
                ++pos_;
                token_ = {TokenKind::Symbol, text_.substr(start, 1), {}};
            } else {
                Fail("unexpected character '" + String(1, c) + "'");
            }
        }
    }

    // Collects digits, dots and an exponent loosely and leaves it to from_chars to judge the
    // result. A leading minus is not part of the number: -5 is a Negate node over the literal 5.
    void ReadNumber() {
        std::size_t start = pos_;
        while (pos_ < text_.size() && ((text_[pos_] >= '0' && text_[pos_] <= '9') || text_[pos_] == '.'))
            ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
                ++pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
                ++pos_;
        }
        std::string_view digits = text_.substr(start, pos_ - start);
        // Rejects 12px here, which would otherwise split into the number 12 and the name px.
        if (pos_ < text_.size() && IsExpressionNameChar(text_[pos_]))
            Fail("malformed number '" + String(digits) + text_[pos_] + "'");
        // Whole numbers are tried first so that they stay INT, which an index requires. 1.5 stops
        // this conversion at the dot and 3000000000 overflows it, so both are read as doubles.
        int whole = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), whole);
        if (error == std::errc() && end == digits.data() + digits.size()) {
            token_ = {TokenKind::Number, digits, Variant(whole)};
            return;
        }
        double real = 0.0;
        auto [real_end, real_error] = std::from_chars(digits.data(), digits.data() + digits.size(), real);
        // The conversion has to use up all collected characters: 1.2.3 stops after 1.2 and fails,
        // as does 1e, whose exponent has no digits.
        if (real_error != std::errc() || real_end != digits.data() + digits.size() || !std::isfinite(real))
            Fail("malformed number '" + String(digits) + "'");
        token_ = {TokenKind::Number, digits, Variant(real)};
    }

    // A backslash keeps the next character as it stands, so \' gives a quote, but \n gives the
    // letter n and no line break. The text is built as a copy because the escapes have to drop
    // out.
    void ReadText(char quote) {
        ++pos_;
        String value;
        while (true) {
            if (pos_ >= text_.size())
                Fail("unclosed text");
            char c = text_[pos_++];
            if (c == quote)
                break;
            if (c == '\\') {
                if (pos_ >= text_.size())
                    Fail("unclosed text");
                c = text_[pos_++];
            }
            value.push_back(c);
        }
        token_ = {TokenKind::Text, {}, Variant(std::move(value))};
    }

    std::string_view text_;
    // First character after token_, not the start of it.
    std::size_t pos_ = 0;
    Token token_;
    int nodes_ = 0;
    int nesting_ = 0;
};

// On failure sets the error and returns an empty Result: a null pointer or an empty optional. On
// success the error is left as it was, so callers should test the result and not the string.
template <typename Result, typename F> Result Parse(std::string_view text, String& error, F parse) {
    try {
        Parser parser(text);
        Result result = parse(parser);
        // The grammar stops at the first token it cannot use. Without this check 'a b' would pass
        // as just a.
        if (!parser.AtEnd())
            parser.Fail("unexpected text after the expression");
        return result;
    } catch (const ParseError& failure) {
        error = failure.reason;
        return Result();
    }
}

bool IsNumeric(const Variant& value) {
    switch (value.GetType()) {
    case Variant::BOOL:
    case Variant::INT:
    case Variant::INT64:
    case Variant::FLOAT:
    case Variant::DOUBLE:
        return true;
    default:
        return false;
    }
}

// Booleans count as whole, so true + true gives 2.
bool IsWhole(const Variant& value) {
    return value.GetType() == Variant::INT || value.GetType() == Variant::INT64 || value.GetType() == Variant::BOOL;
}

// Whole numbers stay whole where the result fits, so a count shows as "3", not "3.0".
Variant Arithmetic(DataOp op, const Variant& a, const Variant& b) {
    // Division is always done in doubles, so 7 / 2 gives 3.5 and not 3.
    if (IsWhole(a) && IsWhole(b) && op != DataOp::Divide) {
        std::int64_t x = a.Get<std::int64_t>(0), y = b.Get<std::int64_t>(0), result = 0;
        bool overflow = op == DataOp::Add        ? __builtin_add_overflow(x, y, &result)
                        : op == DataOp::Subtract ? __builtin_sub_overflow(x, y, &result)
                                                 : __builtin_mul_overflow(x, y, &result);
        if (!overflow) {
            // The result takes the narrowest type that holds it: 2147483647 + 1 no longer fits an
            // int and is returned as a 64-bit 2147483648. Overflow beyond 64 bits falls through to
            // the doubles below.
            if (result >= INT32_MIN && result <= INT32_MAX)
                return Variant(static_cast<int>(result));
            return Variant(result);
        }
    }
    double x = a.Get<double>(0.0), y = b.Get<double>(0.0);
    switch (op) {
    case DataOp::Add:
        return Variant(x + y);
    case DataOp::Subtract:
        return Variant(x - y);
    case DataOp::Multiply:
        return Variant(x * y);
    default:
        return Variant(x / y);
    }
}

// The default case stands for GreaterEqual, so pass comparison operators only.
template <typename T> bool Ordered(DataOp op, const T& x, const T& y) {
    switch (op) {
    case DataOp::Equal:
        return x == y;
    case DataOp::NotEqual:
        return x != y;
    case DataOp::Less:
        return x < y;
    case DataOp::LessEqual:
        return x <= y;
    case DataOp::Greater:
        return x > y;
    default:
        return x >= y;
    }
}

// Two texts are compared as texts even if both look like numbers: '10' < '9' is true by its first
// character, while 10 < 9 is false.
bool Compare(DataOp op, const Variant& a, const Variant& b) {
    // Numbers compare as numbers, also when one is a text that reads as one; else as texts.
    if (IsNumeric(a) || IsNumeric(b)) {
        // NAN is the fallback that marks a side without a numeric reading. If either side ends up
        // as NaN, the comparison is made on the texts.
        double x = a.Get<double>(NAN), y = b.Get<double>(NAN);
        if (!std::isnan(x) && !std::isnan(y))
            return Ordered(op, x, y);
    }
    return Ordered(op, a.Get<String>(), b.Get<String>());
}

} // namespace

DataExpressionPtr ParseDataExpression(std::string_view text, String& error) {
    return Parse<DataExpressionPtr>(text, error, [](Parser& parser) { return parser.Expression(); });
}

// An optional, so that an empty list of statements can be told from a failure.
std::optional<std::vector<DataStatement>> ParseDataStatements(std::string_view text, String& error) {
    return Parse<std::optional<std::vector<DataStatement>>>(text, error,
                                                            [](Parser& parser) { return parser.Statements(); });
}

std::optional<DataForSpec> ParseDataFor(std::string_view text, String& error) {
    return Parse<std::optional<DataForSpec>>(text, error, [](Parser& parser) { return parser.ForSpec(); });
}

// Rewrites the tree in place for one scope. An index alias becomes a literal and an item alias is
// replaced by its model address, so a tree bound for one data-for copy cannot be bound again for
// another. Operands are bound first, and a failure may leave the tree and the dependencies partly
// filled.
bool BindDataExpression(DataExpression& expression, const DataScope& scope, bool in_event, StringList& dependencies,
                        String& error) {
    for (const DataExpressionPtr& operand : expression.operands)
        if (!BindDataExpression(*operand, scope, in_event, dependencies, error))
            return false;
    if (expression.op == DataOp::Transform) {
        // Points at the model's own entry, so the bound tree must not be evaluated after that
        // entry is gone.
        expression.transform = scope.model ? scope.model->GetTransform(expression.name) : nullptr;
        if (!expression.transform) {
            error = "unknown transform '" + expression.name + "'";
            return false;
        }
        return true;
    }
    if (expression.op != DataOp::Address)
        return true;
    DataAddress& address = expression.address;
    // Tested before the aliases and variables, so within an event ev hides anything else of that
    // name. Exactly one named entry is accepted: ev, ev[0] and ev.a.b are all refused. No
    // dependency is recorded, as the value comes from the event and not from the model.
    if (in_event && address.root == "ev") {
        if (address.entries.size() != 1 || address.entries[0].name.empty()) {
            error = "an event parameter is read as ev.NAME";
            return false;
        }
        expression.event_parameter = true;
        return true;
    }
    // Inner loops are stored last, so walking backwards lets an inner alias hide an outer one of
    // the same name.
    for (auto alias = scope.aliases.rbegin(); alias != scope.aliases.rend(); ++alias) {
        if (alias->name != address.root)
            continue;
        if (alias->is_index) {
            if (!address.entries.empty()) {
                error = "the index '" + alias->name + "' has no members";
                return false;
            }
            expression.op = DataOp::Literal;
            expression.literal = Variant(alias->index);
            return true;
        }
        // The alias's path goes in front: with item standing for items[2], item.name becomes
        // items[2].name.
        std::vector<DataAddressEntry> entries = alias->address.entries;
        entries.insert(entries.end(), address.entries.begin(), address.entries.end());
        address.root = alias->address.root;
        address.entries = std::move(entries);
        expression.variable = alias->variable;
        break;
    }
    if (!expression.variable) {
        expression.variable = scope.model ? scope.model->GetVariable(address.root) : DataVariable();
        if (!expression.variable) {
            error = "unknown variable '" + address.root + "'";
            return false;
        }
    }
    // Records the model's root name after aliases are replaced, so item.name depends on items.
    // Each name is listed once.
    if (std::find(dependencies.begin(), dependencies.end(), address.root) == dependencies.end())
        dependencies.push_back(address.root);
    return true;
}

// Walks the entries from the bound variable. An unbound address, a step that leads nowhere or an
// exception in bound code all end in an empty variable.
DataVariable ResolveDataAddress(const DataExpression& address, const DataEvaluation& evaluation) {
    DataVariable variable = address.variable;
    bool reached = CallBoundCode(evaluation, address.address.root, [&] {
        for (const DataAddressEntry& entry : address.address.entries) {
            if (!variable)
                break;
            // An index is checked against the size first: definitions need not check it again.
            if (entry.name.empty() && (entry.index < 0 || entry.index >= variable.Size()))
                variable = DataVariable();
            else
                variable = variable.Child(entry);
        }
        return true;
    });
    return reached ? variable : DataVariable();
}

// An index alias or an event parameter carries no variable after binding, so assigning to either
// returns false.
bool AssignDataAddress(const DataExpression& address, const Variant& value, const DataEvaluation& evaluation) {
    DataVariable variable = ResolveDataAddress(address, evaluation);
    return variable && CallBoundCode(evaluation, address.address.root, [&] { return variable.Set(value); });
}

void LogBoundCodeFailure(const DataEvaluation& evaluation, const String& name, const char* what) {
    Log::Message(Log::LT_ERROR, "%s:%d: '%s' threw: %s", evaluation.url ? evaluation.url->c_str() : "[data]",
                 evaluation.line, name.c_str(), what);
}

// The texts false and 0 count as untrue along with the empty text; any other text is true, even
// 0.0.
bool DataTruth(const Variant& value) {
    if (value.GetType() == Variant::STRING) {
        const String& text = value.Get<String>();
        return !text.empty() && text != "false" && text != "0";
    }
    return value.Get<bool>(false);
}

// Recurses once per tree level, which the parser's depth limit bounds. The operand helper
// evaluates on demand, so And, Or and Conditional skip the operands they do not need.
Variant EvaluateDataExpression(const DataExpression& expression, const DataEvaluation& evaluation) {
    auto operand = [&](std::size_t index) { return EvaluateDataExpression(*expression.operands[index], evaluation); };
    switch (expression.op) {
    case DataOp::Literal:
        return expression.literal;
    case DataOp::Address: {
        if (expression.event_parameter) {
            if (!evaluation.event)
                return {};
            const Dictionary& parameters = evaluation.event->GetParameters();
            auto found = parameters.find(expression.address.entries[0].name);
            return found == parameters.end() ? Variant() : found->second;
        }
        DataVariable variable = ResolveDataAddress(expression, evaluation);
        Variant value;
        // Returns an empty value on failure rather than the local one, which a getter may have
        // changed before it threw.
        if (!variable || !CallBoundCode(evaluation, expression.address.root, [&] { return variable.Get(value); }))
            return {};
        return value;
    }
    case DataOp::Not:
        return Variant(!DataTruth(operand(0)));
    case DataOp::Negate: {
        Variant value = operand(0);
        // The smallest 64-bit value has no positive counterpart, so it is negated as a double
        // instead.
        if (IsWhole(value) && value.Get<std::int64_t>(0) != INT64_MIN)
            return Arithmetic(DataOp::Subtract, Variant(0), value);
        return Variant(-value.Get<double>(0.0));
    }
    case DataOp::Add: {
        Variant a = operand(0), b = operand(1);
        // One text is enough to join, so '1' + 2 is a joined text while '1' - 2 is calculated.
        if (a.GetType() == Variant::STRING || b.GetType() == Variant::STRING)
            return Variant(a.Get<String>() + b.Get<String>());
        return Arithmetic(DataOp::Add, a, b);
    }
    case DataOp::Subtract:
    case DataOp::Multiply:
    case DataOp::Divide:
        return Arithmetic(expression.op, operand(0), operand(1));
    case DataOp::Equal:
    case DataOp::NotEqual:
    case DataOp::Less:
    case DataOp::LessEqual:
    case DataOp::Greater:
    case DataOp::GreaterEqual:
        return Variant(Compare(expression.op, operand(0), operand(1)));
    case DataOp::And:
        // The result is a boolean and not one of the operands: a || 'x' gives true, never the text
        // x.
        return Variant(DataTruth(operand(0)) && DataTruth(operand(1)));
    case DataOp::Or:
        return Variant(DataTruth(operand(0)) || DataTruth(operand(1)));
    case DataOp::Conditional:
        return DataTruth(operand(0)) ? operand(1) : operand(2);
    case DataOp::Transform: {
        VariantList arguments;
        arguments.reserve(expression.operands.size());
        for (std::size_t i = 0; i < expression.operands.size(); ++i)
            arguments.push_back(operand(i));
        Variant result;
        // The arguments are evaluated before this guarded call, so an exception in a getter is
        // logged under that variable's name, and one here under the transform's.
        if (!expression.transform || !CallBoundCode(evaluation, expression.name, [&] {
                result = (*expression.transform)(arguments);
                return true;
            }))
            return {};
        return result;
    }
    }
    return {};
}

} // namespace Rml::Detail
