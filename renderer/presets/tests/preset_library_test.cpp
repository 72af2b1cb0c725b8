// Library files: the written form, the sequence forms of "presets", and files that must fail a
// load without touching the library.

#include "vaelo/preset_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "preset_test_files.h"
#include "vaelo/preset_lights.h"
#include "vaelo/preset_scene.h"

namespace Vaelo {
namespace {

using testing::PresetTestFolder;
using testing::readFileText;
using testing::writeFileText;

// Returns the names in the map's own iteration order without sorting them, so comparing the result
// with an expected list checks the order as well as the names.
std::vector<std::string> names(const PresetLibrary<PresetScene>& library) {
    std::vector<std::string> result;
    for (const auto& [name, preset] : library.presetMap) {
        result.push_back(name);
    }
    return result;
}

// The empty library is written as a bare null, so load has to accept that root although other
// roots that are not objects are refused. A missing, null or empty "presets" counts as no presets,
// not as an error.
TEST(PresetLibraryFile, AnEmptyLibraryIsSavedAsNullAndEveryEmptyFormLoadsEmpty) {
    PresetTestFolder folder;
    PresetLibrary<PresetScene> library;
    ASSERT_TRUE(library.save(folder / "empty.json"));
    EXPECT_EQ(readFileText(folder / "empty.json"), "null\n");

    for (const char* text : {"null\n", "{}", "{\"presets\": null}", "{\"presets\": []}", "{\"other\": 1}"}) {
        SCOPED_TRACE(text);
        // Without this entry the library would already be empty, and the check below would pass
        // even if load did nothing. It shows that a load replaces the contents instead of merging
        // into them.
        library.presetMap["kept until the load"] = PresetScene();
        writeFileText(folder / "library.json", text);
        EXPECT_TRUE(library.load(folder / "library.json"));
        EXPECT_TRUE(library.presetMap.empty());
    }
}

// Pins the indentation, the key order, the number format and the final newline at once. Keys come
// out sorted, not in member order, and floats are widened to double before printing: 0.3f appears
// as 0.30000001192092896, while 2.5f is exact and stays 2.5.
TEST(PresetLibraryFile, SavedFileMatchesTheGoldenTextByteForByte) {
    PresetTestFolder folder;
    PresetLibrary<PresetLights> library;
    // The preset's own "enabled" is left untouched here, and the golden text has it as true, so
    // the test also fixes the value that a new preset starts with.
    PresetLights& preset = library.presetMap["lamp"];
    PresetLights::Light& light = preset.lights["key"];
    light.enabled = true;
    // The values are positional, in the order the members are declared: 500 ends up as
    // "attenuationRadius" and 15 as "pointRadius". Reordering the members would move values to
    // other keys. The last value has all 32 bits set and must print as 4294967295, not as -1.
    light.description = {{1.0f, 2.5f, -3.0f},
                         {0.0f, -1.0f, 0.0f},
                         {0.3f, 1.0f, 0.5f},
                         500.0f,
                         15.0f,
                         1.0f,
                         1.0f,
                         {0.5f, 0.5f, 0.5f},
                         5.0f,
                         1.0f,
                         0.0f,
                         0xFFFFFFFFu};
    // This preset gets no lights, so the golden text also shows that an empty collection is
    // written as [] and is neither null nor left out.
    library.presetMap["off"].enabled = false;
    ASSERT_TRUE(library.save(folder / "lights.json"));
    EXPECT_EQ(readFileText(folder / "lights.json"), R"({
    "presets": [
        {
            "enabled": true,
            "lights": [
                {
                    "description": {
                        "attenuationExponent": 1.0,
                        "attenuationRadius": 500.0,
                        "diffuseColor": [
                            0.30000001192092896,
                            1.0,
                            0.5
                        ],
                        "direction": [
                            0.0,
                            -1.0,
                            0.0
                        ],
                        "flickerIntensity": 0.0,
                        "groupBits": 4294967295,
                        "pointRadius": 15.0,
                        "position": [
                            1.0,
                            2.5,
                            -3.0
                        ],
                        "shadowOffset": 5.0,
                        "specularColor": [
                            0.5,
                            0.5,
                            0.5
                        ],
                        "spotFalloffCosine": 1.0,
                        "spotMaxCosine": 1.0
                    },
                    "enabled": true,
                    "name": "key"
                }
            ],
            "name": "lamp"
        },
        {
            "enabled": false,
            "lights": [],
            "name": "off"
        }
    ]
}
)");
}

TEST(PresetLibraryFile, PresetsAreReadAsASequenceWithTheLaterOfTwoNamesWinning) {
    struct Case {
        const char* text;
        std::vector<std::string> names;
        // Looked up with at("b"), which throws if the name is absent, so a case needs an entry
        // called "b". The last case gives it no exposure and expects the missing-key value 0.
        float exposureOfB;
    };
    // In the object case "y" stands first in the text, but the parsed object iterates by sorted
    // key: "x" is read first with 3, then "y" replaces it with 4. In the first case the unnamed
    // entry holds a string as its exposure, which would be an error if it were read.
    const Case cases[] = {
        // An array in order: the later "b" wins; the empty name is skipped unread.
        {R"({"presets": [{"name": "b", "tonemapExposure": 1}, {"name": "", "tonemapExposure": "bad"},
                         {"name": "a"}, {"name": "b", "tonemapExposure": 2}]})",
         {"a", "b"},
         2.0f},
        // An object gives its member values in key order.
        {R"({"presets": {"y": {"name": "b", "tonemapExposure": 4}, "x": {"name": "b", "tonemapExposure": 3}}})",
         {"b"},
         4.0f},
        // Text after the value is not examined.
        {R"({"presets": [{"name": "b", "tonemapExposure": 6}]} trailing)", {"b"}, 6.0f},
        // Names are ordered byte-wise, a prefix first.
        {R"({"presets": [{"name": "ba"}, {"name": "b"}, {"name": "B"}]})", {"B", "b", "ba"}, 0.0f},
    };
    PresetTestFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        writeFileText(folder / "library.json", c.text);
        // A new library for each case keeps the entries of one case from satisfying the checks of
        // the next.
        PresetLibrary<PresetScene> library;
        ASSERT_TRUE(library.load(folder / "library.json"));
        EXPECT_EQ(names(library), c.names);
        EXPECT_EQ(library.presetMap.at("b").tonemapExposure, c.exposureOfB);
    }
}

