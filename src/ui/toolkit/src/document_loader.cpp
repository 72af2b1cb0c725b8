// Turns markup into documents and elements.

#include "data_views.h"
#include "layout_engine.h"
#include "markup.h"
#include "string_utilities.h"
#include "style_sheet_internal.h"
#include "toolkit_internal.h"
#include "ui_toolkit/element_document.h"
#include "ui_toolkit/element_text.h"
#include "ui_toolkit/factory.h"
#include "ui_toolkit/system_interface.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace Rml {
namespace {

namespace fs = std::filesystem;

// Reads a whole file of at most kMaxMarkupBytes; nullopt (and logged) otherwise.
std::optional<String> ReadTextFile(const fs::path& path, const String& what) {
    // The error_code overloads turn a missing or unreadable file into a log line instead of an
    // exception. The size is checked before the buffer is made, so an oversized file costs no
    // memory.
    std::error_code error;
    std::uintmax_t size = fs::file_size(path, error);
    if (error || !fs::is_regular_file(path, error)) {
        Log::Message(Log::LT_ERROR, "%s:1: cannot read %s", path.string().c_str(), what.c_str());
        return std::nullopt;
    }
    if (size > Detail::kMaxMarkupBytes) {
        Log::Message(Log::LT_ERROR, "%s:1: %s larger than %zu bytes", path.string().c_str(), what.c_str(),
                     Detail::kMaxMarkupBytes);
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    String text(static_cast<std::size_t>(size), '\0');
    // Also catches a file that could not be opened, since the stream is then already failed, and
    // one that became shorter after it was measured.
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
        Log::Message(Log::LT_ERROR, "%s:1: cannot read %s", path.string().c_str(), what.c_str());
        return std::nullopt;
    }
    return text;
}

// The sheet a <link> names, confined to the document's folder: an absolute href, or one that
// leads out of the folder (through ".." or a link), is refused.
std::optional<fs::path> ResolveLinkedSheet(const fs::path& folder, const String& href, const String& url, int line) {
    fs::path relative(href);
    std::error_code error;
    // Both paths are made canonical before they are compared, so ".." and links are already
    // followed. A document named without a folder counts as lying in the current directory. The
    // target need not exist here; reading it reports that.
    fs::path root = fs::weakly_canonical(folder.empty() ? fs::path(".") : folder, error);
    fs::path target = error ? fs::path() : fs::weakly_canonical(root / relative, error);
    bool inside = !error && !href.empty() && relative.is_relative() && !relative.has_root_name();
    if (inside) {
        // Compares path components, not characters. With root /ui/menu, the target /ui/menu/a.rcss
        // uses up every component of the root and is inside, while /ui/menu2/a.rcss stops at
        // "menu" against "menu2" and is refused.
        auto mismatch = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
        inside = mismatch.first == root.end();
    }
    if (!inside) {
        Log::Message(Log::LT_ERROR, "%s:%d: style sheet '%s' lies outside the document's folder; not loaded",
                     url.c_str(), line, href.c_str());
        return std::nullopt;
    }
    return target;
}

// The sheet is made on first use and passed on from call to call, so the rules of several <style>
// and <link> tags gather in one StyleSheet in document order. A refused text leaves the earlier
// rules in place.
void AddSheetText(std::unique_ptr<StyleSheet>& sheet, std::string_view text, const String& url) {
    if (!sheet)
        sheet = std::make_unique<StyleSheet>();
    if (text.size() > Detail::kMaxMarkupBytes || !Detail::IsValidUtf8(text)) {
        Log::Message(Log::LT_ERROR, "%s:1: style sheet too large or not UTF-8; not loaded", url.c_str());
        return;
    }
    Detail::ParseStyleSheet(*sheet, text, url);
}

// The head's meaning: the title and the style sheets, in the order they appear.
void ReadHead(ElementDocument& document, const Detail::MarkupNode& head, const fs::path& folder,
              std::unique_ptr<StyleSheet>& sheet) {
    // Other tags in the head are passed over, and a linked sheet that cannot be resolved or read
    // is skipped without stopping the rest.
    const String& url = document.GetSourceURL();
    for (const Detail::MarkupNode& node : head.children) {
        if (node.is_text)
            continue;
        // A missing attribute reads as empty: a <link> without a type never matches, and one
        // without an href is refused by ResolveLinkedSheet.
        auto attribute = [&](const char* name) -> String {
            for (const auto& [key, value] : node.attributes)
                if (key == name)
                    return value;
            return String();
        };
        if (node.tag == "title") {
            // Only direct text counts, joined and then trimmed; elements inside the title are
            // ignored. A later <title> replaces an earlier one.
            String title;
            for (const Detail::MarkupNode& part : node.children)
                if (part.is_text)
                    title += part.text;
            document.SetTitle(String(Detail::Trim(title)));
        } else if (node.tag == "style") {
            AddSheetText(sheet, node.text, url);
        } else if (node.tag == "link" && Detail::EqualsIgnoreCase(attribute("type"), "text/rcss")) {
            String href = attribute("href");
            // The sheet's own path goes along as its URL, so a message about its size or encoding
            // names the sheet and not the document.
            if (std::optional<fs::path> path = ResolveLinkedSheet(folder, href, url, node.line))
                if (std::optional<String> text = ReadTextFile(*path, "style sheet"))
                    AddSheetText(sheet, *text, path->string());
        }
    }
}

// Goes through SetAttribute in markup order, so id, class, style and the "on" attributes take
// effect and are not merely stored.
void ApplyAttributes(Element& element, const Detail::MarkupNode& node) {
    for (const auto& [name, value] : node.attributes)
        element.SetAttribute(name, value);
}

bool HasDataAttribute(const Detail::MarkupNode& node) {
    return std::any_of(node.attributes.begin(), node.attributes.end(),
                       [](const auto& attribute) { return attribute.first.compare(0, 5, "data-") == 0; });
}

// Declared ahead because BuildChildren and BuildNode call each other, one level of markup per
// round. A null `before` appends; null `sites` means that no bindings are noted.
Element* BuildNode(Element& parent, const Detail::MarkupNode& node, Element* before, Detail::DataBindingSites* sites);

// Makes the elements of `nodes` as children of `parent`, custom tags through their instancers.
// With `sites`, elements that bind to data models are noted there, and a data-for element is
// kept as an empty, undisplayed mark with its markup noted for the copies.
void BuildChildren(Element& parent, const std::vector<Detail::MarkupNode>& nodes, Detail::DataBindingSites* sites) {
    for (const Detail::MarkupNode& node : nodes)
        BuildNode(parent, node, nullptr, sites);
}

// Returns the element placed in `parent`, or null if it was declined or could not be inserted.
// Text, a data-for element (when sites are noted) and an ordinary element each take their own
// path, and only the last builds the node's children.
Element* BuildNode(Element& parent, const Detail::MarkupNode& node, Element* before, Detail::DataBindingSites* sites) {
    if (node.is_text) {
        auto text = std::make_unique<ElementText>();
        text->SetText(node.text);
        Element* added = parent.InsertBefore(std::move(text), before);
        // Text is a binding site only if it holds "{{"; other text is fixed content.
        if (sites && added && node.text.find("{{") != String::npos)
            sites->push_back({added, Detail::ElementAccess::Alive(*added), node.line, nullptr});
        return added;
    }
    auto data_for = std::find_if(node.attributes.begin(), node.attributes.end(),
                                 [](const auto& attribute) { return attribute.first == "data-for"; });
    // Comes before the general data- check below, so a loop is noted once, as a mark, and its
    // content is not built here.
    if (sites && data_for != node.attributes.end()) {
        auto mark = std::make_unique<Element>(node.tag);
        mark->SetAttribute("data-for", data_for->second);
        // Keyword 0 of display is the one IsVisible takes as not displayed. The mark gets only its
        // data-for attribute; the others stay in the markup for the copies.
        mark->SetProperty(PropertyId::Display, Property(0, Unit::KEYWORD));
        Element* added = parent.InsertBefore(std::move(mark), before);
        if (!added)
            return nullptr;
        // A copy belongs to the loop's model; data-model on it would start another scope.
        auto repeat = std::make_shared<Detail::MarkupNode>(node);
        // data-for has to go as well: if it stayed, building a copy would come back to this branch
        // and give another mark instead of the content.
        std::erase_if(repeat->attributes, [](const auto& attribute) {
            return attribute.first == "data-for" || attribute.first == "data-model";
        });
        // The site owns its own copy of the markup, because the parsed nodes are gone once Load
        // returns.
        sites->push_back({added, Detail::ElementAccess::Alive(*added), node.line, std::move(repeat)});
        return added;
    }
    // The instancer sees the attributes before the element exists. They are then set on the
    // element itself, as an instancer need not apply them.
    XMLAttributes attributes;
    for (const auto& [name, value] : node.attributes)
        attributes[name] = value;
    ElementPtr element = Factory::InstanceElement(&parent, node.tag, attributes);
    if (!element)
        return nullptr; // an instancer that declines a tag leaves the element (and its content) out
    ApplyAttributes(*element, node);
    Element* added = parent.InsertBefore(std::move(element), before);
    if (!added)
        return nullptr;
    // Noted before the children are built, so an element's site always comes ahead of those of its
    // descendants.
    if (sites && HasDataAttribute(node))
        sites->push_back({added, Detail::ElementAccess::Alive(*added), node.line, nullptr});
    if (node.tag != "style") // its text is a sheet, not content
        BuildChildren(*added, node.children, sites);
    return added;
}

// Counts ancestors: 0 for an element without a parent, 1 for its children.
int DepthOf(const Element& element) {
    int depth = 0;
    for (const Element* e = element.GetParentNode(); e; e = e->GetParentNode())
        ++depth;
    return depth;
}

} // namespace

