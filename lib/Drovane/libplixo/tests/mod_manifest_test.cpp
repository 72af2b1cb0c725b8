/*
 * Exercises plixo's mod manifest parser on JSON built in memory, so no manifest is read from disk.
 * Most tests start from one valid manifest, change it, dump it to text and hand the bytes to
 * parse_mod_manifest. They then compare the returned status and the parameter string that goes
 * with a problem, or look into the filled ModManifest. Dependency strings and the cost of a
 * configuration page are also checked through their own functions, and the last test mutates a
 * valid manifest at random. The tests share helper functions but no mutable state, so their order
 * does not matter.
 */
#include "plixo/mod_manifest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using namespace plixo::mods;
using nlohmann::json;
using Status = ModOpenStatus;

// Copies the bytes without a terminator, so an embedded NUL would survive. The braces pick the
// vector's iterator-range constructor, as string iterators do not convert to char.
std::vector<char> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// Holds the required keys and nothing else: each key here has a case below that erases it and
// expects MissingManifestField. A key that becomes required must be added here too, or the cases
// that expect Good will fail.
json minimal_manifest() {
    return {
        {"game_id", "pellona"},
        {"id", "my_mod"},
        {"display_name", "My Mod"},
        {"version", "1.2.3"},
        {"authors", json::array({"Someone"})},
        {"minimum_plixo_version", "1.0.0"},
    };
}

// What one parse produced. The manifest's contents are only worth checking when status is Good;
// the tests read param on success as well, to see that it was left alone.
struct Parsed {
    Status status;
    std::string param;
    ModManifest manifest;
};

// Presets the parameter to "untouched", a word no case expects as a reported problem, so a test
// can tell a parser that wrote nothing from one that wrote an empty string.
Parsed parse_text(const std::string& text) {
    Parsed parsed{Status::Good, "untouched", {}};
    parsed.status = parse_mod_manifest(parsed.manifest, bytes_of(text), parsed.param);
    return parsed;
}

using Change = std::function<void(json&)>;

// Stores a copy of the value but only the pointer of the key, so the key must outlive the returned
// function. The string literals passed here do. An existing key is overwritten and an absent one
// is added.
Change set(const char* key, json value) {
    return [key, value](json& manifest) { manifest[key] = value; };
}
// Keeps only the key's pointer, like set. Erasing a key that the manifest lacks does nothing, so a
// misspelt key would leave the manifest valid and the case would fail on its status.
Change erase(const char* key) {
    return [key](json& manifest) { manifest.erase(key); };
}
// A manifest whose schema holds the one option `option`.
Change option(json option) {
    // The nested braces form a list of key and value pairs, which nlohmann turns into an object.
    // The explicit json::array keeps the options a list whatever the option's own type, even the
    // bare 5 that one case passes.
    return [option](json& manifest) { manifest["config_schema"] = {{"options", json::array({option})}}; };
}
// Keys in extra win over the three defaults, which is how a caller replaces the id "opt". extra
// must be an object, because update throws on other types; hence the default of an empty object
// rather than null.
json option_of(const char* type, json extra = json::object()) {
    json result = {{"id", "opt"}, {"name", "Option"}, {"type", type}};
    result.update(extra);
    return result;
}