// Load has to be all or nothing. The "entry 5" case has a valid entry 0 before the bad entry 1, so
// entries that were read before the failure must not reach the library either.
TEST(PresetLibraryFile, HostileFilesFailWithOneLineAndLeaveTheLibraryAsItWas) {
    struct Case {
        const char* name;
        std::string text;
        // A fragment searched for anywhere in the message, so the wording around it may change
        // without breaking the case.
        const char* reason;
    };
    std::string tooLarge = "{\"presets\": []}";
    // The padding is spaces, which JSON allows after a value, so the text stays well formed and
    // its size alone must make the load fail: 17 MiB against the limit of 16 MiB.
    tooLarge.resize(17 * 1024 * 1024, ' ');
    // The brackets balance, so this is valid JSON as well and has to be refused for its depth,
    // 10,000 arrays against a limit of 64 levels.
    const std::string deep =
        "{\"presets\": [{\"name\": \"a\", \"lights\": " + std::string(10000, '[') + std::string(10000, ']') + "}]}";
    // The cases go from text that does not parse, through wrong roots and entries, to wrong values
    // inside a light. Entry numbers in the reasons count from 0. 1e39 is a valid double but lies
    // above the largest float, about 3.4e38, hence the range error for "pointRadius".
    const Case cases[] = {
        {"truncated", R"({"presets": [{"name": "a", "lights": [)", "parse_error"},
        {"not JSON", "presets", "parse_error"},
        {"empty", "", "parse_error"},
        {"comment", "// lights\n{\"presets\": []}", "parse_error"},
        {"root array", R"([{"name": "a", "lights": []}])", "the root is not an object"},
        {"root number", "5", "the root is not an object"},
        {"entry 5", R"({"presets": [{"name": "a", "lights": []}, 5]})", "entry 1: not an object"},
        // A single value is one entry.
        {"presets 5", R"({"presets": 5})", "entry 0: not an object"},
        {"no name", R"({"presets": [{"lights": []}]})", "entry 0: no \"name\""},
        {"name 7", R"({"presets": [{"name": 7, "lights": []}]})", "entry 0: \"name\" is not a string"},
        {"enabled 1", R"({"presets": [{"name": "a", "enabled": 1, "lights": []}]})", "\"enabled\" is not a boolean"},
        {"groupBits 1e30",
         R"({"presets": [{"name": "a", "lights": [{"name": "l", "description": {"groupBits": 1e30}}]}]})",
         "\"groupBits\" is out of range for an integer"},
        {"pointRadius 1e39",
         R"({"presets": [{"name": "a", "lights": [{"name": "l", "description": {"pointRadius": 1e39}}]}]})",
         "\"pointRadius\" is out of range for an f32"},
        {"position [1]", R"({"presets": [{"name": "a", "lights": [{"name": "l", "description": {"position": [1]}}]}]})",
         "\"position\" is not an array of at least 3 numbers"},
        {"position string",
         R"({"presets": [{"name": "a", "lights": [{"name": "l", "description": {"position": "up"}}]}]})",
         "\"position\" is not an array"},
        {"description 3", R"({"presets": [{"name": "a", "lights": [{"name": "l", "description": 3}]}]})",
         "is not an object"},
        {"light 3", R"({"presets": [{"name": "a", "lights": [3]}]})", "is not an object"},
        {"17 MiB", tooLarge, "larger than 16 MiB"},
        {"10,000 levels", deep, "nests deeper than 64 levels"},
    };
    PresetTestFolder folder;
    const std::filesystem::path path = folder / "hostile.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileText(path, c.text);
        PresetLibrary<PresetLights> library;
        // A recognisable entry with a non-default light flag, checked after the failed load to
        // detect a library that was cleared, replaced or added to.
        library.presetMap["kept"].lights["l"].enabled = true;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(library.load(path));
        const std::string output = ::testing::internal::GetCapturedStderr();
        // With a start position of 0, rfind can match only at the very beginning, so this is a
        // prefix test.
        EXPECT_EQ(output.rfind("Unable to load file at " + path.string() + ": ", 0), 0u) << output;
        EXPECT_NE(output.find(c.reason), std::string::npos) << output;
        // Exactly one newline means that the whole report, including any parser text in it, fits
        // on one line.
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        ASSERT_EQ(library.presetMap.size(), 1u);
        EXPECT_TRUE(library.presetMap.at("kept").lights.at("l").enabled);
    }
}

