#pragma once

// A parsed style sheet: rules of selectors and declarations, shared by the documents that use it.

#include <memory>

namespace Rml {

class StyleSheet;

class StyleSheetContainer {
public:
    explicit StyleSheetContainer(std::unique_ptr<StyleSheet> sheet);
    ~StyleSheetContainer();
    const StyleSheet& GetStyleSheet() const { return *sheet_; }

private:
    std::unique_ptr<StyleSheet> sheet_;
};

} // namespace Rml
