#include "style_sheet_internal.h"

#include "string_utilities.h"
#include "ui_toolkit/style_sheet_specification.h"
#include "ui_toolkit/system_interface.h"

#include <algorithm>

namespace Rml::Detail {
namespace {

// Reads a sheet in one pass: every search is bounded by the rule or declaration it belongs to,
// and lines are looked up in an index of the line ends, so the time grows with the sheet alone.
class SheetReader {
public:
    SheetReader(StyleSheet& sheet, std::string_view text, const String& url) : sheet_(sheet), url_(url) {
        // Comments keep their line feeds when they are blanked, so one index serves both texts.
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n')
                line_ends_.push_back(i);
        text_ = WithoutComments(text);
        next_order_ = sheet.rules.empty() ? 0 : sheet.rules.back().order + 1;
    }

    void Read() {
        while (true) {
            SkipSpaces();
            if (pos_ >= text_.size())
                return;
            std::size_t start = pos_;
            if (text_[pos_] == '@') {
                SkipAtRule(start);
                continue;
            }
            // A '}' anywhere before the rule's '{' means the selector ran into a stray close.
            std::size_t open = FindAtDepthZero("{", start, text_.size(), '}');
            if (open == String::npos || text_[open] == '}') {
                Report(start, "expected '{' after the selector");
                pos_ = open == String::npos ? text_.size() : open + 1;
                continue;
            }
            std::size_t close = MatchingBrace(open);
            if (close == String::npos) {
                Report(start, "unclosed '{'");
                return;
            }
            ReadRule(start, open, close);
            pos_ = close + 1;
        }
    }

private:
    // Comments become spaces (line feeds kept, so lines still count right).
    String WithoutComments(std::string_view text) {
        String out(text);
        std::size_t pos = 0;
        while ((pos = out.find("/*", pos)) != String::npos) {
            std::size_t end = out.find("*/", pos + 2);
            if (end == String::npos) {
                Report(pos, "unclosed comment", &out);
                out.resize(pos);
                break;
            }
            for (std::size_t i = pos; i < end + 2; ++i)
                if (out[i] != '\n')
                    out[i] = ' ';
            pos = end + 2;
        }
        return out;
    }

    void SkipSpaces() {
        while (pos_ < text_.size() && IsSpace(text_[pos_]))
            ++pos_;
    }

    // The first of `chars` at bracket depth zero and outside quotes in [from, to), or the first
    // `anywhere` (quoted or not) when one comes before it.
    std::size_t FindAtDepthZero(std::string_view chars, std::size_t from, std::size_t to, char anywhere = 0) const {
        int depth = 0;
        char quote = 0;
        for (std::size_t i = from; i < to; ++i) {
            char ch = text_[i];
            if (anywhere != 0 && ch == anywhere) {
                return i;
            } else if (quote) {
                if (ch == quote)
                    quote = 0;
            } else if (ch == '"' || ch == '\'') {
                quote = ch;
            } else if (depth == 0 && chars.find(ch) != std::string_view::npos) {
                return i;
            } else if (ch == '(' || ch == '[') {
                ++depth;
            } else if ((ch == ')' || ch == ']') && depth > 0) {
                --depth;
            }
        }
        return String::npos;
    }

    std::size_t MatchingBrace(std::size_t open) const {
        int depth = 0;
        for (std::size_t i = open; i < text_.size(); ++i) {
            if (text_[i] == '{')
                ++depth;
            else if (text_[i] == '}' && --depth == 0)
                return i;
        }
        return String::npos;
    }

    // An at-rule ends at its first ';' or with the block its first '{' opens.
    void SkipAtRule(std::size_t start) {
        std::size_t end = FindAtDepthZero(";{", start, text_.size());
        Report(start, "unsupported at-rule skipped");
        if (end != String::npos && text_[end] == '{') {
            std::size_t close = MatchingBrace(end);
            pos_ = close == String::npos ? text_.size() : close + 1;
        } else {
            pos_ = end == String::npos ? text_.size() : end + 1;
        }
    }

