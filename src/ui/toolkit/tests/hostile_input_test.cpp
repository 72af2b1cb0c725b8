/*
 * Feeds broken, oversized and random input to the readers of documents and style sheets, and
 * checks both what they return and what they log. A document with an error is refused whole, as a
 * null pointer and a message with file and line. A sheet loses only the faulty rule or
 * declaration, unless its bytes are not UTF-8, which refuses all of it. Expected messages are
 * looked up in the fixture's system object, which gathers them until a test clears them. The last
 * two tests hand a context to drivers for many rounds and pass by getting through them.
 */
#include "input_driver.h"
#include "layout_fixture.h"
#include "mutation_driver.h"

namespace {

using ui_toolkit_test::ToolkitTest;
using HostileInputTest = ToolkitTest;

TEST_F(HostileInputTest, DocumentsThatDoNotParseAreRefusedWholeWithFileAndLine) {
    const std::vector<std::pair<Rml::String, Rml::String>> cases = {
        {"<body>\n<div>\n</body>", "bad.rml:3: closing tag </body> does not match <div> of line 2"},
        {"<body><div></div>", "bad.rml:1: unclosed tag <body> of line 1"},
        {"<body>\n&bogus;</body>", "bad.rml:2: unknown entity &bogus;"},
        {"<body>a & b</body>", "bad.rml:1: bad entity"},
        {"<body>&#0;</body>", "bad.rml:1: bad entity &#0;"},
        {"<body>&#xD800;</body>", "bad.rml:1: bad entity &#xD800;"},
        {"<body>&#1114112;</body>", "bad.rml:1: bad entity &#1114112;"},
        {"<body a=1></body>", "bad.rml:1: attribute value without quotes"},
        {"<body a=\"1\" a=\"2\"></body>", "bad.rml:1: attribute 'a' given twice in <body>"},
        {"<body a=\"<\"></body>", "bad.rml:1: '<' inside an attribute value"},
        {"<body>\xC3\x28</body>", "bad.rml:1: not valid UTF-8"},
        {"<body>\xED\xA0\x80</body>", "bad.rml:1: not valid UTF-8"},
        {"<body>\xC0\xAF</body>", "bad.rml:1: not valid UTF-8"},
        {"<body><!-- open</body>", "bad.rml:1: unclosed comment"},
        {"<body><style>x{}</body>", "bad.rml:1: unclosed tag <style> of line 1"},
        {"</body>", "bad.rml:1: closing tag </body> without an opening tag"},
        {"<div></div>", "bad.rml:1: the document element must be <rml> or <body>"},
        {"<body></body><body></body>", "bad.rml:1: a second document element <body>"},
        {"text<body></body>", "bad.rml:1: text outside the document element"},
        {"<rml><head></head></rml>", "bad.rml:1: the document has no <body>"},
        {"<rml><div/></rml>", "bad.rml:1: <rml> holds only <head> and <body>"},
        {"", "bad.rml:1: the document element must be <rml> or <body>"},
        {"<body><>", "bad.rml:1: expected a tag name"},
        {"<body", "bad.rml:1: unclosed tag <body>"},
    };
    for (const auto& [rml, message] : cases) {
        // Several cases expect the same text, such as the three for UTF-8, so a message left from
        // an earlier case could pass for this one's.
        system.messages.clear();
        EXPECT_EQ(context->LoadDocumentFromMemory(rml, "bad.rml"), nullptr) << rml;
        EXPECT_TRUE(system.Logged(message))
            << rml << " logged: " << (system.messages.empty() ? "" : system.messages[0]);
    }
    // A refused document must not stay behind in the context half built.
    EXPECT_EQ(context->GetNumDocuments(), 0);
}

TEST_F(HostileInputTest, SizeDepthAndCountBoundsHold) {
    Rml::String deep = "<body>";
    // The body is itself a level, so the 256 divs reach level 257. None of the tags is closed, yet
    // the depth message is expected, so the bound has to apply as tags open and not once the tree
    // is complete.
    for (int i = 0; i < 256; ++i)
        deep += "<div>";
    EXPECT_EQ(context->LoadDocumentFromMemory(deep, "deep.rml"), nullptr);
    EXPECT_TRUE(system.Logged("deep.rml:1: elements nested deeper than 256"));

    Rml::String ok = "<body>";
    // Body plus 255 divs makes exactly 256 levels, the deepest document that still loads.
    for (int i = 0; i < 255; ++i)
        ok += "<div>";
    for (int i = 0; i < 255; ++i)
        ok += "</div>";
    ok += "</body>";
    Rml::ElementDocument* document = context->LoadDocumentFromMemory(ok, "ok.rml");
    ASSERT_NE(document, nullptr);
    Rml::Element* innermost = document;
    // Follows the only chain of children down to the div at level 256.
    while (innermost->GetNumChildren() > 0)
        innermost = innermost->GetFirstChild();
    // Nesting stays bounded through inner markup too.
    innermost->SetInnerRML("<div/>");
    // The new child would have been at level 257, so it is refused and the element stays empty.
    EXPECT_EQ(innermost->GetNumChildren(), 0);
    EXPECT_TRUE(system.Logged("elements nested deeper than 256"));

    // 4 << 20 is 4,194,304 characters of text, to which the two tags add 13.
    Rml::String big = "<body>" + Rml::String(4u << 20, 'x') + "</body>";
    EXPECT_EQ(context->LoadDocumentFromMemory(big, "big.rml"), nullptr);
    EXPECT_TRUE(system.Logged("big.rml:1: larger than"));

    Rml::String many = "<body>";
    // The elements are siblings that close themselves, so the count is exceeded while the depth
    // stays at two.
    for (int i = 0; i < 20000; ++i)
        many += "<br/>";
    many += "</body>";
    EXPECT_EQ(context->LoadDocumentFromMemory(many, "many.rml"), nullptr);
    EXPECT_TRUE(system.Logged("many.rml:1: more than 16384 elements"));
}

TEST_F(HostileInputTest, BadSheetRulesAndDeclarationsAreSkippedAndLogged) {
    Rml::StreamMemory stream(Rml::String("div { width: 5px; height: wide; color: red }\n"
                                         "div:nosuch, p { width: 9px; }\n"
                                         "@media screen { div { width: 1px; } }\n"
                                         "p { width: 1e9px; margin: 2px }\n"
                                         "div >  { width: 3px; }\n"
                                         "} span { color: blue; }\n"
                                         "label { width: 2px; /* unclosed"));
    stream.SetSourceURL("bad.rcss");
    auto sheet = Rml::Factory::InstanceStyleSheetStream(&stream);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(system.Logged("bad.rcss:1: invalid declaration 'height: wide' skipped"));
    EXPECT_TRUE(system.Logged("bad.rcss:2: invalid selector 'div:nosuch'; rule skipped"));
    EXPECT_TRUE(system.Logged("bad.rcss:3: unsupported at-rule skipped"));
    EXPECT_TRUE(system.Logged("bad.rcss:4: invalid declaration 'width: 1e9px' skipped"));
    EXPECT_TRUE(system.Logged("bad.rcss:5: invalid selector 'div >'; rule skipped"));
    EXPECT_TRUE(system.Logged("bad.rcss:7: unclosed comment"));

    Rml::ElementDocument* document = context->LoadDocumentFromMemory("<body><div id=\"d\"/><p id=\"p\"/></body>");
    ASSERT_NE(document, nullptr);
    document->SetStyleSheetContainer(sheet);
    Rml::Element* div = document->GetElementById("d");
    EXPECT_EQ(*div->GetProperty(Rml::PropertyId::Width), Rml::Property(5.0f, Rml::Unit::PX));
    EXPECT_EQ(div->GetProperty<Rml::Colourb>(Rml::PropertyId::Color), Rml::Colourb(255, 0, 0));
    Rml::Element* p = document->GetElementById("p");
    // A keyword here means that no length reached p: neither the 9px of the dropped rule nor the
    // refused 1e9px.
    EXPECT_EQ(p->GetProperty(Rml::PropertyId::Width)->unit, Rml::Unit::KEYWORD);
    // The margin shares a rule with the refused width and still applies, spread from the shorthand
    // to the single sides.
    EXPECT_EQ(*p->GetProperty(Rml::PropertyId::MarginTop), Rml::Property(2.0f, Rml::Unit::PX));

    // The byte 0xff cannot occur in UTF-8. It refuses the whole sheet, including the well-formed
    // rule before it.
    Rml::StreamMemory not_utf8(Rml::String("div { color: red; } \xff"));
    not_utf8.SetSourceURL("binary.rcss");
    EXPECT_EQ(Rml::Factory::InstanceStyleSheetStream(&not_utf8), nullptr);
    EXPECT_TRUE(system.Logged("binary.rcss:1: style sheet is not valid UTF-8"));
}

// Large inputs keep their line numbers and checks: the readers' searches are bounded by the rule
// or element they are in (their speed is measured in ui_toolkit_bench).
TEST_F(HostileInputTest, LongSheetsAndLongAttributeListsAreReadWhole) {
    Rml::String text = "@import \"a.rcss\";\n";
    for (int i = 0; i < 20000; ++i)
        text += "a{color:red}\n";
    text += "@media print { p { width: 1px } }\n"
            "b{width:4px;colour:red}\n"
            "c}d{width:5px\n"
            "}\n";
    Rml::StreamMemory stream(text);
    stream.SetSourceURL("long.rcss");
    auto sheet = Rml::Factory::InstanceStyleSheetStream(&stream);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(system.Logged("long.rcss:1: unsupported at-rule skipped"));
    EXPECT_TRUE(system.Logged("long.rcss:20002: unsupported at-rule skipped"));
    EXPECT_TRUE(system.Logged("long.rcss:20003: invalid declaration 'colour:red' skipped"));
    EXPECT_TRUE(system.Logged("long.rcss:20004: expected '{' after the selector"));
    Rml::ElementDocument* document = context->LoadDocumentFromMemory("<body><b id=\"b\"/><d id=\"d\"/></body>");
    ASSERT_NE(document, nullptr);
    document->SetStyleSheetContainer(sheet);
    EXPECT_EQ(*document->GetElementById("b")->GetProperty(Rml::PropertyId::Width), Rml::Property(4.0f, Rml::Unit::PX));
    // The stray brace costs only the c before it; d starts a new rule, even though that rule
    // closes on the next line.
    EXPECT_EQ(*document->GetElementById("d")->GetProperty(Rml::PropertyId::Width), Rml::Property(5.0f, Rml::Unit::PX));

    Rml::String rml = "<body><div";
    for (int i = 0; i < 20000; ++i)
        rml += " a" + std::to_string(i) + "=\"\"";
    // Copied before the tag is closed, so that it can repeat the last of the 20000 names. The
    // duplicate check therefore has to cover the whole list, while the list without a repeat must
    // load.
    Rml::String twice = rml + " a19999=\"\"/></body>";
    rml += "/></body>";
    ASSERT_NE(context->LoadDocumentFromMemory(rml, "many.rml"), nullptr);
    EXPECT_EQ(context->LoadDocumentFromMemory(twice, "twice.rml"), nullptr);
    EXPECT_TRUE(system.Logged("twice.rml:1: attribute 'a19999' given twice in <div>"));
}

TEST_F(HostileInputTest, DeepDescendantSelectorsMatchInLinearTime) {
    Rml::String rml = "<body>";
    // Every ancestor div has the class, so each .a step of the selector below has many candidates.
    for (int i = 0; i < 200; ++i)
        rml += "<div class=\"a\">";
    rml += "<span id=\"leaf\"/>";
    for (int i = 0; i < 200; ++i)
        rml += "</div>";
    rml += "</body>";
    Rml::ElementDocument* document = context->LoadDocumentFromMemory(rml);
    ASSERT_NE(document, nullptr);
    // Thirty descendant steps over 200 ancestors would be astronomically many paths to try one
    // by one; a match that fails only at the far end must still come back at once.
    Rml::String selector = "p";
    // There is no p in the document, so the thirty steps can all be met and only the leftmost one
    // fails.
    for (int i = 0; i < 30; ++i)
        selector += " .a";
    Rml::StreamMemory stream(selector + " span { width: 3px; } .a > .a > span { height: 4px; }");
    // The second rule does match, since the parent and grandparent of the leaf are both .a. It
    // shows that the sheet was read and applied, so the missing width comes from the first rule
    // not matching.
    document->SetStyleSheetContainer(Rml::Factory::InstanceStyleSheetStream(&stream));
    Rml::Element* leaf = document->GetElementById("leaf");
    EXPECT_EQ(leaf->GetProperty(Rml::PropertyId::Width)->unit, Rml::Unit::KEYWORD);
    EXPECT_EQ(*leaf->GetProperty(Rml::PropertyId::Height), Rml::Property(4.0f, Rml::Unit::PX));
}

// Laid out and drawn through a recording interface with the program's fonts, with hostile
// values set on the elements as a mod's setters could.
using MutationTest = ui_toolkit_test::LayoutTest;

// The body asserts nothing: 300 rounds must simply complete. The driver starts from the same
// constant on every run.
TEST_F(MutationTest, MutatedDocumentsSheetsAndValuesNeverCrash) {
    ui_toolkit_test::MutationDriver driver(0x5eed);
    for (int round = 0; round < 300; ++round) {
        driver.Round(*context);
        // Messages are not examined here, and are dropped so that they do not pile up over the
        // rounds.
        system.messages.clear();
    }
}

// Shares one context across 60 rounds, so whatever a round leaves in it is there when the next
// begins.
TEST_F(MutationTest, RandomInputWhileListenersTearDocumentsApartNeverCrashes) {
    ui_toolkit_test::InputDriver driver(0x1badc0de);
    for (int round = 0; round < 60; ++round) {
        driver.Round(*context);
        system.messages.clear();
    }
}

} // namespace
