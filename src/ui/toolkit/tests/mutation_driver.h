/*
 * Drives a context through random rounds of loading, styling, binding and drawing, all chosen by
 * one seeded generator. A round makes the data model if needed, loads a mutated or randomly built
 * document, applies a mutated sheet, then alters elements and bound values between updates before
 * it unloads the document. The model holds the addresses of the driver's own fields, so event
 * bindings and the driver write the same values, and a driver has to outlive the contexts it has
 * run on.
 */
#pragma once

// Mutates seed documents and sheets and feeds them to the toolkit: whatever comes in, loading
// must refuse or accept it without a crash, a sanitizer report or unbounded memory.

#include "ui_toolkit/core.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

namespace ui_toolkit_test {

inline const char* const kSeedDocuments[] = {
    R"(<rml><head><title>T</title><style>body { color: red; } .a > b:hover { width: 5px; }</style></head>
<body id="window" onclick="go:1"><div class="a b" style="margin: 1px 2px"><b>x &amp; y&#65;</b><br/>
<tabset><tabs><tab>1</tab></tabs><panels><panel>p</panel></panels></tabset></div>
<input type="text" value="&quot;v&quot;"/><img src="i"/><!-- c --><![CDATA[<raw>]]></body></rml>)",
    R"(<body><p>a<span>b<label for="x">c</label></span></p><button disabled="disabled">d</button></body>)",
};

// Documents bound to the driver's model "mutated".
inline const char* const kSeedBoundDocuments[] = {
    R"rml(<body data-model="mutated"><p data-if="flag" data-class-on="number > 2" data-style-width="number + 'px'"
data-attr-title="text | tf(1)">{{ number * 2 }} {{ text }}</p><ul><li data-for="item, i : list"
data-event-click="call(i, item); number = number + 1">{{ i }}={{ item }}<span data-for="x : grid[1]">{{ x }}</span></li></ul>
<input type="range" data-value="number"/><input type="text" data-value="text"/><input type="radio" value="a"
data-checked="func"/><input type="checkbox" data-checked="flag"/><div data-visible="!flag || func == 'a'"
data-event-change="text = ev.value">{{ flag ? list[0] : list[9] }}</div></body>)rml",
};

inline const char* const kSeedSheets[] = {
    R"(* { font-size: 1.5em; } div, p > span.c#d[e="f"]:focus-visible { border: 1px rgba(1, 2, 3, 0.5); flex: 1 0 auto; }
@media screen { x { y: z } } /* comment */ body { padding: 1px 2px 3px; gap: 2dp 3%; overflow: hidden scroll; })",
    R"(#window[mouse-active] .row:hover { background-color: #fff8; border-radius: 4dp; nav-up: #a; line-height: 1.2; })",
};

class MutationDriver {
public:
    // The same seed repeats the same choices as long as the standard library and the toolkit's
    // answers stay the same, since some draws depend on how many elements a load produced.
    explicit MutationDriver(unsigned seed) : random_(seed) {}

