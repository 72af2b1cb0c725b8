/*
 * Turns markup text into a tree of MarkupNode values in one forward pass, or logs a reason and
 * returns nothing. ParseMarkup checks size and encoding, then runs a MarkupReader, whose
 * ReadContent and ReadElement call each other: the first gathers text runs and hands each opening
 * tag to the second, which reads name and attributes and calls back for the children. They share
 * one cursor and one line counter. A syntax error at any depth throws MarkupError, which unwinds
 * the recursion and drops the partial tree.
 */
#include "markup.h"

#include "string_utilities.h"
#include "toolkit_internal.h"
#include "ui_toolkit/system_interface.h"

#include <charconv>
#include <unordered_set>

namespace Rml::Detail {
namespace {

// ASCII only, whatever the locale: a byte of a multi-byte UTF-8 character ends a name.
bool IsMarkupNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '.';
}

// Elements that never have content and may be written without a closing tag.
bool IsVoidTag(std::string_view tag) {
    // ReadElement reads no content for these, so a closing tag written after a br is compared with
    // the enclosing element and refused.
    return tag == "br" || tag == "img" || tag == "input" || tag == "link";
}

// Thrown by Fail and caught in ParseMarkup. `line` is where the cursor stood when the problem was
// found, which can be below the start of the construct.
struct MarkupError {
    int line;
    String reason;
};

// One reader serves one Read call, as nothing resets the cursor or the counters. It only views the
// text, which must outlive the read; the nodes hold their own strings.
class MarkupReader {
public:
    MarkupReader(std::string_view text, int depth_budget) : text_(text), depth_budget_(depth_budget) {}

    std::vector<MarkupNode> Read() {
        // A UTF-8 byte order mark is stepped over; otherwise its bytes would become a text node
        // ahead of the first element.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF")
            pos_ = 3;
        std::vector<MarkupNode> roots;
        ReadContent(roots, nullptr, 0);
        return roots;
    }

private:
    [[noreturn]] void Fail(const String& reason) const { throw MarkupError{line_, reason}; }
    bool AtEnd() const { return pos_ >= text_.size(); }
    bool StartsWith(std::string_view prefix) const { return text_.substr(pos_, prefix.size()) == prefix; }
    // Text that may hold newlines is crossed through here, because this loop keeps line_ in step
    // with pos_. It stops at the end of the text, so the substr in StartsWith cannot throw.
    void Advance(std::size_t count) {
        for (std::size_t i = 0; i < count && pos_ < text_.size(); ++i)
            if (text_[pos_++] == '\n')
                ++line_;
    }
    void SkipSpaces() {
        while (!AtEnd() && IsSpace(text_[pos_]))
            Advance(1);
    }
    // Moves past the next `terminator`; fails with `what` when there is none.
    void SkipPast(std::string_view terminator, const char* what) {
        std::size_t end = text_.find(terminator, pos_);
        // Fails before moving, so the reported line is the one where the comment or instruction
        // starts, not the last of the text.
        if (end == std::string_view::npos)
            Fail(String("unclosed ") + what);
        Advance(end + terminator.size() - pos_);
    }

    // Counts text runs as well as elements, over the whole tree; exactly kMaxMarkupNodes are
    // accepted. The reference holds until `siblings` grows again.
    MarkupNode& NewNode(std::vector<MarkupNode>& siblings) {
        if (++node_count_ > kMaxMarkupNodes)
            Fail("more than " + std::to_string(kMaxMarkupNodes) + " elements");
        MarkupNode& node = siblings.emplace_back();
        node.line = line_;
        return node;
    }