// Checks the outer structure before any element is made, so a misplaced text, a second root or a
// missing <body> gives null and a log line, never a half-built document.
class DocumentLoader {
public:
    static std::unique_ptr<ElementDocument> Load(std::string_view rml, const String& url, const fs::path& folder,
                                                 Detail::DataBindingSites* sites) {
        // Owns all the markup; `root`, `head` and `body` below point into it, so it has to stay
        // unchanged until the elements are built.
        std::optional<std::vector<Detail::MarkupNode>> nodes = Detail::ParseMarkup(rml, url, Detail::kMaxMarkupDepth);
        if (!nodes)
            return nullptr;
        const Detail::MarkupNode* root = nullptr;
        // White space around the document element and between <head> and <body> is layout of
        // the file, not content.
        auto blank = [](const Detail::MarkupNode& node) { return node.is_text && Detail::Trim(node.text).empty(); };
        for (const Detail::MarkupNode& node : *nodes) {
            if (blank(node))
                continue;
            if (node.is_text) {
                Log::Message(Log::LT_ERROR, "%s:%d: text outside the document element", url.c_str(), node.line);
                return nullptr;
            }
            if (root) {
                Log::Message(Log::LT_ERROR, "%s:%d: a second document element <%s>", url.c_str(), node.line,
                             node.tag.c_str());
                return nullptr;
            }
            root = &node;
        }
        if (!root || (root->tag != "rml" && root->tag != "body")) {
            Log::Message(Log::LT_ERROR, "%s:%d: the document element must be <rml> or <body>", url.c_str(),
                         root ? root->line : 1);
            return nullptr;
        }

        const Detail::MarkupNode* head = nullptr;
        const Detail::MarkupNode* body = root->tag == "body" ? root : nullptr;
        static const std::vector<Detail::MarkupNode> no_children;
        // Both choices are const vectors, so the loop walks the real children and not a temporary
        // copy; the pointers kept in `head` and `body` would dangle otherwise. A bare <body> root
        // walks the empty one.
        for (const Detail::MarkupNode& node : root->tag == "rml" ? root->children : no_children) {
            if (blank(node))
                continue;
            if (node.is_text || (node.tag != "head" && node.tag != "body")) {
                Log::Message(Log::LT_ERROR, "%s:%d: <rml> holds only <head> and <body>", url.c_str(), node.line);
                return nullptr;
            }
            // A reference to whichever pointer the tag belongs to, so one check catches a second
            // <head> or <body>. Their order does not matter.
            const Detail::MarkupNode*& slot = node.tag == "head" ? head : body;
            if (slot) {
                Log::Message(Log::LT_ERROR, "%s:%d: a second <%s>", url.c_str(), node.line, node.tag.c_str());
                return nullptr;
            }
            slot = &node;
        }
        if (!body) {
            Log::Message(Log::LT_ERROR, "%s:%d: the document has no <body>", url.c_str(), root->line);
            return nullptr;
        }

        auto document = std::make_unique<ElementDocument>("body");
        // Set before ReadHead, which takes the URL for its messages from the document.
        document->source_url_ = url;
        std::unique_ptr<StyleSheet> sheet;
        if (head)
            ReadHead(*document, *head, folder, sheet);
        if (sheet)
            document->SetStyleSheetContainer(std::make_shared<StyleSheetContainer>(std::move(sheet)));
        // The document is itself the body element, so the attributes of <body> go straight onto
        // it.
        ApplyAttributes(*document, *body);
        if (sites && HasDataAttribute(*body))
            sites->push_back({document.get(), Detail::ElementAccess::Alive(*document), body->line, nullptr});
        BuildChildren(*document, body->children, sites);
        return document;
    }
};