    void ReadRule(std::size_t start, std::size_t open, std::size_t close) {
        std::vector<Selector> selectors;
        bool selectors_ok = true;
        std::size_t item_start = start;
        while (item_start <= open) {
            std::size_t comma = FindAtDepthZero(",", item_start, open);
            std::size_t item_end = comma == String::npos ? open : comma;
            std::string_view item = std::string_view(text_).substr(item_start, item_end - item_start);
            std::optional<Selector> selector = ParseSelector(item);
            if (!selector) {
                Report(item_start, "invalid selector '" + String(Trim(item)) + "'; rule skipped");
                selectors_ok = false;
                break;
            }
            selectors.push_back(std::move(*selector));
            item_start = item_end + 1;
        }
        PropertyDictionary properties = ReadDeclarations(open + 1, close);
        if (!selectors_ok || properties.empty())
            return;
        for (Selector& selector : selectors)
            sheet_.rules.push_back(StyleRule{std::move(selector), properties, next_order_});
        ++next_order_;
    }

    PropertyDictionary ReadDeclarations(std::size_t begin, std::size_t end) {
        PropertyDictionary properties;
        std::size_t start = begin;
        while (start < end) {
            std::size_t semicolon = FindAtDepthZero(";", start, end);
            std::size_t stop = semicolon == String::npos ? end : semicolon;
            std::string_view declaration = Trim(std::string_view(text_).substr(start, stop - start));
            if (!declaration.empty()) {
                std::size_t colon = declaration.find(':');
                PropertyDictionary parsed;
                bool ok = colon != std::string_view::npos && StyleSheetSpecification::ParsePropertyDeclaration(
                                                                 parsed, String(Trim(declaration.substr(0, colon))),
                                                                 String(Trim(declaration.substr(colon + 1))));
                if (!ok) {
                    Report(start, "invalid declaration '" + String(declaration) + "' skipped");
                } else {
                    auto source = std::make_shared<PropertySource>(PropertySource{url_, LineOf(start)});
                    for (auto& [id, property] : parsed) {
                        property.source = source;
                        properties[id] = std::move(property);
                    }
                }
            }
            start = stop + 1;
        }
        return properties;
    }

    int LineOf(std::size_t offset, const String* text = nullptr) const {
        const String& t = text ? *text : text_;
        offset = std::min(offset, t.size());
        // Skip the white space a declaration or rule starts with, so the line is its first text.
        while (offset < t.size() && IsSpace(t[offset]))
            ++offset;
        return 1 +
               static_cast<int>(std::lower_bound(line_ends_.begin(), line_ends_.end(), offset) - line_ends_.begin());
    }

    void Report(std::size_t offset, const String& reason, const String* text = nullptr) const {
        Log::Message(Log::LT_WARNING, "%s:%d: %s", url_.c_str(), LineOf(offset, text), reason.c_str());
    }

    StyleSheet& sheet_;
    const String& url_;
    std::vector<std::size_t> line_ends_; // offsets of the line feeds, ascending
    String text_;
    std::size_t pos_ = 0;
    int next_order_ = 0;
};

} // namespace

void ParseStyleSheet(StyleSheet& sheet, std::string_view text, const String& source_url) {
    SheetReader(sheet, text, source_url).Read();
}

const StyleSheet& DefaultStyleSheet() {
    static const StyleSheet sheet = [] {
        StyleSheet s;
        ParseStyleSheet(s,
                        "body, div, p, tabset, tabs, panels, panel, form { display: block; }\n"
                        "img, button, input, tab { display: inline-block; }\n"
                        "span, label, br { display: inline; }\n"
                        // The parts form controls keep inside them: a text field's value keeps
                        // its spaces on one line, around a caret; a range's bar sits on its track.
                        "input { white-space: pre; }\n"
                        "caret { display: inline-block; width: 1px; height: 1em; }\n"
                        "slidertrack { display: block; }\n"
                        "sliderbar { display: block; position: relative; }\n"
                        "caret, slidertrack, sliderbar { focus: none; }\n",
                        "[default]");
        return s;
    }();
    return sheet;
}

} // namespace Rml::Detail