    // One round: a mutated document (plain, bound to the model, or with random bindings), a
    // mutated sheet applied to it and a mutated fragment; the model's values change in between.
    // True when the mutated document loaded.
    bool Round(Rml::Context& context) {
        // Bound documents name the model in their data-model attribute, so it has to exist before
        // one is loaded.
        MakeModel(context);
        Rml::String rml;
        switch (std::uniform_int_distribution<int>(0, 2)(random_)) {
        case 0:
            rml = Mutate(Pick(kSeedDocuments));
            break;
        case 1:
            rml = Mutate(Pick(kSeedBoundDocuments));
            break;
        default:
            rml = RandomBoundDocument();
            break;
        }
        Rml::ElementDocument* document = context.LoadDocumentFromMemory(rml, "mutated.rml");
        // Taken now because a refused document is replaced by a new one below, which must not
        // count as loaded.
        bool loaded = document != nullptr;
        Rml::StreamMemory stream(Mutate(Pick(kSeedSheets)));
        stream.SetSourceURL("mutated.rcss");
        std::shared_ptr<Rml::StyleSheetContainer> sheet = Rml::Factory::InstanceStyleSheetStream(&stream);
        if (!document)
            document = context.CreateDocument();
        document->SetStyleSheetContainer(sheet);
        // GetChild(0) needs a child to exist. The fragment comes from a whole seed document, so
        // rml, head and body tags also reach the inner markup parser.
        if (document->GetNumChildren() > 0)
            document->GetChild(0)->SetInnerRML(Mutate(Pick(kSeedDocuments)));
        Touch(*document);
        context.Update();
        ChangeModel();
        Touch(*document);
        context.Update();
        context.Render();
        context.UnloadDocument(document);
        // Unloaded documents close at the next update, so this one keeps the old document from
        // reaching into the following round.
        context.Update();
        return loaded;
    }

private:
    // The model the bound documents use, made once per context (the driver's values outlive it).
    void MakeModel(Rml::Context& context) {
        // Compares addresses only. Another context gets its own model, and handle_ then refers to
        // that latest one.
        if (model_context_ == &context)
            return;
        // Set before the model is made, so a failed creation is not tried again in later rounds on
        // this context.
        model_context_ = &context;
        Rml::DataModelConstructor constructor = context.CreateDataModel("mutated");
        if (!constructor)
            return;
        constructor.Bind("number", &number_);
        constructor.Bind("flag", &flag_);
        constructor.Bind("text", &text_);
        // Array types are registered before the variables that use them, and the inner array
        // before the array of arrays built on it.
        constructor.RegisterArray<std::vector<Rml::String>>();
        constructor.RegisterArray<std::vector<std::vector<Rml::String>>>();
        constructor.Bind("list", &list_);
        constructor.Bind("grid", &grid_);
        constructor.BindFunc(
            "func", [this](Rml::Variant& value) { value = func_; },
            [this](const Rml::Variant& value) {
                // Throws before func_ is assigned, so a refused write keeps the old value and
                // sends an exception through the toolkit's call to the setter.
                if (value.Get<Rml::String>() == "throw")
                    throw std::runtime_error("setter refused");
                func_ = value.Get<Rml::String>();
            });
        constructor.BindEventCallback("call",
                                      [this](Rml::DataModelHandle handle, Rml::Event&, const Rml::VariantList& a) {
                                          // Two arguments pass, as in the seed's call(i, item),
                                          // and give a list of three: {p, q} becomes {p, q,
                                          // called}. Three or more throw before the list changes.
                                          // The list may be the one whose data-for row sent the
                                          // event.
                                          if (a.size() > 2)
                                              throw std::runtime_error("too many");
                                          list_.resize(a.size() + 1, "called");
                                          handle.DirtyAllVariables();
                                      });
        constructor.RegisterTransformFunc("tf", [](const Rml::VariantList& arguments) {
            if (arguments.size() > 3)
                throw std::length_error("too many");
            return arguments.empty() ? Rml::Variant() : arguments.back();
        });
        handle_ = constructor.GetModelHandle();
    }

    // New values (lists that grow, shrink and empty) and some of them marked.
    void ChangeModel() {
        std::uniform_int_distribution<int> pick(0, 6);
        number_ = std::uniform_int_distribution<int>(-5, 5)(random_);
        flag_ = !flag_;
        text_ = Mutate("abc");
        // Sizes run from 0 to 6, so the seed's list[9] stays past the end. Growing from two to
        // five keeps both old entries and adds three of "x".
        list_.resize(static_cast<std::size_t>(pick(random_)), "x");
        grid_.assign(static_cast<std::size_t>(pick(random_)), list_);
        func_ = pick(random_) == 0 ? "a" : "throw";
        // The last name is not bound, so marking an unknown variable is tried too. A name is
        // marked three times in seven; the others may have changed without the toolkit being told.
        static const char* const names[] = {"number", "flag", "text", "list", "grid", "func", "nothing"};
        for (const char* name : names)
            if (pick(random_) < 3)
                handle_.DirtyVariable(name);
        if (pick(random_) == 0)
            handle_.DirtyAllVariables();
    }