namespace Detail {

// The noted sites are dropped on return. Loops still become empty marks, but the caller learns of
// no bindings.
std::unique_ptr<ElementDocument> LoadDocumentFile(const String& path) {
    DataBindingSites sites;
    return LoadDocumentFile(path, sites);
}

std::unique_ptr<ElementDocument> LoadDocumentText(std::string_view rml, const String& source_url) {
    DataBindingSites sites;
    return LoadDocumentText(rml, source_url, sites);
}

std::unique_ptr<ElementDocument> LoadDocumentFile(const String& path, DataBindingSites& sites) {
    std::optional<String> text = ReadTextFile(path, "document");
    if (!text)
        return nullptr;
    return DocumentLoader::Load(*text, path, fs::path(path).parent_path(), &sites);
}

// Linked sheets are looked up from the folder part of `source_url`, although the text itself does
// not come from a file here.
std::unique_ptr<ElementDocument> LoadDocumentText(std::string_view rml, const String& source_url,
                                                  DataBindingSites& sites) {
    return DocumentLoader::Load(rml, source_url, fs::path(source_url).parent_path(), &sites);
}

// Builds one noted piece of markup, such as a loop's copy, in front of `before`. Bindings inside
// it are noted in `sites`, as on first load.
Element* BuildMarkupElement(Element& parent, const MarkupNode& node, Element* before, DataBindingSites& sites) {
    return BuildNode(parent, node, before, &sites);
}

// The markup is parsed before the old children go, so a failed parse leaves the element as it was.
// No sites are noted, so data- attributes here are plain attributes and a data-for element is
// built once, with its content.
bool BuildInnerMarkup(Element& parent, std::string_view rml) {
    const ElementDocument* document = parent.GetOwnerDocument();
    String url = (document && !document->GetSourceURL().empty() ? document->GetSourceURL() : String("[inner]")) + " <" +
                 parent.GetTagName() + ">";
    // The levels already above the new content come off the limit, so repeated inner markup cannot
    // nest past it: a parent with two ancestors leaves kMaxMarkupDepth - 3.
    std::optional<std::vector<MarkupNode>> nodes = ParseMarkup(rml, url, kMaxMarkupDepth - 1 - DepthOf(parent));
    if (!nodes)
        return false;
    while (parent.GetNumChildren() > 0)
        parent.RemoveChild(parent.GetLastChild());
    BuildChildren(parent, *nodes, nullptr);
    return true;
}

} // namespace Detail
} // namespace Rml