TEST(ModManifest, ReportsTheFirstProblemWithItsParameter) {
    // These inputs stay raw text because a json value cannot hold broken syntax, and dump() throws
    // on a string that is not UTF-8. Text that fails to parse gives FailedToParseManifest;
    // well-formed JSON with something other than an object at the top gives InvalidManifestSchema.
    struct TextCase {
        const char* text;
        Status status;
    };
    // Unparsable or non-object manifests leave the parameter alone.
    const TextCase text_cases[] = {
        {"", Status::FailedToParseManifest},
        {"{\"id\": ", Status::FailedToParseManifest},
        {"// a comment\n{}", Status::FailedToParseManifest},
        {"{\"id\": \"a\" /* a comment */}", Status::FailedToParseManifest},
        {"{\"id\": \"\xff\"}", Status::FailedToParseManifest}, // not UTF-8
        {"[1, 2]", Status::InvalidManifestSchema},
        {"\"text\"", Status::InvalidManifestSchema},
        {"null", Status::InvalidManifestSchema},
    };
    for (const TextCase& c : text_cases) {
        const Parsed parsed = parse_text(c.text);
        EXPECT_EQ(parsed.status, c.status) << c.text;
        EXPECT_EQ(parsed.param, "untouched") << c.text;
    }

    // The expected param depends on the kind of problem. A missing or mistyped field reports its
    // key, such as "version", while a malformed version or dependency reports the offending string
    // itself, such as "1.2" or "9bad".
    struct Case {
        const char* what;
        Change change;
        Status status;
        std::string param;
    };
    // One byte over the longest id accepted. The case that must pass uses substr(1), which drops
    // one byte and leaves 255, so the two cases pin both sides of the limit.
    const std::string long_id(256, 'i');
    // Each change is applied alone to a fresh minimal manifest, so a row needs no knowledge of the
    // rows around it. Where a row holds two problems, it fixes which of them is reported.
    const Case cases[] = {
        {"minimal", [](json&) {}, Status::Good, "untouched"},
        {"no game_id", erase("game_id"), Status::MissingManifestField, "game_id"},
        {"numeric game_id", set("game_id", 5), Status::IncorrectManifestFieldType, "game_id"},
        {"no id", erase("id"), Status::MissingManifestField, "id"},
        {"array id", set("id", json::array()), Status::IncorrectManifestFieldType, "id"},
        {"no display_name", erase("display_name"), Status::MissingManifestField, "display_name"},
        {"null display_name", set("display_name", nullptr), Status::IncorrectManifestFieldType, "display_name"},
        {"numeric description", set("description", 1), Status::IncorrectManifestFieldType, "description"},
        {"array short_description", set("short_description", json::array()), Status::IncorrectManifestFieldType,
         "short_description"},
        {"no version", erase("version"), Status::MissingManifestField, "version"},
        {"numeric version", set("version", 1.2), Status::IncorrectManifestFieldType, "version"},
        {"two-number version", set("version", "1.2"), Status::InvalidVersionString, "1.2"},
        {"version above 65535", set("version", "1.2.65536"), Status::InvalidVersionString, "1.2.65536"},
        {"no authors", erase("authors"), Status::MissingManifestField, "authors"},
        {"authors as one string", set("authors", "Someone"), Status::IncorrectManifestFieldType, "authors"},
        {"an author that is no string", set("authors", {"a", 1}), Status::IncorrectManifestFieldType, "authors"},
        {"no authors listed", set("authors", json::array()), Status::Good, "untouched"},
        {"no minimum version", erase("minimum_plixo_version"), Status::MissingManifestField, "minimum_plixo_version"},
        {"numeric minimum version", set("minimum_plixo_version", 1), Status::IncorrectManifestFieldType,
         "minimum_plixo_version"},
        {"bad minimum version", set("minimum_plixo_version", "1.0.0 beta"), Status::InvalidMinimumVersionString,
         "1.0.0 beta"},
        {"enabled_by_default as 0", set("enabled_by_default", 0), Status::IncorrectManifestFieldType,
         "enabled_by_default"},
        {"dependencies as a string", set("dependencies", "a"), Status::IncorrectManifestFieldType, "dependencies"},
        {"a dependency that is no string", set("dependencies", {1}), Status::IncorrectManifestFieldType,
         "dependencies"},
        {"a bad dependency", set("dependencies", {"good", "9bad"}), Status::InvalidDependencyString, "9bad"},
        {"optional dependencies as an object", set("optional_dependencies", json::object()),
         Status::IncorrectManifestFieldType, "optional_dependencies"},
        {"a bad optional dependency", set("optional_dependencies", {"a-b"}), Status::InvalidDependencyString, "a-b"},
        {"dependencies before native libraries",
         [](json& m) {
             // Two problems at once: "x:" has nothing after its colon, and native_libraries is a
             // number. The expected status belongs to the dependency, so dependencies must be
             // checked before native libraries.
             m["dependencies"] = {"x:"};
             m["native_libraries"] = 1;
         },
         Status::InvalidDependencyString, "x:"},
        {"native libraries as an array", set("native_libraries", json::array()), Status::IncorrectManifestFieldType,
         "native_libraries"},
        {"exports as a string", set("native_libraries", {{"lib", "f"}}), Status::IncorrectManifestFieldType,
         "native_libraries"},
        {"an export that is no string", set("native_libraries", {{"lib", {1}}}), Status::IncorrectManifestFieldType,
         "native_libraries"},
        {"config_schema as an array", set("config_schema", json::array()), Status::IncorrectManifestFieldType,
         "config_schema"},
        {"config_schema without options", set("config_schema", json::object()), Status::MissingConfigSchemaField,
         "options"},
        {"options as an object", set("config_schema", {{"options", json::object()}}),
         Status::IncorrectManifestFieldType, "options"},
        {"no options", set("config_schema", {{"options", json::array()}}), Status::Good, "untouched"},
        // One option per case.
        {"an option that is no object", option(5), Status::MissingConfigSchemaField, "id"},
        {"option without id", option({{"name", "n"}, {"type", "String"}}), Status::MissingConfigSchemaField, "id"},
        {"numeric option id", option({{"id", 1}, {"name", "n"}, {"type", "String"}}), Status::IncorrectConfigSchemaType,
         "id"},
        {"option without name", option({{"id", "o"}, {"type", "String"}}), Status::MissingConfigSchemaField, "name"},
        {"numeric option name", option({{"id", "o"}, {"name", 2}, {"type", "String"}}),
         Status::IncorrectConfigSchemaType, "name"},
        {"numeric option description", option(option_of("String", {{"description", 3}})),
         Status::IncorrectConfigSchemaType, "description"},
        {"option without type", option({{"id", "o"}, {"name", "n"}}), Status::MissingConfigSchemaField, "type"},
        {"numeric type", option({{"id", "o"}, {"name", "n"}, {"type", 1}}), Status::IncorrectConfigSchemaType, "type"},
        {"type in lower case", option(option_of("enum")), Status::IncorrectConfigSchemaType, "type"},
        {"enum options as a string", option(option_of("Enum", {{"options", "a"}})), Status::IncorrectConfigSchemaType,
         "options"},
        {"an enum choice that is no string", option(option_of("Enum", {{"options", {"a", 2}}})),
         Status::IncorrectConfigSchemaType, "options"},
        {"numeric enum default", option(option_of("Enum", {{"options", {"a"}}, {"default", 0}})),
         Status::IncorrectConfigSchemaType, "default"},
        {"enum default among no choice", option(option_of("Enum", {{"options", {"a"}}, {"default", "b"}})),
         Status::InvalidConfigSchemaDefault, "default"},
        {"enum default without choices", option(option_of("Enum", {{"default", "a"}})),
         Status::InvalidConfigSchemaDefault, "default"},
        {"textual min", option(option_of("Number", {{"min", "1"}})), Status::IncorrectConfigSchemaType, "min"},
        {"boolean max", option(option_of("Number", {{"max", true}})), Status::IncorrectConfigSchemaType, "max"},
        {"null step", option(option_of("Number", {{"step", nullptr}})), Status::IncorrectConfigSchemaType, "step"},
        {"precision with a fraction", option(option_of("Number", {{"precision", 2.0}})),
         Status::IncorrectConfigSchemaType, "precision"},
        {"precision beyond 32 bits", option(option_of("Number", {{"precision", 1ll << 40}})),
         Status::IncorrectConfigSchemaType, "precision"},
        {"numeric percent", option(option_of("Number", {{"percent", 1}})), Status::IncorrectConfigSchemaType,
         "percent"},
        {"textual number default", option(option_of("Number", {{"default", "1"}})), Status::IncorrectConfigSchemaType,
         "default"},
        {"numeric string default", option(option_of("String", {{"default", 1}})), Status::IncorrectConfigSchemaType,
         "default"},
        {"keys of other types are ignored",
         option(option_of("Number", {{"options", "junk"}, {"min", 1}, {"max", 2.5}, {"unknown", {1, 2}}})),
         Status::Good, "untouched"},
        {"unknown keys at the top", set("homepage", json::array({1})), Status::Good, "untouched"},
        // The mod id and library names become file names.
        {"empty id", set("id", ""), Status::IncorrectManifestFieldType, "id"},
        {"dot id", set("id", "."), Status::IncorrectManifestFieldType, "id"},
        {"dot-dot id", set("id", ".."), Status::IncorrectManifestFieldType, "id"},
        {"id with a slash", set("id", "../escape"), Status::IncorrectManifestFieldType, "id"},
        {"id with a backslash", set("id", "a\\b"), Status::IncorrectManifestFieldType, "id"},
        {"id with a colon", set("id", "c:mod"), Status::IncorrectManifestFieldType, "id"},
        {"id with NUL", set("id", std::string("a\0b", 3)), Status::IncorrectManifestFieldType, "id"},
        {"id with a newline", set("id", "a\nb"), Status::IncorrectManifestFieldType, "id"},
        {"id with DEL", set("id", "a\x7F"), Status::IncorrectManifestFieldType, "id"},
        {"id of 256 bytes", set("id", long_id), Status::IncorrectManifestFieldType, "id"},
        {"an unsafe id before later keys",
         [](json& m) {
             // Here the id is refused for its value, not its JSON type, and display_name is
             // missing as well. Expecting "id" means the file-name rule is applied when the id is
             // read, not after the other fields.
             m["id"] = "..";
             m.erase("display_name");
         },
         Status::IncorrectManifestFieldType, "id"},
        {"id of 255 bytes", set("id", long_id.substr(1)), Status::Good, "untouched"},
        {"any other id", set("id", "My Mod - v2 (\xC3\xA9" "dition) 9"), Status::Good, "untouched"},
        {"library climbing out", set("native_libraries", {{"../lib", json::array()}}),
         Status::IncorrectManifestFieldType, "native_libraries"},
        {"library in a folder", set("native_libraries", {{"a/lib", json::array()}}), Status::IncorrectManifestFieldType,
         "native_libraries"},
        {"library without a name", set("native_libraries", {{"", json::array()}}), Status::IncorrectManifestFieldType,
         "native_libraries"},
        {"library named with a control character", set("native_libraries", {{"lib\t", json::array()}}),
         Status::IncorrectManifestFieldType, "native_libraries"},
    };
    // Going through dump() makes the parser see real JSON text. A NUL or newline in an id is
    // written as an escape and decoded again by the parser, and 2.0 is written with its fraction,
    // so it stays a floating-point number and is refused as a precision.
    for (const Case& c : cases) {
        json manifest = minimal_manifest();
        c.change(manifest);
        const Parsed parsed = parse_text(manifest.dump());
        EXPECT_EQ(parsed.status, c.status) << c.what;
        EXPECT_EQ(parsed.param, c.param) << c.what;
    }
}