    // A random expression from the names the model binds, some it does not, literals and operators.
    Rml::String RandomExpression() {
        // Includes a lone quote, a number too large for a double (1e400) and one too large for 32
        // bits (99999999999).
        static const char* const tokens[] = {
            "number", "flag",  "text", "list", "grid",  "func", "item", "i",     "ev", "nothing",
            "tf",     ".",     "[",    "]",    "[0]",   "[1]",  "[-1]", "(",     ")",  ",",
            "+",      "-",     "*",    "/",    "!",     "<",    "<=",   "==",    "!=", "&&",
            "||",     "?",     ":",    "|",    "=",     ";",    "'a'",  "\"b\"", "1",  "0",
            "2.5",    "1e400", "true", "call", "value", "size", "'",    "{{",    "}}", "99999999999"};
        std::uniform_int_distribution<std::size_t> token(0, std::size(tokens) - 1);
        Rml::String expression;
        for (int n = std::uniform_int_distribution<int>(1, 8)(random_); n > 0; --n) {
            expression += tokens[token(random_)];
            expression += ' ';
        }
        return expression;
    }

    static Rml::String Escape(const Rml::String& text) {
        Rml::String escaped;
        // Each source character is replaced once, so the ampersand of an added entity is not
        // escaped again. Only what would end a double-quoted attribute or open a tag or entity
        // needs replacing.
        for (char c : text)
            escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '"' ? "&quot;" : Rml::String(1, c);
        return escaped;
    }

    // Elements with random data attributes and text, some nested, under the model.
    Rml::String RandomBoundDocument() {
        static const char* const attributes[] = {
            "data-if",           "data-visible", "data-attr-title",   "data-class-on", "data-style-width",
            "data-style-bogus",  "data-value",   "data-checked",      "data-for",      "data-event-click",
            "data-event-change", "data-model",   "data-attr-onclick", "data-event-",   "data-attr-data-for"};
        static const char* const tags[] = {
            "div", "p", "input type=\"range\"", "input type=\"radio\" value=\"a\"", "input", "input type=\"checkbox\""};
        std::uniform_int_distribution<std::size_t> attribute(0, std::size(attributes) - 1);
        std::uniform_int_distribution<std::size_t> tag(0, std::size(tags) - 1);
        Rml::String rml = "<body data-model=\"mutated\">";
        int open = 0;
        for (int n = std::uniform_int_distribution<int>(1, 6)(random_); n > 0; --n) {
            Rml::String name = tags[tag(random_)];
            rml += "<" + name;
            for (int a = std::uniform_int_distribution<int>(0, 3)(random_); a > 0; --a) {
                const char* chosen = attributes[attribute(random_)];
                Rml::String value = Rml::String(chosen) == "data-for" && random_() % 2
                                        ? "item, i : " + RandomExpression()
                                        : RandomExpression();
                // A name already in the text is skipped, so no tag has the same attribute twice.
                if (rml.find(Rml::String(" ") + chosen + "=") == Rml::String::npos)
                    rml += Rml::String(" ") + chosen + "=\"" + Escape(value) + "\"";
            }
            if (name.compare(0, 5, "input") == 0) {
                rml += "/>";
            } else {
                rml += ">" + Escape("{{ " + RandomExpression() + "}}");
                // Stays open about half the time, so that later elements nest inside. Three divs
                // of which one was closed leave open at 2, and two end tags follow after the loop.
                ++open;
                if (random_() % 2) {
                    rml += "</" + name + ">";
                    --open;
                }
            }
        }
        // Only div and p stay open, and they close in any order alike.
        for (; open > 0; --open)
            rml += "</div>";
        rml += "</body>";
        return rml;
    }

    template <std::size_t N> Rml::String Pick(const char* const (&seeds)[N]) {
        return seeds[std::uniform_int_distribution<std::size_t>(0, N - 1)(random_)];
    }

