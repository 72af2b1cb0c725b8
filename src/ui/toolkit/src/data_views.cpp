#include "data_views.h"

#include "data_expression.h"
#include "form_controls.h"
#include "layout_engine.h"
#include "markup.h"
#include "toolkit_internal.h"
#include "ui_toolkit/element_text.h"
#include "ui_toolkit/event_listener.h"
#include "ui_toolkit/system_interface.h"

#include <algorithm>
#include <set>

namespace Rml {
namespace Detail {
namespace {

constexpr int kViewDisplayNone = 0;
constexpr int kVisibilityHidden = 1;
// Distinct binding failures a model remembers having logged; past this it starts afresh.
constexpr std::size_t kMaxRememberedReports = 1024;

using SharedExpression = std::shared_ptr<DataExpression>;

} // namespace

// Where a binding stands in its document, for the log. Outside the anonymous namespace, as the
// views and listeners below that hold one are.
struct DataSource {
    std::shared_ptr<const String> url;
    int line = 0;
    DataEvaluation Evaluation(const Event* event = nullptr) const { return {event, url.get(), line}; }
};

namespace {

// Elements of a markup node and everything in it.
int CountElements(const MarkupNode& node) {
    int count = 1;
    for (const MarkupNode& child : node.children)
        count += CountElements(child);
    return count;
}

// Logs a binding failure as "document:line: reason", once.
void ReportOnce(std::set<String>& reported, const DataSource& source, const String& reason) {
    String message = *source.url + ":" + std::to_string(source.line) + ": " + reason;
    if (reported.size() >= kMaxRememberedReports)
        reported.clear();
    if (reported.insert(message).second)
        Log::Message(Log::LT_WARNING, "%s", message.c_str());
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

class DataView {
public:
    DataView(Element& element, DataSource source)
        : element_(&element), alive_(ElementAccess::Alive(element)), source_(std::move(source)) {}
    virtual ~DataView() = default;
    bool Alive() const { return *alive_; }
    bool DependsOn(const std::set<String, std::less<>>& dirty) const {
        return std::any_of(dependencies_.begin(), dependencies_.end(),
                           [&](const String& name) { return dirty.count(name) != 0; });
    }
    virtual void Update() = 0;

    StringList dependencies_;
    bool fresh_ = true; // not evaluated yet

protected:
    Element* element_;
    std::shared_ptr<bool> alive_;
    DataSource source_;
};

// Listeners of bound elements: the controllers of two-way views and the event bindings.
class DataListener : public EventListener {
public:
    DataListener(DataModel& model, Element& element, DataSource source)
        : model_(&model), alive_(ElementAccess::Alive(element)), source_(std::move(source)) {}
    bool Alive() const { return *alive_; }

protected:
    void Dirty(const String& variable) { DataModelHandle(model_).DirtyVariable(variable); }

    DataModel* model_;
    std::shared_ptr<bool> alive_;
    DataSource source_;
};

class DataViews {
public:
    explicit DataViews(DataModel& model) : model_(model) {}
    static DataViews& Of(DataModel& model) { return *model.views_; }

    // Binds `sites` found under `root` in `scope`.
    void BindSites(const DataBindingSites& sites, Element& root, const DataScope& scope, const DataSource& source);
    void BindSite(const DataBindingSite& site, const DataScope& scope, const DataSource& source);
    void Update();

    void Report(const DataSource& source, const String& reason) { ReportOnce(reported_, source, reason); }

    DataModel& model_;
    int copy_elements_ = 0; // elements held by data-for copies
    std::vector<std::unique_ptr<DataView>> views_;
    std::vector<std::unique_ptr<DataListener>> listeners_;
    std::set<String> reported_;

private:
    bool BindExpression(const String& text, const DataScope& scope, bool in_event, SharedExpression& expression,
                        StringList& dependencies, const DataSource& source, const String& attribute);
    void BindText(ElementText& text, const DataScope& scope, const DataSource& source);
    void BindAttribute(Element& element, const String& name, const String& value, const DataScope& scope,
                       const DataSource& source);
    void BindFor(const DataBindingSite& site, const DataScope& scope, const DataSource& source);
    void BindEvent(Element& element, const String& event, const String& value, const DataScope& scope,
                   const DataSource& source);
};

namespace {

// Text with `{{ expression }}` parts.
class TextView final : public DataView {
public:
    struct Part {
        String text;
        SharedExpression expression; // null for literal text
    };
    TextView(ElementText& element, DataSource source, std::vector<Part> parts)
        : DataView(element, std::move(source)), parts_(std::move(parts)) {}

    void Update() override {
        DataEvaluation evaluation = source_.Evaluation();
        String text;
        for (const Part& part : parts_)
            text += part.expression ? EvaluateDataExpression(*part.expression, evaluation).Get<String>() : part.text;
        if (!written_ || text != last_) {
            written_ = true;
            last_ = text;
            static_cast<ElementText*>(element_)->SetText(text);
        }
    }

private:
    std::vector<Part> parts_;
    String last_;
    bool written_ = false;
};

// One attribute of an element that shows an expression.
class ExpressionView final : public DataView {
public:
    enum class Kind { If, Visible, Attribute, Class, Style, Value, Checked };
    ExpressionView(Element& element, DataSource source, Kind kind, String name, SharedExpression expression)
        : DataView(element, std::move(source)), kind_(kind), name_(std::move(name)),
          expression_(std::move(expression)) {}

    void Update() override {
        Variant value = EvaluateDataExpression(*expression_, source_.Evaluation());
        // Two-way views compare with the element itself, which the user may have changed.
        bool two_way = kind_ == Kind::Value || kind_ == Kind::Checked;
        if (!two_way && written_ && value == last_)
            return;
        written_ = true;
        last_ = value;
        Element& element = *element_;
        switch (kind_) {
        case Kind::If:
            if (DataTruth(value))
                element.RemoveProperty(PropertyId::Display);
            else
                element.SetProperty(PropertyId::Display, Property(kViewDisplayNone, Unit::KEYWORD));
            break;
        case Kind::Visible:
            if (DataTruth(value))
                element.RemoveProperty(PropertyId::Visibility);
            else
                element.SetProperty(PropertyId::Visibility, Property(kVisibilityHidden, Unit::KEYWORD));
            break;
        case Kind::Attribute:
            element.SetAttribute(name_, value.Get<String>());
            break;
        case Kind::Class:
            element.SetClass(name_, DataTruth(value));
            break;
        case Kind::Style: {
            // A value that does not parse takes the property off rather than leave a stale one.
            String text = value.Get<String>();
            if (text.empty() || !element.SetProperty(name_, text))
                element.RemoveProperty(name_);
            break;
        }
        case Kind::Value:
            element.SetAttribute("value", value.Get<String>());
            break;
        case Kind::Checked: {
            auto* input = dynamic_cast<ElementFormControlInput*>(&element);
            bool checked = input && input->GetType() == ElementFormControlInput::Type::Radio
                               ? value.Get<String>() == input->GetValue()
                               : DataTruth(value);
            if (checked != (PresentAttribute(element, "checked") != nullptr)) {
                if (checked)
                    element.SetAttribute("checked", String());
                else
                    element.RemoveAttribute("checked");
            }
            break;
        }
        }
    }

private:
    Kind kind_;
    String name_;
    SharedExpression expression_;
    Variant last_;
    bool written_ = false;
};

// A data-for element: one copy of its markup per item of the array, placed after it.
class ForView final : public DataView {
public:
    ForView(Element& placeholder, DataSource source, std::shared_ptr<const MarkupNode> node, String alias,
            String index_alias, SharedExpression address, DataScope scope, DataViews& owner)
        : DataView(placeholder, std::move(source)), node_(std::move(node)), alias_(std::move(alias)),
          index_alias_(std::move(index_alias)), address_(std::move(address)), scope_(std::move(scope)), owner_(owner),
          elements_per_copy_(CountElements(*node_)) {}
    ~ForView() override { owner_.copy_elements_ -= static_cast<int>(copies_.size()) * elements_per_copy_; }

    void Update() override {
        DataEvaluation evaluation = source_.Evaluation();
        DataVariable array = ResolveDataAddress(*address_, evaluation);
        int size = 0;
        if (array)
            CallBoundCode(evaluation, address_->address.root, [&] {
                size = std::max(0, array.Size());
                return true;
            });
        Element* parent = element_->GetParentNode();
        // Copies that other code removed or moved leave the index of the others unknown: the
        // loop starts again from its first item.
        bool intact = std::all_of(copies_.begin(), copies_.end(), [&](const Copy& copy) {
            return *copy.alive && copy.element->GetParentNode() == parent;
        });
        if (!intact || !parent)
            RemoveCopiesFrom(0);
        if (!parent)
            return;
        if (static_cast<int>(copies_.size()) > size)
            RemoveCopiesFrom(static_cast<std::size_t>(size));
        while (static_cast<int>(copies_.size()) < size) {
            if (owner_.copy_elements_ + elements_per_copy_ > kMaxDataCopyElements) {
                owner_.Report(source_, "data-for stops at " + std::to_string(copies_.size()) + " copies: more than " +
                                           std::to_string(kMaxDataCopyElements) + " elements in copies");
                break;
            }
            int index = static_cast<int>(copies_.size());
            Element* after = copies_.empty() ? element_ : copies_.back().element;
            DataBindingSites sites;
            Element* copy = BuildMarkupElement(*parent, *node_, after->GetNextSibling(), sites);
            if (!copy)
                break;
            copies_.push_back({copy, ElementAccess::Alive(*copy)});
            owner_.copy_elements_ += elements_per_copy_;

            DataScope scope = scope_;
            scope.for_depth += 1;
            DataAlias item;
            item.name = alias_;
            item.address = address_->address;
            item.address.entries.emplace_back(index);
            item.variable = address_->variable;
            scope.aliases.push_back(std::move(item));
            if (!index_alias_.empty()) {
                DataAlias index_alias;
                index_alias.name = index_alias_;
                index_alias.is_index = true;
                index_alias.index = index;
                scope.aliases.push_back(std::move(index_alias));
            }
            owner_.BindSites(sites, *copy, scope, source_);
        }
    }

private:
    struct Copy {
        Element* element;
        std::shared_ptr<bool> alive;
    };

    void RemoveCopiesFrom(std::size_t first) {
        while (copies_.size() > first) {
            Copy copy = copies_.back();
            copies_.pop_back();
            owner_.copy_elements_ -= elements_per_copy_;
            if (*copy.alive)
                if (Element* parent = copy.element->GetParentNode())
                    parent->RemoveChild(copy.element);
        }
    }

    std::shared_ptr<const MarkupNode> node_;
    String alias_;
    String index_alias_;
    SharedExpression address_;
    DataScope scope_;
    DataViews& owner_;
    int elements_per_copy_;
    std::vector<Copy> copies_;
};

// data-value and data-checked: the user's changes to the control go back to the variable.
class ControlListener final : public DataListener {
public:
    ControlListener(DataModel& model, Element& element, DataSource source, SharedExpression address, bool checked)
        : DataListener(model, element, std::move(source)), address_(std::move(address)), checked_(checked) {}

    void ProcessEvent(Event& event) override {
        auto* input = dynamic_cast<ElementFormControlInput*>(event.GetCurrentElement());
        if (!input || event.GetTargetElement() != input)
            return; // a change that bubbled up from inside is not this control's
        using Type = ElementFormControlInput::Type;
        Variant value;
        if (checked_) {
            bool checked = PresentAttribute(*input, "checked") != nullptr;
            if (input->GetType() == Type::Radio) {
                if (!checked)
                    return;
                value = Variant(input->GetValue());
            } else if (input->GetType() == Type::Checkbox) {
                value = Variant(checked);
            } else {
                return;
            }
        } else if (input->GetType() == Type::Range) {
            value = Variant(input->GetAttribute<double>("value", 0.0));
        } else if (input->GetType() == Type::Text || input->GetType() == Type::Password) {
            value = Variant(input->GetValue());
        } else {
            return;
        }
        AssignDataAddress(*address_, value, source_.Evaluation(&event));
        // Marked also when the variable refused: its view then shows the model's value again.
        Dirty(address_->address.root);
    }

private:
    SharedExpression address_;
    bool checked_;
};

// data-event-NAME: statements run when the element receives the event.
class EventStatementsListener final : public DataListener {
public:
    EventStatementsListener(DataModel& model, Element& element, DataSource source,
                            std::vector<DataStatement> statements)
        : DataListener(model, element, std::move(source)), statements_(std::move(statements)) {}

    void ProcessEvent(Event& event) override {
        DataEvaluation evaluation = source_.Evaluation(&event);
        for (const DataStatement& statement : statements_) {
            if (statement.target) {
                AssignDataAddress(*statement.target, EvaluateDataExpression(*statement.arguments[0], evaluation),
                                  evaluation);
                Dirty(statement.target->address.root);
                continue;
            }
            VariantList arguments;
            arguments.reserve(statement.arguments.size());
            for (const DataExpressionPtr& argument : statement.arguments)
                arguments.push_back(EvaluateDataExpression(*argument, evaluation));
            CallBoundCode(evaluation, statement.callback, [&] {
                (*statement.function)(DataModelHandle(model_), event, arguments);
                return true;
            });
        }
    }

private:
    std::vector<DataStatement> statements_;
};

} // namespace

bool DataViews::BindExpression(const String& text, const DataScope& scope, bool in_event, SharedExpression& expression,
                               StringList& dependencies, const DataSource& source, const String& attribute) {
    String error;
    DataExpressionPtr parsed = ParseDataExpression(text, error);
    if (parsed && BindDataExpression(*parsed, scope, in_event, dependencies, error)) {
        expression = std::move(parsed);
        return true;
    }
    Report(source, attribute + ": " + error);
    return false;
}

void DataViews::BindText(ElementText& element, const DataScope& scope, const DataSource& source) {
    const String& text = element.GetText();
    std::vector<TextView::Part> parts;
    StringList dependencies;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t open = text.find("{{", pos);
        if (open == String::npos) {
            parts.push_back({text.substr(pos), nullptr});
            break;
        }
        if (open > pos)
            parts.push_back({text.substr(pos, open - pos), nullptr});
        std::size_t close = text.find("}}", open + 2);
        if (close == String::npos) {
            Report(source, "'{{' without '}}' in text");
            return;
        }
        SharedExpression expression;
        if (!BindExpression(text.substr(open + 2, close - open - 2), scope, false, expression, dependencies, source,
                            "text"))
            return;
        parts.push_back({String(), std::move(expression)});
        pos = close + 2;
    }
    auto view = std::make_unique<TextView>(element, source, std::move(parts));
    view->dependencies_ = std::move(dependencies);
    views_.push_back(std::move(view));
}

void DataViews::BindAttribute(Element& element, const String& name, const String& value, const DataScope& scope,
                              const DataSource& source) {
    using Kind = ExpressionView::Kind;
    Kind kind;
    String target;
    if (name == "data-if") {
        kind = Kind::If;
    } else if (name == "data-visible") {
        kind = Kind::Visible;
    } else if (name == "data-value") {
        kind = Kind::Value;
    } else if (name == "data-checked") {
        kind = Kind::Checked;
    } else if (StartsWith(name, "data-attr-") && name.size() > 10) {
        kind = Kind::Attribute;
        target = name.substr(10);
    } else if (StartsWith(name, "data-class-") && name.size() > 11) {
        kind = Kind::Class;
        target = name.substr(11);
    } else if (StartsWith(name, "data-style-") && name.size() > 11) {
        kind = Kind::Style;
        target = name.substr(11);
        if (PropertyIdsOfName(target).empty()) {
            Report(source, name + ": unknown property '" + target + "'");
            return;
        }
    } else if (StartsWith(name, "data-event-") && name.size() > 11) {
        BindEvent(element, name.substr(11), value, scope, source);
        return;
    } else if (name == "data-for") {
        Report(source, "data-for on the document element is not repeated");
        return;
    } else {
        return; // other data- attributes are the document's own
    }

    SharedExpression expression;
    StringList dependencies;
    if (!BindExpression(value, scope, false, expression, dependencies, source, name))
        return;
    bool two_way = kind == Kind::Value || kind == Kind::Checked;
    if (two_way && (expression->op != DataOp::Address || expression->event_parameter)) {
        Report(source, name + ": needs a variable to write to");
        return;
    }
    auto view = std::make_unique<ExpressionView>(element, source, kind, std::move(target), expression);
    view->dependencies_ = std::move(dependencies);
    views_.push_back(std::move(view));
    if (two_way && dynamic_cast<ElementFormControlInput*>(&element)) {
        auto listener = std::make_unique<ControlListener>(model_, element, source, expression, kind == Kind::Checked);
        element.AddEventListener(EventId::Change, listener.get());
        listeners_.push_back(std::move(listener));
    }
}

void DataViews::BindEvent(Element& element, const String& event, const String& value, const DataScope& scope,
                          const DataSource& source) {
    String error;
    std::optional<std::vector<DataStatement>> statements = ParseDataStatements(value, error);
    auto fail = [&](const String& reason) { Report(source, "data-event-" + event + ": " + reason); };
    if (!statements)
        return fail(error);
    StringList dependencies;
    for (DataStatement& statement : *statements) {
        for (DataExpressionPtr& argument : statement.arguments)
            if (!BindDataExpression(*argument, scope, true, dependencies, error))
                return fail(error);
        if (statement.target) {
            if (!BindDataExpression(*statement.target, scope, true, dependencies, error))
                return fail(error);
            if (statement.target->op != DataOp::Address || statement.target->event_parameter)
                return fail("only a variable can be assigned");
        } else {
            statement.function = model_.GetEventCallback(statement.callback);
            if (!statement.function)
                return fail("unknown event callback '" + statement.callback + "'");
        }
    }
    auto listener = std::make_unique<EventStatementsListener>(model_, element, source, std::move(*statements));
    element.AddEventListener(event, listener.get());
    listeners_.push_back(std::move(listener));
}

void DataViews::BindFor(const DataBindingSite& site, const DataScope& scope, const DataSource& source) {
    const Variant* attribute = site.element->GetAttribute("data-for");
    String error;
    std::optional<DataForSpec> spec = ParseDataFor(attribute ? attribute->Get<String>() : String(), error);
    if (!spec) {
        Report(source, "data-for: " + error);
        return;
    }
    if (scope.for_depth >= kMaxDataForNesting) {
        Report(source, "data-for nested deeper than " + std::to_string(kMaxDataForNesting));
        return;
    }
    StringList dependencies;
    if (!BindDataExpression(*spec->address, scope, false, dependencies, error)) {
        Report(source, "data-for: " + error);
        return;
    }
    auto view = std::make_unique<ForView>(*site.element, source, site.repeat, std::move(spec->alias),
                                          std::move(spec->index_alias), std::move(spec->address), scope, *this);
    view->dependencies_ = std::move(dependencies);
    views_.push_back(std::move(view));
}

void DataViews::BindSite(const DataBindingSite& site, const DataScope& scope, const DataSource& source) {
    if (site.repeat)
        return BindFor(site, scope, source);
    if (auto* text = dynamic_cast<ElementText*>(site.element))
        return BindText(*text, scope, source);
    // Binding adds listeners but changes no attribute, so the element's own map can be walked.
    for (const auto& [name, value] : site.element->GetAttributes())
        if (StartsWith(name, "data-") && name != "data-model")
            BindAttribute(*site.element, name, value.Get<String>(), scope, source);
}

void DataViews::BindSites(const DataBindingSites& sites, Element& root, const DataScope& scope,
                          const DataSource& source) {
    for (const DataBindingSite& site : sites) {
        if (!*site.alive)
            continue;
        DataSource site_source{source.url, site.line};
        bool own_model = false;
        for (Element* e = site.element; e && !own_model; e = e == &root ? nullptr : e->GetParentNode())
            own_model = e->HasAttribute("data-model");
        if (own_model) {
            Report(site_source, "data-model inside a data-for copy is not bound");
            continue;
        }
        BindSite(site, scope, site_source);
    }
}

void DataViews::Update() {
    // Views of variables dirtied while this runs (by a getter, say) wait for the next update.
    bool all = model_.all_dirty_;
    std::set<String, std::less<>> dirty = std::move(model_.dirty_);
    model_.dirty_.clear();
    model_.all_dirty_ = false;
    bool died = false;
    // A data-for adds the views of its new copies while this runs; they are evaluated in turn.
    for (std::size_t i = 0; i < views_.size(); ++i) {
        DataView& view = *views_[i];
        if (!view.Alive()) {
            died = true;
            continue;
        }
        if (!view.fresh_ && !all && !view.DependsOn(dirty))
            continue;
        view.fresh_ = false;
        view.Update();
    }
    if (died)
        std::erase_if(views_, [](const auto& view) { return !view->Alive(); });
    std::erase_if(listeners_, [](const auto& listener) { return !listener->Alive(); });
}

ElementDocument* BindDocumentData(const DataModels& models, ElementDocument* document, const DataBindingSites& sites) {
    if (!document)
        return nullptr;
    auto url = std::make_shared<const String>(document->GetSourceURL());
    std::set<String> reported; // failures outside any model
    for (const DataBindingSite& site : sites) {
        if (!*site.alive)
            continue;
        DataSource source{url, site.line};
        const Variant* model_name = nullptr;
        for (Element* e = site.element; e && !model_name; e = e->GetParentNode())
            model_name = e->GetAttribute("data-model");
        if (!model_name) {
            // Braces in text outside every model are only text.
            if (!dynamic_cast<ElementText*>(site.element))
                ReportOnce(reported, source, "data binding outside any data-model");
            continue;
        }
        String name = model_name->Get<String>();
        auto found = models.find(name);
        if (found == models.end()) {
            ReportOnce(reported, source, "unknown data model '" + name + "'");
            continue;
        }
        DataModel& model = *found->second;
        DataScope scope;
        scope.model = &model;
        DataViews::Of(model).BindSite(site, scope, source);
    }
    return document;
}

void UpdateDataModels(const DataModels& models) {
    for (const auto& [name, model] : models)
        DataViews::Of(*model).Update();
}

} // namespace Detail

DataModel::DataModel() : views_(std::make_unique<Detail::DataViews>(*this)) {}
DataModel::~DataModel() = default;

} // namespace Rml