// Sets nearly every optional key, with repeated ids and choices on purpose, so that both the order
// of the lists and the choice between duplicates can be checked in one parse.
TEST(ModManifest, FillsEveryMemberInItsOrder) {
    json manifest = minimal_manifest();
    manifest["game_id"] = "pellona";
    manifest["description"] = "Long text";
    manifest["short_description"] = "Short";
    manifest["authors"] = {"A", "B"};
    manifest["version"] = "2.0.1+build.7";
    // "base" appears twice with different versions, and "other" is listed here and again as
    // optional. The parser keeps all five entries instead of merging them.
    manifest["dependencies"] = {"base:1.2.3", "other", "base:9.0.0"};
    manifest["optional_dependencies"] = {"extra:0.1.0-rc1", "other"};
    // The keys are out of order on purpose. nlohmann::json keeps object keys sorted, so the dumped
    // text already lists alpha, mid and zeta in that order.
    manifest["native_libraries"] = {{"zeta", {"z1"}}, {"alpha", {"a1", "a2"}}, {"mid", json::array()}};
    manifest["config_schema"] = {
        {"options",
         {
             {{"id", "mode"}, {"name", "Mode"}, {"type", "Enum"}, {"options", {"x", "y", "x"}}, {"default", "x"}},
             {{"id", "none"}, {"name", "None"}, {"type", "Enum"}},
             {{"id", "speed"},
              {"name", "Speed"},
              {"description", "How fast"},
              {"type", "Number"},
              {"min", 1},
              {"max", 2.5},
              {"step", 0.5},
              {"precision", 2},
              {"percent", true},
              {"default", 1.5}},
             {{"id", "mode"}, {"name", "Label"}, {"type", "String"}, {"default", "hello"}},
         }},
    };
    const Parsed parsed = parse_text(manifest.dump());
    // Stops the test on failure, since the checks below index into lists that a failed parse may
    // have left short.
    ASSERT_EQ(parsed.status, Status::Good) << parsed.param;
    const ModManifest& m = parsed.manifest;
    // The manifest gives game_id as one string, but the parsed form is a list, here with a single
    // entry.
    EXPECT_EQ(m.mod_game_ids, std::vector<std::string>{"pellona"});
    EXPECT_EQ(m.mod_id, "my_mod");
    EXPECT_EQ(m.display_name, "My Mod");
    EXPECT_EQ(m.description, "Long text");
    EXPECT_EQ(m.short_description, "Short");
    EXPECT_EQ(m.authors, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(m.version.to_string(), "2.0.1+build.7");
    EXPECT_EQ(m.minimum_plixo_version.to_string(), "1.0.0");
    EXPECT_TRUE(m.enabled_by_default) << "absent means enabled";

    // Required first, then optional, each in manifest order; lookups find the first listing.
    ASSERT_EQ(m.dependencies.size(), 5u);
    // Three required entries take indices 0 to 2 and two optional ones take 3 and 4. "base"
    // therefore sits at 0 and 2, and "other" at 1 as required and at 4 as optional.
    const std::pair<const char*, bool> expected_dependencies[] = {
        {"base", false}, {"other", false}, {"base", false}, {"extra", true}, {"other", true}};
    for (std::size_t i = 0; i < m.dependencies.size(); ++i) {
        EXPECT_EQ(m.dependencies[i].mod_id, expected_dependencies[i].first) << i;
        EXPECT_EQ(m.dependencies[i].optional, expected_dependencies[i].second) << i;
    }
    EXPECT_EQ(m.dependencies[0].version.to_string(), "1.2.3");
    // A dependency without a colon and version gets 0.0.0.
    EXPECT_EQ(m.dependencies[1].version.to_string(), "0.0.0");
    EXPECT_EQ(m.dependencies[3].version.to_string(), "0.1.0-rc1");
    EXPECT_EQ(m.dependencies_by_id.at("base"), 0u);
    // "other" is held at 1 and 4. The lookup gives 1, so an id listed both ways is found as a
    // required dependency.
    EXPECT_EQ(m.dependencies_by_id.at("other"), 1u);
    EXPECT_EQ(m.dependencies_by_id.at("extra"), 3u);

    // Alphabetical order, not the order in which the test wrote the libraries. "mid" has an empty
    // export list and is still kept as an entry.
    ASSERT_EQ(m.native_libraries.size(), 3u);
    EXPECT_EQ(m.native_libraries[0].name, "alpha");
    EXPECT_EQ(m.native_libraries[0].exports, (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(m.native_libraries[1].name, "mid");
    EXPECT_EQ(m.native_libraries[2].name, "zeta");

    const ConfigSchema& schema = m.config_schema;
    ASSERT_EQ(schema.options.size(), 4u);
    // "mode" is used by options 0 and 3. Both stay in the list, but only the first is reachable by
    // id; the second is checked by index at the end.
    EXPECT_EQ(schema.options_by_id.at("mode"), 0u) << "the first option with an id wins";
    EXPECT_EQ(schema.options_by_id.at("speed"), 2u);
    // std::get throws if the variant holds another alternative, so this line also checks that the
    // variant agrees with the option's type.
    const auto& mode = std::get<ConfigOptionEnum>(schema.options[0].variant);
    EXPECT_EQ(schema.options[0].type, ConfigOptionType::Enum);
    EXPECT_EQ(mode.options, (std::vector<std::string>{"x", "y", "x"}));
    // An enum's default is stored as an index into its choices, not as text. "x" stands at 0 and
    // 2, and the search stops at 0.
    EXPECT_EQ(mode.default_value, 0u) << "the first equal choice";
    const auto& none = std::get<ConfigOptionEnum>(schema.options[1].variant);
    EXPECT_TRUE(none.options.empty());
    // With no choices the index is still 0, which points at nothing. Code that uses default_value
    // must check that options is not empty first.
    EXPECT_EQ(none.default_value, 0u);
    const ConfigOption& speed_option = schema.options[2];
    EXPECT_EQ(speed_option.type, ConfigOptionType::Number);
    EXPECT_EQ(speed_option.description, "How fast");
    const auto& speed = std::get<ConfigOptionNumber>(speed_option.variant);
    // The manifest holds the integer 1 here and the fraction 2.5 for max. Both are accepted for a
    // Number and read as floating point, unlike precision, which must be an integer.
    EXPECT_EQ(speed.min, 1.0);
    EXPECT_EQ(speed.max, 2.5);
    EXPECT_EQ(speed.step, 0.5);
    EXPECT_EQ(speed.precision, 2);
    EXPECT_TRUE(speed.percent);
    EXPECT_EQ(speed.default_value, 1.5);
    EXPECT_EQ(schema.options[3].type, ConfigOptionType::String);
    EXPECT_EQ(std::get<ConfigOptionString>(schema.options[3].variant).default_value, "hello");

    // Needs its own manifest, because the one above leaves the key out to check the default of
    // true.
    json disabled = minimal_manifest();
    disabled["enabled_by_default"] = false;
    EXPECT_FALSE(parse_text(disabled.dump()).manifest.enabled_by_default);
}

// Calls parse_dependency directly, without a manifest around it. An id is "*" or "." alone, or a
// name that does not start with a digit; an optional version follows a single colon and needs all
// three numbers, so "mod:1.0" is refused.
TEST(ModManifest, DependencyStrings) {
    struct Case {
        const char* text;
        bool valid;
        const char* id;
        const char* version;
    };
    const Case cases[] = {
        {"*", true, "*", "0.0.0"},
        {".", true, ".", "0.0.0"},
        {"_abc123", true, "_abc123", "0.0.0"},
        {"Mod_2:1.2.3-beta", true, "Mod_2", "1.2.3-beta"},
        {"*:0.0.1", true, "*", "0.0.1"},
        {"9mod", false, "", ""},
        {"my-mod", false, "", ""},
        {"mod:", false, "", ""},
        {":1.0.0", false, "", ""},
        {"", false, "", ""},
        {"mod:1.0", false, "", ""},
        {"mod:1.0.0:2", false, "", ""},
        {"**", false, "", ""},
        {"mod ", false, "", ""},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so an id or version left by an earlier string cannot satisfy a
        // later check. For refused strings the contents are not compared, and the empty id and
        // version in the table only fill the row.
        ModDependency dependency;
        EXPECT_EQ(parse_dependency(c.text, dependency), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(dependency.mod_id, c.id) << c.text;
            EXPECT_EQ(dependency.version.to_string(), c.version) << c.text;
        }
    }
}

// The option `option` as the reader keeps it.
ConfigOption read_option(const json& option) {
    // Goes through the whole parser instead of building a ConfigOption by hand, so the cost is
    // measured on an option with the parser's own defaults and types.
    json manifest = minimal_manifest();
    manifest["config_schema"] = {{"options", json::array({option})}};
    const Parsed parsed = parse_text(manifest.dump());
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(parsed.status, Status::Good) << parsed.param;
    // After a failed parse the list may be empty. Returning a default option then lets the
    // remaining cases run instead of indexing past the end.
    return parsed.manifest.config_schema.options.empty() ? ConfigOption{} : parsed.manifest.config_schema.options[0];
}

// An option costs its page its row and control, its choices, and its texts together by their
// length: name, description, choices and default text.
TEST(ModManifest, ConfigPageCostCountsRowsChoicesAndTexts) {
    const std::size_t row = kConfigPageRowElements;
    // One byte short of the 32 that count as an element, so rounding each text by itself would
    // show. In the "choices" case 6 + 31 + 33 = 70 bytes give 70 / 32 = 2, while rounding the
    // three texts one at a time would give 0 + 0 + 1 = 1.
    const std::string text_31(31, 't');
    struct Case {
        const char* what;
        json option;
        std::size_t cost;
    };
    // Text cost rounds down. The 6-byte name alone adds nothing, a 26-byte description brings it
    // to 32 and adds 1, and a 64-byte default makes 70 and adds 2. The 32 is written out here, so
    // these rows must change along with kConfigPageTextBytesPerElement.
    const Case cases[] = {
        {"number", option_of("Number"), row + kConfigPageNumberElements},
        {"string", option_of("String"), row + kConfigPageStringElements},
        {"enum without choices", option_of("Enum"), row + kConfigPageEnumElements},
        {"enum of three", option_of("Enum", {{"options", {"a", "b", "c"}}}),
         row + kConfigPageEnumElements + 3 * kConfigPageChoiceElements},
        // "Option" is 6 bytes; the texts of one option add up before they are counted.
        {"name and description", option_of("Number", {{"description", std::string(26, 'd')}}),
         row + kConfigPageNumberElements + 1},
        {"choices", option_of("Enum", {{"options", {text_31, text_31 + "tt"}}}),
         row + kConfigPageEnumElements + 2 * kConfigPageChoiceElements + (6 + 31 + 33) / 32},
        {"default text", option_of("String", {{"default", std::string(64, 'x')}}), row + kConfigPageStringElements + 2},
        {"a number's default is no text", option_of("Number", {{"default", 123456789.0}}),
         row + kConfigPageNumberElements},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(config_page_cost(read_option(c.option)), c.cost) << c.what;
    }
}

// A schema is held to what its page can show: one at the limit is read, one past it is refused
// at the option that passes it, which the reason names with the page's cost and the limit.
TEST(ModManifest, RefusesASchemaWhosePagePassesItsLimit) {
    // Choices without text, so that the elements alone reach the limit.
    const auto enum_of = [](std::size_t choices) {
        // json(choices, "") with parentheses makes an array of that many empty strings; braces
        // would make a two-element list instead. The id replaces "opt" so that the reason can be
        // checked for the name of this option.
        return json::array({option_of("Enum", {{"id", "choices"}, {"options", json(choices, "")}})});
    };
    // Ids count from n0, while the reason counts options from 1. The option that passes the limit
    // is thus number fitting_numbers + 1 with the id "n" followed by fitting_numbers. Each name is
    // 6 bytes and rounds down to no text cost, because texts are added up per option and not over
    // the page.
    const auto numbers = [](std::size_t count) {
        json options = json::array();
        for (std::size_t i = 0; i < count; ++i) {
            options.push_back(option_of("Number", {{"id", "n" + std::to_string(i)}}));
        }
        return options;
    };
    const auto text_of = [](std::size_t length) {
        return json::array({option_of("String", {{"default", std::string(length, 'x')}})});
    };
    const std::size_t enum_row = kConfigPageRowElements + kConfigPageEnumElements;
    const std::size_t number_row = kConfigPageRowElements + kConfigPageNumberElements;
    const std::size_t string_row = kConfigPageRowElements + kConfigPageStringElements;
    // Integer division gives the largest count that still fits. With made-up values, a limit of
    // 10, a row of 3 and 2 per choice give 7 / 2 = 3 choices at a cost of 9, and a fourth reaches
    // 11. The page need not hit the limit exactly.
    const std::size_t fitting_choices = (kMaxConfigPageCost - enum_row) / kConfigPageChoiceElements;
    const std::size_t fitting_numbers = kMaxConfigPageCost / number_row;
    // With the option's 6-byte name, the text that brings a String's page to the limit exactly.
    const std::size_t fitting_text = (kMaxConfigPageCost - string_row) * kConfigPageTextBytesPerElement - 6;
    // Checked separately from the reason, which each case gives only up to the page's cost.
    const std::string limit = "more than the " + std::to_string(kMaxConfigPageCost) + " a page can show";

    struct Case {
        const char* what;
        json options;
        std::string reason; // empty: the schema is read
    };
    // Texts round down, so a single byte over fitting_text would still fit. The case past the
    // limit adds a whole element's worth of bytes, which makes the cost exactly kMaxConfigPageCost
    // + 1.
    const Case cases[] = {
        {"an enum at the limit", enum_of(fitting_choices), ""},
        {"an enum past it", enum_of(fitting_choices + 1),
         "option 1 (\"choices\", an Enum of " + std::to_string(fitting_choices + 1) +
             " choices) brings the configuration page to " +
             std::to_string(enum_row + (fitting_choices + 1) * kConfigPageChoiceElements) + " elements"},
        {"numbers up to the limit", numbers(fitting_numbers), ""},
        {"one number more", numbers(fitting_numbers + 1),
         "option " + std::to_string(fitting_numbers + 1) + " (\"n" + std::to_string(fitting_numbers) +
             "\", a Number) brings the configuration page to " + std::to_string((fitting_numbers + 1) * number_row) +
             " elements"},
        {"a text at the limit", text_of(fitting_text), ""},
        {"a text past it", text_of(fitting_text + kConfigPageTextBytesPerElement),
         "option 1 (\"opt\", a String) brings the configuration page to " + std::to_string(kMaxConfigPageCost + 1)},
    };
    for (const Case& c : cases) {
        json manifest = minimal_manifest();
        manifest["config_schema"] = {{"options", c.options}};
        const Parsed parsed = parse_text(manifest.dump());
        if (c.reason.empty()) {
            EXPECT_EQ(parsed.status, Status::Good) << c.what << ": " << parsed.param;
            EXPECT_EQ(parsed.manifest.config_schema.options.size(), c.options.size()) << c.what;
            continue;
        }
        EXPECT_EQ(parsed.status, Status::InvalidManifestSchema) << c.what;
        // rfind with position 0 can match only at the start, so this is a prefix test. The
        // parameter here is a full sentence after "config_schema: ", not a bare key as in the
        // field errors.
        EXPECT_EQ(parsed.param.rfind("config_schema: " + c.reason, 0), 0u) << c.what << ": " << parsed.param;
        EXPECT_NE(parsed.param.find(limit), std::string::npos) << c.what << ": " << parsed.param;
    }
}

// Damaged manifests under the sanitisers: parsing never crashes, throws or reads out of
// bounds, and whatever it accepts keeps the file-name promise for ids and library names.
TEST(ModManifest, SurvivesMutatedManifests) {
    // Adds a dependency, a library and two options to the minimal manifest, so that mutations also
    // land in the code that reads those parts.
    json seed = minimal_manifest();
    seed["dependencies"] = {"base:1.2.3"};
    seed["native_libraries"] = {{"lib", {"f"}}};
    seed["config_schema"] = {{"options",
                              {{{"id", "e"}, {"name", "E"}, {"type", "Enum"}, {"options", {"a"}}, {"default", "a"}},
                               {{"id", "n"}, {"name", "N"}, {"type", "Number"}, {"precision", 3}}}}};
    const std::string original = seed.dump();
    // Mostly characters with a meaning in JSON, so that many mutations get past the first token.
    // The control byte is not allowed raw in a JSON string, and the last two bytes are valid UTF-8
    // only as a pair.
    const std::string alphabet = "{}[]:,\"\\0123456789.-+eE truefalsnul/\x01\xC3\xA9";
    // The fixed seed lets one build repeat the same mutations from run to run. Only the number of
    // rounds can differ, as the deadline may end the loop early.
    std::mt19937_64 random(0x6D6F646A736F6EULL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int accepted = 0;
    for (int round = 0; round < 3000 && std::chrono::steady_clock::now() < deadline; ++round) {
        std::string text = original;
        const int mutations = 1 + static_cast<int>(random() % 4);
        // Checking for empty text also protects the modulo below, which would otherwise divide by
        // zero.
        for (int m = 0; m < mutations && !text.empty(); ++m) {
            const std::size_t at = random() % text.size();
            switch (random() % 4) {
            case 0:
                text[at] = alphabet[random() % alphabet.size()];
                break;
            case 1:
                text.insert(at, 1, alphabet[random() % alphabet.size()]);
                break;
            case 2:
                // Removes 1 to 8 bytes; erase stops at the end of the text if fewer remain.
                text.erase(at, 1 + random() % 8);
                break;
            default:
                // Repeats a piece of 1 to 16 bytes elsewhere in the text, which can double keys,
                // quotes or brackets. substr returns a copy, so inserting into the same string
                // does not disturb the source.
                text.insert(at, text.substr(random() % text.size(), 1 + random() % 16));
                break;
            }
        }
        Parsed parsed = parse_text(text);
        // A refused manifest is a fine outcome and needs no check. Only an accepted one must keep
        // the rule that ids and library names hold no slash.
        if (parsed.status == Status::Good) {
            ++accepted;
            EXPECT_FALSE(parsed.manifest.mod_id.empty());
            EXPECT_EQ(parsed.manifest.mod_id.find('/'), std::string::npos) << text;
            for (const NativeLibraryManifest& library : parsed.manifest.native_libraries) {
                EXPECT_EQ(library.name.find('/'), std::string::npos) << text;
            }
        }
    }
    // Without this, a seed manifest that stopped being valid would have nearly every round refused
    // and the checks above skipped, and the test would still pass.
    EXPECT_GT(accepted, 0) << "no mutation kept the manifest valid: the loop tests nothing";
    // Nesting far deeper than any manifest neither overflows the stack nor is accepted.
    EXPECT_EQ(parse_text(std::string(100000, '[') + std::string(100000, ']')).status, Status::InvalidManifestSchema);
    // The brackets above are balanced and so well-formed, and fail only because the top is an
    // array. Here they are never closed, so the text itself does not parse and the status differs.
    EXPECT_EQ(parse_text("{\"a\":" + std::string(100000, '[')).status, Status::FailedToParseManifest);
}

} // namespace
