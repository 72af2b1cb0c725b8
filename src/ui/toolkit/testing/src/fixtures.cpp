/*
 * Supplies fixed inputs for rendering tests: folder paths, a font loader and three documents built
 * as markup strings. The documents use no random or outside data, so each call returns the same
 * text and an image made from it can be compared with a stored one. Any edit to the markup, even
 * to a colour or a modulus in a loop, changes what is drawn and so calls for new golden images.
 * The fonts have to be loaded before the documents are laid out, since text is measured with them.
 */
#include "ui_toolkit/testing/fixtures.h"

#include "test_support/build_path.h"

#include <array>
#include <string>

namespace ui_toolkit_testing {

// The folder is a macro that must be defined when this file is compiled; build_path turns it into
// the path used at run time.
std::filesystem::path AssetsFolder() {
    return test_support::build_path(UI_TOOLKIT_ASSETS_FOLDER);
}

std::filesystem::path GoldenFolder() {
    return test_support::build_path(UI_TOOLKIT_GOLDEN_FOLDER);
}

// A face that fails to load does not stop the rest. The result is the only sign of it: 9 means the
// whole table loaded, 8 that one file failed, without saying which.
int LoadProgramFonts(const std::filesystem::path& assets) {
    // File names are relative to the assets folder. The flag marks a fallback face, and one entry
    // sets it.
    static const std::array<std::pair<const char*, bool>, 9> table{{
        {"LatoLatin-Regular.ttf", false},
        {"ChiaroNormal.otf", false},
        {"ChiaroBold.otf", false},
        {"LatoLatin-Italic.ttf", false},
        {"LatoLatin-Bold.ttf", false},
        {"LatoLatin-BoldItalic.ttf", false},
        {"LuckiestGuy-Regular.ttf", false},
        {"NotoEmoji-Regular.ttf", true},
        {"promptfont/promptfont.ttf", false},
    }};
    int loaded = 0;
    for (const auto& [file, fallback] : table)
        loaded += Rml::LoadFontFace((assets / file).string(), fallback) ? 1 : 0;
    return loaded;
}

// From body down this makes 390 tagged elements: 5 containers, 5 tabs, 30 rows of 6 and 50 entries
// of 4. Their 225 runs of text bring it to 615.
Rml::String SettingsPageMarkup() {
    // The options and the list grow 2 to 1 from a zero basis, so the options take roughly two
    // thirds of the width. The options scroll only when they overflow, while the list is set to
    // scroll regardless. The string ends inside the open tabs element, which the code below fills
    // and closes.
    std::string rml = R"(<rml><head><style>
body { width: 100%; height: 100%; display: flex; flex-direction: column; box-sizing: border-box;
       padding: 32dp; background-color: #08070dff; color: #f2f2f2; font-size: 20dp; }
.tabs { display: flex; flex-direction: row; column-gap: 8dp; border-bottom: 1.1dp #ffffff33; }
.tab { display: block; padding: 12dp 24dp; font-size: 24dp; font-weight: bold; color: #cccccc;
       border-top-left-radius: 8dp; border-top-right-radius: 8dp; }
.tab.selected { background-color: #b97df233; color: #f2f2f2; }
.content { display: flex; flex-direction: row; flex: 1 1 0; column-gap: 24dp; margin-top: 16dp; }
.options { display: flex; flex-direction: column; flex: 2 1 0; overflow-y: auto; }
.row { display: flex; flex-direction: row; align-items: center; justify-content: space-between;
       padding: 4dp 8dp; border-bottom: 1dp #ffffff19; }
.label { display: block; flex: 1 1 auto; }
.buttons { display: flex; flex-direction: row; column-gap: 8dp; }
button { display: block; padding: 6dp 12dp; border: 1.1dp #b97df2cc; background-color: #b97df20c;
         border-radius: 8dp; font-size: 16dp; letter-spacing: 1dp; }
button.on { background-color: #b97df24c; border-color: #b97df2; }
.list { display: block; flex: 1 1 0; overflow-y: scroll; border: 1.1dp #ffffff33; border-radius: 12dp; padding: 8dp; }
.entry { display: flex; flex-direction: row; align-items: center; column-gap: 8dp; padding: 6dp; }
.dot { display: block; width: 12dp; height: 12dp; border-radius: 6dp; background-color: #45d043; }
.dot.off { background-color: #f86039; }
.note { font-size: 14dp; color: #b97df2; }
</style></head><body>
<div class="tabs">)";
    static const char* const tabs[] = {"General", "Controls", "Graphics", "Sound", "Mods"};
    // The bound must match the tabs array. Index 2, Graphics, is the selected one.
    for (int i = 0; i < 5; ++i)
        rml += std::string("<div class=\"tab") + (i == 2 ? " selected" : "") + "\">" + tabs[i] + "</div>";
    rml += "</div><div class=\"content\"><div class=\"options\">";
    static const char* const choices[] = {"Off", "Low", "High"};
    for (int row = 0; row < 30; ++row) {
        rml += "<div class=\"row\"><div class=\"label\">Option number " + std::to_string(row + 1) +
               "</div><div class=\"buttons\">";
        // One button in each row is on, moving along by a step per row: row 0 has Off, row 1 Low,
        // row 2 High, and row 3 starts again with Off.
        for (int b = 0; b < 3; ++b)
            rml += std::string("<button") + (b == row % 3 ? " class=\"on\"" : "") + ">" + choices[b] + "</button>";
        rml += "</div></div>";
    }
    // Closes the options and opens the list beside them, as the second child of the content row.
    rml += "</div><div class=\"list\">";
    // Every fourth dot is off, starting with the first, which makes 13 of 50. Entry index 48 reads
    // "Mod entry 49", has an off dot (48 % 4 = 0) and shows v1.6 (48 % 7 = 6).
    for (int entry = 0; entry < 50; ++entry)
        rml += std::string("<div class=\"entry\"><div class=\"dot") + (entry % 4 == 0 ? " off" : "") +
               "\"/><span>Mod entry " + std::to_string(entry + 1) + "</span><span class=\"note\">v1." +
               std::to_string(entry % 7) + "</span></div>";
    // Closes, in order, the list, the content, the body and the document; an element added above
    // must be closed before this point.
    rml += "</div></div></body></rml>";
    return rml;
}

// The prompt as the UI builds it from elements (each element block, border-box) with the quit
// question's texts and colours.
Rml::String PromptMarkup() {
    // The veil and the centre box both have all four edges at 0dp, so they cover the same area,
    // and the centre box draws on top because it comes later. The body sets no background, so
    // whatever was drawn before shows through the veil. Alpha in rgba() runs to 255 here: 25 is
    // about 10% and 229 about 90%. A button is 76.2dp high: a 28dp line, 23dp of padding twice and
    // a 1.1dp border twice.
    return R"(<rml><head><style>
div, button { display: block; box-sizing: border-box; }
body { width: 100%; height: 100%; display: flex; color: #f2f2f2; }
.label3 { font-size: 36dp; letter-spacing: 2.52dp; line-height: 36dp; font-weight: 700; font-style: normal; }
.label1 { font-size: 20dp; letter-spacing: 0dp; line-height: 20dp; font-weight: 400; font-style: normal; }
button { padding: 23dp; border-width: 1.1dp; border-radius: 12dp; font-size: 28dp; letter-spacing: 3.08dp;
         line-height: 28dp; font-style: normal; font-weight: 700; color: #cccccc; tab-index: auto;
         min-width: 185dp; margin: 0dp 12dp; text-align: center; }
</style></head><body>
<div id="layer" style="display: flex; flex-direction: column; background-color: #00000000;">
 <div id="veil" style="background-color: rgba(190, 184, 219, 25); position: absolute; top: 0dp; right: 0dp; bottom: 0dp; left: 0dp;"/>
 <div id="centre" style="display: flex; position: absolute; top: 0dp; right: 0dp; bottom: 0dp; left: 0dp; align-items: center; justify-content: center;">
  <div id="panel" style="display: flex; position: relative; flex: 1 1 100%; flex-direction: column; width: 100%; max-width: 700dp; height: auto; margin: auto; border-width: 1.1dp; border-radius: 16dp; border-color: rgba(255, 255, 255, 51); background-color: rgba(8, 7, 13, 229);">
   <div id="header" class="label3" style="margin: 24dp;">Are you sure you want to quit?</div>
   <div id="body" class="label1" style="margin: 24dp; margin-top: 0dp;">Any progress since your last save will be lost.</div>
   <div id="buttons" style="display: flex; flex-direction: row; justify-content: center; padding: 24dp 12dp; border-top-width: 1.1dp; border-top-color: rgba(255, 255, 255, 25);">
    <button id="confirm" style="border-color: rgba(248, 96, 57, 204); background-color: rgba(248, 96, 57, 12);">Quit</button>
    <button id="cancel" style="border-color: rgba(242, 242, 242, 204); background-color: rgba(242, 242, 242, 12);">Cancel</button>
   </div>
  </div>
 </div>
</div>
</body></rml>)";
}

// Sizes are in px rather than dp, so the wrapping points do not move with the display's density.
// The narrow paragraph is 336px wide outside: 320 of content, 6 of padding and 2 of border on each
// side. The clip paragraph may not wrap in its 240px, so it tests clipping where the narrow one
// tests wrapping.
Rml::String TextSampleMarkup() {
    return R"(<rml><head><style>
body { width: 100%; height: 100%; box-sizing: border-box; padding: 16px; background-color: #202028; color: #f2f2f2;
       font-size: 20px; }
p { display: block; margin-bottom: 10px; }
.narrow { width: 320px; border: 2px #45d043; padding: 6px; }
.chiaro { font-family: "Comic Neue"; font-size: 26px; }
.bold { font-weight: bold; }
.italic { font-style: italic; }
.lucky { font-family: "Tomson Talks"; font-size: 30px; letter-spacing: 2px; color: #e9cd35; }
.glyphs { font-family: promptfont; font-size: 32px; }
.centre { text-align: center; }
.right { text-align: right; }
.upper { text-transform: uppercase; }
.capital { text-transform: capitalize; }
.clip { width: 240px; white-space: nowrap; overflow: hidden; background-color: #ffffff19; }
span.mark { color: #17d6e8; background-color: #17d6e833; padding: 0px 4px; border-radius: 4px; }
</style></head><body>
<p class="narrow">The quick brown fox jumps over the lazy dog, and <span class="mark">wraps</span> at spaces
within a box of 320 pixels.<br/>A line break, then AVAWAY To kerned pairs.</p>
<p class="chiaro">Chiaro regular, <span class="bold">Chiaro bold</span> and a snowman &#x2603; from the fallback.</p>
<p><span class="italic">Lato italic, </span><span class="bold italic">bold italic</span>, <span class="upper">upper case</span>, <span class="capital">capitalised words here</span>.</p>
<p class="lucky">Luckiest guy with spacing</p>
<p class="glyphs">&#xFF21;&#xFF22;&#x242E;&#x242F;&#x21A7;&#x21A6;&#x2424;&#x21CE; L&#x2429;</p>
<p class="centre">Centred text</p>
<p class="right">Right-aligned text</p>
<p class="clip">A line that does not wrap and is clipped at the edge of its box</p>
</body></rml>)";
}

} // namespace ui_toolkit_testing
