#pragma once

// Documents and fonts shared by the toolkit's tests and benchmarks and by the tests of render
// interfaces built on it: a settings page, the prompt overlay and a text sample, each with a
// golden image of what it draws.

#include "ui_toolkit/core.h"

#include <filesystem>

namespace ui_toolkit_testing {

// The program's assets folder in this build, where the font files are put.
std::filesystem::path AssetsFolder();
// Where the goldens of the fixtures are kept in the source tree.
std::filesystem::path GoldenFolder();

// The font table of the program, loaded in its order (the emoji face as the fallback); returns
// how many faces loaded.
int LoadProgramFonts(const std::filesystem::path& assets = AssetsFolder());

// About 600 elements: a tab bar, 30 option rows of a label and buttons, and a scrolling list of
// 50 entries.
Rml::String SettingsPageMarkup();
// The modal prompt as the UI builds it (a veil, a centred panel at most 700 dp wide with a
// header, a body and two buttons), asking whether to quit.
Rml::String PromptMarkup();
// Text in every face of the font table, with wrapping, alignment, spacing, case transforms and
// a character only the fallback face has.
Rml::String TextSampleMarkup();

// Tolerance, per channel, of the fixtures' goldens: the rasteriser is exact, and this leaves room
// for a FreeType build that rounds a coverage value differently.
inline constexpr int kGoldenTolerance = 2;

} // namespace ui_toolkit_testing