    // Content until the closing tag of `open` (or the end of the text at top level).
    void ReadContent(std::vector<MarkupNode>& children, const MarkupNode* open, int depth) {
        String text;
        int text_line = line_;
        // Text of white space alone is kept too: between inline elements it is the space that
        // separates them. Layout drops it where it stands alone.
        auto flush_text = [&] {
            if (!text.empty()) {
                MarkupNode& node = NewNode(children);
                node.is_text = true;
                node.text = std::move(text);
                // Replaces the line NewNode stored, which is where the run ended, with the one
                // where it began.
                node.line = text_line;
            }
            text.clear();
        };
        while (!AtEnd()) {
            char c = text_[pos_];
            if (c == '&') {
                if (text.empty())
                    text_line = line_;
                text += ReadEntity();
                continue;
            }
            if (c != '<') {
                if (text.empty())
                    text_line = line_;
                text.push_back(c);
                Advance(1);
                continue;
            }
            // Comment and CDATA openers also begin like a declaration, so they must be tested
            // before it. None of these branches flushes the text: an a, a comment and a b give the
            // single run ab.
            if (StartsWith("<!--")) {
                SkipPast("-->", "comment");
            } else if (StartsWith("<![CDATA[")) {
                Advance(9);
                std::size_t end = text_.find("]]>", pos_);
                if (end == std::string_view::npos)
                    Fail("unclosed CDATA section");
                if (text.empty())
                    text_line = line_;
                text.append(text_.substr(pos_, end - pos_));
                Advance(end + 3 - pos_);
            } else if (StartsWith("<?")) {
                SkipPast("?>", "processing instruction");
            } else if (StartsWith("<!")) {
                SkipPast(">", "declaration");
            } else if (StartsWith("</")) {
                flush_text();
                Advance(2);
                String name = ReadName("closing tag");
                SkipSpaces();
                if (AtEnd() || text_[pos_] != '>')
                    Fail("malformed closing tag </" + name + ">");
                Advance(1);
                if (!open)
                    Fail("closing tag </" + name + "> without an opening tag");
                if (name != open->tag)
                    Fail("closing tag </" + name + "> does not match <" + open->tag + "> of line " +
                         std::to_string(open->line));
                return;
            } else {
                flush_text();
                ReadElement(children, depth);
            }
        }
        flush_text();
        // Only the top-level call, where `open` is null, may end by running out of text.
        if (open)
            Fail("unclosed tag <" + open->tag + "> of line " + std::to_string(open->line));
    }

    void ReadElement(std::vector<MarkupNode>& siblings, int depth) {
        // Top-level elements have depth 0, so a budget of 2 accepts two levels and refuses a
        // third. The check also bounds the recursion, and with it the stack used.
        if (depth >= depth_budget_)
            Fail("elements nested deeper than " + std::to_string(kMaxMarkupDepth));
        Advance(1);
        MarkupNode& node = NewNode(siblings);
        node.tag = ToLowerAscii(ReadName("tag"));
        bool self_closed = false;
        // Looked up by hash: an element may carry tens of thousands of attributes.
        std::unordered_set<String> names;
        while (true) {
            SkipSpaces();
            if (AtEnd())
                Fail("unclosed tag <" + node.tag + ">");
            if (text_[pos_] == '>') {
                Advance(1);
                break;
            }
            if (StartsWith("/>")) {
                Advance(2);
                self_closed = true;
                break;
            }
            // A '/' without a '>' after it gets here too and fails, as it is no name character.
            // Lowering the case first makes ID and id duplicates.
            String name = ToLowerAscii(ReadName("attribute"));
            SkipSpaces();
            String value;
            if (!AtEnd() && text_[pos_] == '=') {
                Advance(1);
                SkipSpaces();
                value = ReadAttributeValue();
            }
            if (!names.insert(name).second)
                Fail("attribute '" + name + "' given twice in <" + node.tag + ">");
            node.attributes.emplace_back(std::move(name), std::move(value));
        }
        if (self_closed || IsVoidTag(node.tag))
            return;
        if (node.tag == "style") {
            // Sheet text is not markup: read it as it stands up to the closing tag.
            std::size_t end = text_.find("</style", pos_);
            if (end == std::string_view::npos)
                Fail("unclosed tag <style> of line " + std::to_string(node.line));
            node.text = String(text_.substr(pos_, end - pos_));
            // First over the sheet, counting its newlines, then over the 7 characters that open
            // the closing tag. A longer name such as styles is refused, as no '>' follows.
            Advance(end - pos_);
            Advance(7);
            SkipSpaces();
            if (AtEnd() || text_[pos_] != '>')
                Fail("malformed closing tag </style>");
            Advance(1);
            return;
        }
        // `node` may move as siblings grow, but its children are filled before any sibling is added.
        ReadContent(node.children, &node, depth + 1);
    }