TEST(PresetLibraryFile, AFileThatCannotBeOpenedIsReportedAndChangesNothing) {
    PresetTestFolder folder;
    PresetLibrary<PresetScene> library;
    library.presetMap["kept"] = PresetScene();
    ::testing::internal::CaptureStderr();
    // Nothing has created this file in the test's folder. The message differs from the "Unable to
    // load" one above, so a file that cannot be opened can be told from one with bad contents.
    EXPECT_FALSE(library.load(folder / "missing.json"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Unable to open file at " + (folder / "missing.json").string() + ".\n");
    EXPECT_EQ(library.presetMap.size(), 1u);
}

// Three saves fail for different reasons. The two aimed at the existing file must leave its bytes
// unchanged, and load plays no part: the file is compared as text.
TEST(PresetLibraryFile, FailedSavesReportTheirLineAndLeaveTheOldFileWhole) {
    PresetTestFolder folder;
    PresetLibrary<PresetScene> library;
    library.presetMap["first"] = PresetScene();
    const std::filesystem::path path = folder / "scene.json";
    ASSERT_TRUE(library.save(path));
    // Taken after a save that worked, this is the text that the later failures are measured
    // against.
    const std::string old = readFileText(path);

    // The staging file cannot be made in a folder that does not exist.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(library.save(folder / "missing" / "scene.json"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Unable to save file to " + (folder / "missing" / "scene.json").string() + ".\n");

    // The commit cannot keep the previous file as ".bak": a folder stands in its way.
    std::filesystem::create_directories(folder / "scene.json.bak" / "occupied");
    // Makes the new contents differ from the old file. Otherwise a save that wrongly replaced the
    // file would leave the same text and go unnoticed.
    library.presetMap["second"] = PresetScene();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(library.save(path));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error when saving file to " + path.string() + ".\n");
    EXPECT_EQ(readFileText(path), old);

    // A name that is not UTF-8 cannot be written as JSON.
    std::filesystem::remove_all(folder / "scene.json.bak");
    // The byte 0xFF cannot occur in UTF-8. The folder that blocked the commit has just been
    // removed, so this save can no longer fail for that reason, yet it must report the same line.
    library.presetMap["\xff"] = PresetScene();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(library.save(path));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error when saving file to " + path.string() + ".\n");
    EXPECT_EQ(readFileText(path), old);
}

} // namespace
} // namespace Vaelo