    Rml::String Mutate(Rml::String text) {
        static const char alphabet[] = "<>/&;#\"'{}:=,.()%! \n\xff\xc3\x80-_*[]ax0";
        int edits = std::uniform_int_distribution<int>(1, 3)(random_);
        // An erase may empty the text, and size() - 1 would then wrap round to a huge index.
        for (int i = 0; i < edits && !text.empty(); ++i) {
            std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random_);
            std::size_t span = std::uniform_int_distribution<std::size_t>(1, 16)(random_);
            switch (std::uniform_int_distribution<int>(0, 4)(random_)) {
            case 0:
                // sizeof counts the closing null, and the distribution includes its upper end,
                // hence minus 2: three letters give sizeof 4 and a top index of 2.
                text[at] = alphabet[std::uniform_int_distribution<std::size_t>(0, sizeof alphabet - 2)(random_)];
                break;
            case 1:
                text.insert(at, 1,
                            alphabet[std::uniform_int_distribution<std::size_t>(0, sizeof alphabet - 2)(random_)]);
                break;
            case 2:
                // Stops at the end of the text: "abc" with at 1 and span 16 leaves "a".
                text.erase(at, span);
                break;
            case 3:
                // Repeats a piece in front of itself: "abcd" with at 1 and span 2 becomes
                // "abcbcd". Growth is at most 16 bytes an edit, so 48 a call.
                text.insert(at, text.substr(at, span));
                break;
            default:
                text[at] = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random_));
                break;
            }
        }
        return text;
    }

    // A value a mod's style setter may hand over: any float with any unit, for any property.
    Rml::Property HostileValue() {
        static const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                                       std::numeric_limits<float>::infinity(),
                                       -std::numeric_limits<float>::infinity(),
                                       1e30f,
                                       -1e30f,
                                       0.0f,
                                       -3.5f,
                                       7.0f,
                                       1e6f,
                                       600.0f};
        static const Rml::Unit units[] = {Rml::Unit::PX,     Rml::Unit::DP,      Rml::Unit::PERCENT,
                                          Rml::Unit::NUMBER, Rml::Unit::KEYWORD, Rml::Unit::UNKNOWN};
        float value = values[std::uniform_int_distribution<std::size_t>(0, std::size(values) - 1)(random_)];
        Rml::Unit unit = units[std::uniform_int_distribution<std::size_t>(0, std::size(units) - 1)(random_)];
        // A keyword takes an integer, so the float is dropped and a number from -2 to 20 is drawn
        // instead, negative ones included.
        if (unit == Rml::Unit::KEYWORD)
            return Rml::Property(std::uniform_int_distribution<int>(-2, 20)(random_), unit);
        return Rml::Property(value, unit);
    }

    // Reads every computed value, sets a few hostile ones and exercises attribute and
    // pseudo-class changes.
    void Touch(Rml::Element& element) {
        // Ids start at 1 and end before NumDefinedIds. The results are thrown away: computing each
        // one is the test.
        for (int id = 1; id < static_cast<int>(Rml::PropertyId::NumDefinedIds); ++id)
            (void)element.GetProperty(static_cast<Rml::PropertyId>(id));
        for (int i = std::uniform_int_distribution<int>(0, 2)(random_); i > 0; --i) {
            auto id = static_cast<Rml::PropertyId>(
                std::uniform_int_distribution<int>(1, static_cast<int>(Rml::PropertyId::NumDefinedIds) - 1)(random_));
            element.SetProperty(id, HostileValue());
        }
        // The seed sheets select on :hover and [mouse-active], so these two lines switch such
        // rules on.
        element.SetPseudoClass("hover", true);
        element.SetAttribute("mouse-active", true);
        // Clicks and changes run event bindings and move two-way controls.
        if (std::uniform_int_distribution<int>(0, 3)(random_) == 0)
            element.Click();
        // The value parameter is what the seed's "text = ev.value" reads.
        if (std::uniform_int_distribution<int>(0, 7)(random_) == 0)
            element.DispatchEvent(Rml::EventId::Change, {{"value", Rml::Variant(Mutate("value"))}});
        // The count is read again at each step, so the index stays in range if handling a child
        // adds or removes others.
        for (int i = 0; i < element.GetNumChildren(); ++i)
            Touch(*element.GetChild(i));
    }

    // Shared by all choices, so one extra draw anywhere shifts the later ones for a given seed.
    std::mt19937 random_;
    Rml::Context* model_context_ = nullptr;
    Rml::DataModelHandle handle_;
    int number_ = 1;
    bool flag_ = true;
    Rml::String text_ = "t";
    Rml::String func_ = "a";
    std::vector<Rml::String> list_ = {"p", "q"};
    std::vector<std::vector<Rml::String>> grid_ = {{"r"}, {"s", "t"}};
};

} // namespace ui_toolkit_test