    String ReadName(const char* what) {
        std::size_t start = pos_;
        // Name characters include no newline, so pos_ can move without Advance.
        while (!AtEnd() && IsMarkupNameChar(text_[pos_]))
            ++pos_;
        if (pos_ == start)
            Fail(String("expected a ") + what + " name");
        return String(text_.substr(start, pos_ - start));
    }

    // Starts on the opening quote and ends after the closing one. The other kind of quote is plain
    // text inside; a '<' has to be written as an entity.
    String ReadAttributeValue() {
        if (AtEnd() || (text_[pos_] != '"' && text_[pos_] != '\''))
            Fail("attribute value without quotes");
        char quote = text_[pos_];
        Advance(1);
        String value;
        while (true) {
            if (AtEnd())
                Fail("unclosed attribute value");
            char c = text_[pos_];
            if (c == quote) {
                Advance(1);
                return value;
            }
            if (c == '&') {
                value += ReadEntity();
            } else if (c == '<') {
                Fail("'<' inside an attribute value");
            } else {
                value.push_back(c);
                Advance(1);
            }
        }
    }

    // Starts on the '&'. With "&amp;" at 0, `end` is 4, the name is the 3 characters from 1, and
    // the cursor moves 5. Callers append the result without scanning it again, so an escaped '<'
    // never opens a tag.
    String ReadEntity() {
        std::size_t end = text_.find(';', pos_);
        // Entity names are short; a ';' far away means this '&' starts none.
        if (end == std::string_view::npos || end - pos_ > 12)
            Fail("bad entity: '&' must start &name; or &#number;");
        std::string_view name = text_.substr(pos_ + 1, end - pos_ - 1);
        String out;
        if (!name.empty() && name[0] == '#') {
            bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
            std::string_view digits = name.substr(hex ? 2 : 1);
            std::uint32_t code_point = 0;
            auto [ptr, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), code_point, hex ? 16 : 10);
            // from_chars stops at the first character that is no digit, so comparing ptr with the
            // end refuses "&#65z;"; `error` catches values past 32 bits. "&#65;" and "&#x41;" both
            // give A.
            if (digits.empty() || error != std::errc() || ptr != digits.data() + digits.size() || code_point == 0 ||
                !AppendUtf8(out, code_point))
                Fail("bad entity &" + String(name) + ";");
        } else {
            static const std::pair<std::string_view, std::string_view> named[] = {
                {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
            bool found = false;
            for (const auto& [entity, replacement] : named)
                if (name == entity) {
                    out = replacement;
                    found = true;
                }
            if (!found)
                Fail("unknown entity &" + String(name) + ";");
        }
        Advance(end + 1 - pos_);
        return out;
    }

    std::string_view text_;
    int depth_budget_;
    std::size_t pos_ = 0;
    int line_ = 1;
    int node_count_ = 0;
};

} // namespace

std::optional<std::vector<MarkupNode>> ParseMarkup(std::string_view text, const String& url, int depth_budget) {
    // The size test comes first because it is cheap and bounds the UTF-8 scan after it.
    if (text.size() > kMaxMarkupBytes) {
        Log::Message(Log::LT_ERROR, "%s:1: larger than %zu bytes", url.c_str(), kMaxMarkupBytes);
        return std::nullopt;
    }
    if (!IsValidUtf8(text)) {
        Log::Message(Log::LT_ERROR, "%s:1: not valid UTF-8", url.c_str());
        return std::nullopt;
    }
    try {
        return MarkupReader(text, depth_budget).Read();
    } catch (const MarkupError& error) {
        Log::Message(Log::LT_ERROR, "%s:%d: %s", url.c_str(), error.line, error.reason.c_str());
        return std::nullopt;
    }
}

} // namespace Rml::Detail
