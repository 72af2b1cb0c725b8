#pragma once

// Mutates seed documents and sheets and feeds them to the toolkit: whatever comes in, loading
// must refuse or accept it without a crash, a sanitizer report or unbounded memory.

#include "ui_toolkit/core.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <random>

namespace ui_toolkit_test {

inline const char* const kSeedDocuments[] = {
    R"(<rml><head><title>T</title><style>body { color: red; } .a > b:hover { width: 5px; }</style></head>
<body id="window" onclick="go:1"><div class="a b" style="margin: 1px 2px"><b>x &amp; y&#65;</b><br/>
<tabset><tabs><tab>1</tab></tabs><panels><panel>p</panel></panels></tabset></div>
<input type="text" value="&quot;v&quot;"/><img src="i"/><!-- c --><![CDATA[<raw>]]></body></rml>)",
    R"(<body><p>a<span>b<label for="x">c</label></span></p><button disabled="disabled">d</button></body>)",
};

inline const char* const kSeedSheets[] = {
    R"(* { font-size: 1.5em; } div, p > span.c#d[e="f"]:focus-visible { border: 1px rgba(1, 2, 3, 0.5); flex: 1 0 auto; }
@media screen { x { y: z } } /* comment */ body { padding: 1px 2px 3px; gap: 2dp 3%; overflow: hidden scroll; })",
    R"(#window[mouse-active] .row:hover { background-color: #fff8; border-radius: 4dp; nav-up: #a; line-height: 1.2; })",
};

class MutationDriver {
public:
    explicit MutationDriver(unsigned seed) : random_(seed) {}

    // One round: a mutated document, a mutated sheet applied to it and a mutated fragment.
    // True when the mutated document loaded.
    bool Round(Rml::Context& context) {
        Rml::String rml = Mutate(Pick(kSeedDocuments));
        Rml::ElementDocument* document = context.LoadDocumentFromMemory(rml, "mutated.rml");
        bool loaded = document != nullptr;
        Rml::StreamMemory stream(Mutate(Pick(kSeedSheets)));
        stream.SetSourceURL("mutated.rcss");
        std::shared_ptr<Rml::StyleSheetContainer> sheet = Rml::Factory::InstanceStyleSheetStream(&stream);
        if (!document)
            document = context.CreateDocument();
        document->SetStyleSheetContainer(sheet);
        if (document->GetNumChildren() > 0)
            document->GetChild(0)->SetInnerRML(Mutate(Pick(kSeedDocuments)));
        Touch(*document);
        context.Update();
        context.Render();
        context.UnloadDocument(document);
        context.Update();
        return loaded;
    }

private:
    template <std::size_t N> Rml::String Pick(const char* const (&seeds)[N]) {
        return seeds[std::uniform_int_distribution<std::size_t>(0, N - 1)(random_)];
    }

    Rml::String Mutate(Rml::String text) {
        static const char alphabet[] = "<>/&;#\"'{}:=,.()%! \n\xff\xc3\x80-_*[]ax0";
        int edits = std::uniform_int_distribution<int>(1, 3)(random_);
        for (int i = 0; i < edits && !text.empty(); ++i) {
            std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random_);
            std::size_t span = std::uniform_int_distribution<std::size_t>(1, 16)(random_);
            switch (std::uniform_int_distribution<int>(0, 4)(random_)) {
            case 0:
                text[at] = alphabet[std::uniform_int_distribution<std::size_t>(0, sizeof alphabet - 2)(random_)];
                break;
            case 1:
                text.insert(at, 1,
                            alphabet[std::uniform_int_distribution<std::size_t>(0, sizeof alphabet - 2)(random_)]);
                break;
            case 2:
                text.erase(at, span);
                break;
            case 3:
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
        if (unit == Rml::Unit::KEYWORD)
            return Rml::Property(std::uniform_int_distribution<int>(-2, 20)(random_), unit);
        return Rml::Property(value, unit);
    }

    // Reads every computed value, sets a few hostile ones and exercises attribute and
    // pseudo-class changes.
    void Touch(Rml::Element& element) {
        for (int id = 1; id < static_cast<int>(Rml::PropertyId::NumDefinedIds); ++id)
            (void)element.GetProperty(static_cast<Rml::PropertyId>(id));
        for (int i = std::uniform_int_distribution<int>(0, 2)(random_); i > 0; --i) {
            auto id = static_cast<Rml::PropertyId>(
                std::uniform_int_distribution<int>(1, static_cast<int>(Rml::PropertyId::NumDefinedIds) - 1)(random_));
            element.SetProperty(id, HostileValue());
        }
        element.SetPseudoClass("hover", true);
        element.SetAttribute("mouse-active", true);
        for (int i = 0; i < element.GetNumChildren(); ++i)
            Touch(*element.GetChild(i));
    }

    std::mt19937 random_;
};

} // namespace ui_toolkit_test
