/*
 * Checks that a replacement database survives the trip from JSON text to entries and back, and
 * that lookups, filters and wildcard matching give the results the renderer relies on. The reading
 * tests compare whole databases by equality, so one helper builds the expected values; the writing
 * tests compare exact text or reparsed JSON. Hash text ties the parts together, since entries hold
 * it as strings while the index is searched by number. The wildcard tests hold the matcher against
 * hand-written answers, then against fnmatch and a backtracking reference on random input, and
 * finally compare its step count with the estimate made beforehand. The random generators use
 * fixed seeds, and no state passes from one test to another.
 */
#include "vaelo/replacement_database.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fnmatch.h>
#endif

#include <nlohmann/json.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vaelo/wildcard_steps.h"
#include "wildcard_reference.h"

namespace Vaelo {
namespace {

using nlohmann::json;
using Op = ReplacementOperation;
using Shift = ReplacementShift;

// Builds an expected value field by field, without going through the parser it is compared with.
// The index is built last because it has to reflect the textures just moved in. Arguments left out
// stand for members missing from the JSON.
ReplacementDatabase makeDatabase(ReplacementConfiguration configuration = {},
                                 std::vector<ReplacementTexture> textures = {},
                                 std::vector<ReplacementOperationFilter> operationFilters = {},
                                 std::vector<ReplacementShiftFilter> shiftFilters = {},
                                 std::vector<std::string> extraFiles = {}) {
    ReplacementDatabase database;
    database.configuration = configuration;
    database.textures = std::move(textures);
    database.operationFilters = std::move(operationFilters);
    database.shiftFilters = std::move(shiftFilters);
    database.extraFiles = std::move(extraFiles);
    database.buildHashIndex();
    return database;
}

// Gives an entry whose second hash, the one JSON calls "rice", is empty. Operation and shift stay
// auto unless passed, which is also what an entry without those keys reads as.
ReplacementTexture texture(std::string path, std::string vaelo, Op operation = Op::Auto, Shift shift = Shift::Auto) {
    return {std::move(path), {std::move(vaelo), ""}, operation, shift};
}

// One JSON text and the complete database it must parse into; the name only labels failures.
struct ReadCase {
    const char* name;
    const char* text;
    ReplacementDatabase expected;
};

TEST(ReplacementDatabase, ReadsDefaultsVersionsNamesAndOlderKeys) {
    // A missing configuration and an empty one differ: "{}" keeps the struct's defaults, including
    // hash version 5, while an empty configuration object reads as hash version 1. Fractions are
    // cut off, so version 2.9 counts as 2, below 3, and the default shift becomes none. The key
    // "vaelov1" supplies the hash only when "vaelo" is absent; beside it, it is kept as an unknown
    // member. Backslashes in filter wildcards turn into "/", and a filter without a value gets
    // stream or half, not auto.
    const ReadCase cases[] = {
        {"empty object", "{}", makeDatabase()},
        // The version read is 1, so the default shift is none; the version becomes 3 afterwards.
        {"empty configuration", R"({"configuration": {}})",
         makeDatabase({ReplacementAutoPath::Vaelo, Op::Stream, Shift::None, 3, 1})},
        {"version 3 without shift", R"({"configuration": {"configurationVersion": 3}})",
         makeDatabase({ReplacementAutoPath::Vaelo, Op::Stream, Shift::Half, 3, 1})},
        {"later version", R"({"configuration": {"configurationVersion": 9, "hashVersion": 4}})",
         makeDatabase({ReplacementAutoPath::Vaelo, Op::Stream, Shift::Half, 3, 4})},
        // Kept as they were written, beside the first value they read as.
        {"names outside the tables",
         R"({"configuration": {"autoPath": "Rice", "defaultOperation": "fast", "defaultShift": 1, "hashVersion": 5}})",
         makeDatabase({ReplacementAutoPath::Vaelo, Op::Preload, Shift::None, 3, 5,
                       R"({"autoPath":"Rice","defaultOperation":"fast","defaultShift":1})"})},
        {"every name",
         R"({"configuration": {"configurationVersion": 3, "autoPath": "rice", "defaultOperation": "stall",
                                "defaultShift": "auto", "hashVersion": 5}})",
         makeDatabase({ReplacementAutoPath::Rice, Op::Stall, Shift::Auto, 3, 5})},
        {"in-range float versions", R"({"configuration": {"configurationVersion": 2.9, "hashVersion": 4294967295}})",
         makeDatabase({ReplacementAutoPath::Vaelo, Op::Stream, Shift::None, 3, 4294967295u})},
        {"textures",
         R"({"textures": [{"path": "a.png", "hashes": {"vaelo": "00ff", "rice": "r#1"}, "operation": "stream",
                           "shift": "none"},
                          {"hashes": {"vaelov1": "0123"}},
                          {"hashes": {"vaelov1": "0123", "vaelo": "4567"}},
                          {"operation": "stall2", "shift": 1},
                          {}]})",
         makeDatabase({}, {{"a.png", {"00ff", "r#1"}, Op::Stream, Shift::None},
                           texture("", "0123"),
                           {"", {"4567", "", R"({"vaelov1":"0123"})"}},
                           {"", {}, Op::Preload, Shift::None, R"({"operation":"stall2","shift":1})"},
                           texture("", "")})},
        {"filters and extra files",
         R"({"operationFilters": [{"wildcard": "a\\b\\*.png", "operation": "preload"}, {}],
             "shiftFilters": [{"wildcard": "*\\x", "shift": "none"}, {}],
             "extraFiles": ["notes.txt", "Ä.png"]})",
         makeDatabase({}, {}, {{"a/b/*.png", Op::Preload}, {"", Op::Stream}}, {{"*/x", Shift::None}, {"", Shift::Half}},
                      {"notes.txt", "Ä.png"})},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Equality also covers the text kept for unknown names, so a case fails if a name is read
        // correctly but its original spelling is lost.
        EXPECT_EQ(parseReplacementDatabase(c.text), c.expected);
    }
}

// Compares the exact text, so key order, the four-space indent and the absence of a final newline
// all count. Empty lists are still written, as "extraFiles" shows, while a texture's auto
// operation or shift leaves its key out.
TEST(ReplacementDatabase, WritesSortedIndentedJsonWithAutoValuesOmitted) {
    ReplacementDatabase database;
    database.configuration.configurationVersion = 7; // always written as the current 3
    // Lies outside the three shifts, which are numbered 0 to 2. Values like this are written as
    // the first name of their table, here "none", the same value an unknown name reads as.
    database.configuration.defaultShift = static_cast<Shift>(9);
    database.textures = {texture("a.png", "00ff"), texture("", "01", Op::Preload, static_cast<Shift>(5))};
    database.shiftFilters = {{"*.png", Shift::None}};
    // The operations are numbered 0 to 3, so 4 is the first number past them and is written as
    // "preload".
    database.operationFilters = {{"*", static_cast<Op>(4)}};
    EXPECT_EQ(writeReplacementDatabase(database), R"({
    "configuration": {
        "autoPath": "vaelo",
        "configurationVersion": 3,
        "defaultOperation": "stream",
        "defaultShift": "none",
        "hashVersion": 5
    },
    "extraFiles": [],
    "operationFilters": [
        {
            "operation": "preload",
            "wildcard": "*"
        }
    ],
    "shiftFilters": [
        {
            "shift": "none",
            "wildcard": "*.png"
        }
    ],
    "textures": [
        {
            "hashes": {
                "rice": "",
                "vaelo": "00ff"
            },
            "path": "a.png"
        },
        {
            "hashes": {
                "rice": "",
                "vaelo": "01"
            },
            "operation": "preload",
            "path": "",
            "shift": "none"
        }
    ]
})");

    // An entry read from the older hash key is written back under the current one.
    const json written = parseReplacementDatabase(R"({"textures": [{"hashes": {"vaelov1": "ab"}}]})");
    // The nested braces make a JSON object because every pair starts with a string. Comparing the
    // whole object also shows that "vaelov1" is gone and not merely joined by the new key.
    EXPECT_EQ(written["textures"][0]["hashes"], json({{"vaelo", "ab"}, {"rice", ""}}));
}

// A pack author's file, in the form this program writes, with keys and names it does not know
// at every level: it comes back as it was, and an edit of a field replaces only that field.
TEST(ReplacementDatabase, WritesBackWhatItDoesNotKnow) {
    // Already at version 3 and with every list present, so the writer has nothing to add or
    // upgrade and any difference is a loss. Unknown members sit in the configuration, the top
    // level, a filter, a texture and its hashes.
    const json authored = json::parse(R"({
        "configuration": {"autoPath": "vaelo", "configurationVersion": 3, "defaultOperation": "STREAM",
                          "defaultShift": "half", "hashVersion": 5, "tool": {"name": "packer", "version": [1, 2]}},
        "extraFiles": ["readme.txt"],
        "notes": "made by hand",
        "operationFilters": [{"operation": "fast", "wildcard": "ui/*", "why": "menus"}],
        "shiftFilters": [{"shift": 1, "wildcard": "*"}],
        "textures": [
            {"comment": "the sky", "hashes": {"rice": "", "vaelo": "0000000000000001", "xxh3": "abc"},
             "path": "sky", "shift": "HALF"},
            {"hashes": {"rice": "", "vaelo": "0000000000000002", "vaelov1": "0000000000000009"},
             "operation": "stall", "path": "ground"}
        ]
    })");
    ReplacementDatabase database = parseReplacementDatabase(authored.dump());
    // What the names outside their tables read as.
    EXPECT_EQ(database.configuration.defaultOperation, Op::Preload);
    EXPECT_EQ(database.operationFilters.at(0).operation, Op::Preload);
    EXPECT_EQ(database.shiftFilters.at(0).shift, Shift::None);
    EXPECT_EQ(database.textures.at(0).shift, Shift::None);
    // Both sides are compared as parsed JSON, which leaves key order and spacing out of it.
    // "STREAM" must come back as written although the field now holds preload.
    EXPECT_EQ(json::parse(writeReplacementDatabase(database)), authored);

    // Once the field is set, the kept spelling "STREAM" must give way to "stall", while the
    // unknown "tool" object next to it stays.
    database.configuration.setDefaultOperation(Op::Stall);
    // The entry is a copy, so the change reaches the database only through addReplacement, which
    // finds the old entry by its hash and overwrites it. The number 1 finds "0000000000000001".
    // The copy carries its unknown members along, or "comment" and "xxh3" would vanish on the way
    // back.
    ReplacementTexture sky = database.getReplacement(1);
    sky.setShift(Shift::Auto);
    database.addReplacement(sky);
    ReplacementTexture ground = database.getReplacement(2);
    ground.setOperation(Op::Preload);
    database.addReplacement(ground);
    // Setting the shift to auto removes the key altogether, since auto is written by omission; the
    // kept "HALF" must not return in its place.
    json edited = authored;
    edited["configuration"]["defaultOperation"] = "stall";
    edited["textures"][0].erase("shift");
    edited["textures"][1]["operation"] = "preload";
    EXPECT_EQ(json::parse(writeReplacementDatabase(database)), edited);
}

TEST(ReplacementDatabase, IndexKeepsTheLaterOfDuplicateHashes) {
    // "00000000000000AB" and "0xab" are the same number, so the first two entries collide despite
    // their different spelling. The third has no hash at all.
    ReplacementDatabase database = parseReplacementDatabase(
        R"({"textures": [{"path": "first", "hashes": {"vaelo": "00000000000000AB"}},
                         {"path": "second", "hashes": {"vaelo": "0xab"}},
                         {"path": "unhashed"}]})");
    EXPECT_EQ(database.getReplacement(0xAB).path, "second");
    EXPECT_EQ(database.getReplacement("00000000000000ab").path, "second");
    // An unknown hash gives an entry with default values.
    EXPECT_EQ(database.getReplacement(0x1234), ReplacementTexture());
    // An empty hash text parses to 0, yet the entry "unhashed" is not found under 0: entries
    // without a hash stay out of the index.
    EXPECT_EQ(database.getReplacement(0), ReplacementTexture());

    // Adding under an indexed hash overwrites that entry in place.
    EXPECT_EQ(database.addReplacement(texture("third", "ab", Op::Stall)), 1u);
    // The earlier duplicate is left alone, because the index pointed at position 1 when "third"
    // was added.
    EXPECT_EQ(database.textures[0].path, "first");
    EXPECT_EQ(database.textures[1], texture("third", "ab", Op::Stall));
    // The result is a position in textures. "ab" was indexed at 1 and kept that place; "cd" is
    // new, so it goes behind the three existing entries, at 3.
    EXPECT_EQ(database.addReplacement(texture("new", "cd")), 3u);
    EXPECT_EQ(database.getReplacement(0xCD).path, "new");

    // Re-keying moves the entry to the new hash and forgets the old one.
    database.changeReplacementHash("ab", texture("moved", "ef"));
    // The entry "first" still carries the hash AB, but re-keying does not bring it back into the
    // index, so the lookup yields a default entry.
    EXPECT_EQ(database.getReplacement(0xAB), ReplacementTexture());
    EXPECT_EQ(database.getReplacement(0xEF).path, "moved");
    EXPECT_EQ(database.textures[1].path, "moved");
    // Re-keying to the same hash keeps it; an unknown old hash changes nothing.
    database.changeReplacementHash("ef", texture("kept", "ef"));
    EXPECT_EQ(database.getReplacement(0xEF).path, "kept");
    // A full copy taken beforehand lets one comparison show that neither the entries nor anything
    // else equality covers has changed, and that "98" was not added as a new entry.
    const ReplacementDatabase before = database;
    database.changeReplacementHash("99", texture("lost", "98"));
    EXPECT_EQ(database, before);
}

// A path with the entry's own operation, the filters in file order, and the operation that must
// come out.
struct ResolveCase {
    const char* path;
    Op operation;
    std::vector<ReplacementOperationFilter> filters;
    Op expected;
};

TEST(ReplacementDatabase, LastMatchingFilterResolvesAutoOnly) {
    // Both wildcards match "a/b.png", so only their order decides: here the later "*.png" gives
    // preload, and with the two swapped the later "*" gives stream. "*" also runs across the "/".
    const std::vector<ReplacementOperationFilter> starThenPng = {{"*", Op::Stream}, {"*.png", Op::Preload}};
    const std::vector<ReplacementOperationFilter> pngThenStar = {{"*.png", Op::Preload}, {"*", Op::Stream}};
    const ResolveCase cases[] = {
        {"a/b.png", Op::Stall, starThenPng, Op::Stall},
        {"a/b.png", Op::Auto, starThenPng, Op::Preload},
        {"a/b.dds", Op::Auto, starThenPng, Op::Stream},
        {"a/b.png", Op::Auto, pngThenStar, Op::Stream},
        {"a/b.dds", Op::Auto, pngThenStar, Op::Stream},
        // No match: the default (stall here); a filter may itself say auto.
        {"a/b.dds", Op::Auto, {{"*.png", Op::Preload}}, Op::Stall},
        {"a/b.png", Op::Auto, {{"*.png", Op::Auto}}, Op::Auto},
    };
    // The default is stall because none of the filters gives it, so an auto entry that resolves to
    // stall can only have fallen through to the default.
    ReplacementDatabase database;
    database.configuration.defaultOperation = Op::Stall;
    for (const ResolveCase& c : cases) {
        database.operationFilters = c.filters;
        EXPECT_EQ(database.resolveOperation(c.path, c.operation), c.expected) << c.path;
    }

    // Shifts follow the same three steps: the entry's own value first, then the filters, then the
    // default. Half from the filter and none from the default keep the sources apart.
    database.configuration.defaultShift = Shift::None;
    database.shiftFilters = {{"*.png", Shift::Half}};
    EXPECT_EQ(database.resolveShift("x.png", Shift::Auto), Shift::Half);
    EXPECT_EQ(database.resolveShift("x.dds", Shift::Auto), Shift::None);
    EXPECT_EQ(database.resolveShift("x.png", Shift::None), Shift::None);
}

// Random but valid databases: names inside their tables, wildcards without backslashes (read
// back as "/"), and the current layout version.
ReplacementDatabase randomDatabase(std::mt19937& random) {
    // Returns 0 to n - 1, as the distribution includes both ends. n must be at least 1, because 0
    // - 1 would wrap to the largest 32-bit number.
    auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random); };
    // Up to 11 letters, with quotes, a tab and a control byte among them so that escaping is
    // exercised. There is no backslash, since reading turns it into "/" in wildcards and the round
    // trip would differ.
    auto text = [&] {
        static const std::string alphabet = "abcXYZ019/._-*?# \"\t\x01\xc3\xa9";
        std::string s;
        for (std::uint32_t n = pick(12); n > 0; n--) {
            const char c = alphabet[pick(static_cast<std::uint32_t>(alphabet.size()))];
            // Keep UTF-8 valid: the two-byte letter always travels whole.
            if (c == '\xc3' || c == '\xa9') {
                s += "\xc3\xa9";
            } else {
                s += c;
            }
        }
        return s;
    };
    // A quarter of the hashes are empty and a quarter come from only eight values (0 to 3 followed
    // by a or b), so a database of up to 19 textures often holds duplicates. Both sides of the
    // round trip must then index the same one.
    auto hash = [&] {
        switch (pick(4)) {
        case 0:
            return std::string();
        case 1:
            return std::string("00000000000000") + "0123"[pick(4)] + "ab"[pick(2)]; // collisions
        default:
            return hashToString(std::uniform_int_distribution<std::uint64_t>()(random));
        }
    };
    ReplacementDatabase database;
    // The picks cover just the named values: two paths, four operations, three shifts. The version
    // is fixed at 3 because reading always yields 3, so another number could not compare equal.
    database.configuration = {static_cast<ReplacementAutoPath>(pick(2)), static_cast<Op>(pick(4)),
                              static_cast<Shift>(pick(3)), 3, pick(8)};
    // The count is drawn once, when the loop starts. Inside the braces the calls run from left to
    // right, which keeps the sequence of draws the same for a given seed.
    for (std::uint32_t n = pick(20); n > 0; n--) {
        database.textures.push_back({text(), {hash(), text()}, static_cast<Op>(pick(4)), static_cast<Shift>(pick(3))});
    }
    for (std::uint32_t n = pick(4); n > 0; n--) {
        database.operationFilters.push_back({text(), static_cast<Op>(pick(4))});
        database.shiftFilters.push_back({text(), static_cast<Shift>(pick(3))});
    }
    for (std::uint32_t n = pick(3); n > 0; n--) {
        database.extraFiles.push_back(text());
    }
    database.buildHashIndex();
    return database;
}

TEST(ReplacementDatabase, RandomDatabasesSurviveWriteThenRead) {
    // The fixed seed makes a failure repeatable with the same standard library; other libraries
    // may draw different numbers from it.
    std::mt19937 random(56);
    for (int i = 0; i < 300; i++) {
        const ReplacementDatabase database = randomDatabase(random);
        const std::string written = writeReplacementDatabase(database);
        ASSERT_EQ(parseReplacementDatabase(written), database) << written;
    }
}

TEST(ReplacementDatabase, HostileJsonRaisesTheLibrarysErrors) {
    // Malformed text and wrong types raise different classes, so the test asks for their common
    // base. The numbers sit around the edge of 32 bits: 4294967295 is accepted by the reading
    // test, 4294967296 is one too many, and 4294967296.5 is still too large once its fraction is
    // cut. 1e400 does not fit a double at all, so the parser itself rejects it.
    const std::string cases[] = {
        // Not strict JSON.
        R"({/* comment */})",
        R"({"textures": []} trailing)",
        "",
        // Values of the wrong type, at every level.
        "[]",
        "null",
        R"({"configuration": []})",
        R"({"configuration": {"configurationVersion": "3"}})",
        R"({"textures": {}})",
        R"({"textures": [1]})",
        R"({"textures": [{"path": 5}]})",
        R"({"textures": [{"hashes": []}]})",
        R"({"textures": [{"hashes": {"vaelo": 12}}]})",
        R"({"textures": [{"hashes": {"rice": null}}]})",
        R"({"operationFilters": [{"wildcard": {}}]})",
        R"({"shiftFilters": "none"})",
        R"({"extraFiles": [1]})",
        // Numbers the 32-bit fields cannot keep are type errors, never wrapped.
        R"({"configuration": {"configurationVersion": -1}})",
        R"({"configuration": {"hashVersion": 4294967296}})",
        R"({"configuration": {"hashVersion": 18446744073709551615}})",
        R"({"configuration": {"hashVersion": 1e300}})",
        R"({"configuration": {"hashVersion": -1.0}})",
        R"({"configuration": {"hashVersion": 4294967296.5}})",
        R"({"configuration": {"hashVersion": 1e400}})",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 80));
        EXPECT_THROW(parseReplacementDatabase(text), json::exception);
    }
}

// A database lists file names and hashes; text that parses into far more is refused while it is
// parsed, as the parser reads it, before the document grows past the limits. The limits here are
// small; the texture cache uses ReplacementDatabaseLimits' own.
TEST(ReplacementDatabase, ParsingStopsAtItsLimits) {
    const ReplacementDatabaseLimits limits{.depth = 8, .values = 1000, .memoryBytes = 64 * 1024};
    // Joins the copies with commas and leaves none at the end, so the result can be wrapped in
    // brackets or braces as valid JSON.
    const auto repeat = [](const std::string& part, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += (i == 0 ? "" : ",") + part;
        }
        return text;
    };
    const std::string deep = std::string(50000, '[') + std::string(50000, ']');
    // Each case is built to run into one particular limit first. The 3000 members exceed the 1000
    // values too, but the bytes must run out earlier, so each member has to count for more than
    // about 65 bytes (65536 / 1000). The long texts and keys are about 100 values holding 100000
    // bytes, which shows that the characters of both are counted.
    const struct {
        const char* name;
        std::string text;
        std::string refusal;
    } cases[] = {
        {"deep at the top", deep, "the database nests more than 8 levels deep"},
        {"deep inside a member", R"({"configuration": {"autoPath": )" + deep + "}}",
         "the database nests more than 8 levels deep"},
        {"nine levels", "[[[[[[[[[]]]]]]]]]", "the database nests more than 8 levels deep"},
        // Three bytes a value: the compressed file of a few kilobytes that held 64 MiB of these
        // would have parsed into gigabytes.
        {"empty arrays", "[" + repeat("[]", 3000) + "]", "the database holds more than 1000 values"},
        {"members", "{" + repeat(R"("k":0)", 3000) + "}", "the parsed database would take more than 65536 bytes"},
        {"long texts", "[" + repeat('"' + std::string(1000, 'x') + '"', 100) + "]",
         "the parsed database would take more than 65536 bytes"},
        {"long keys", "{" + repeat('"' + std::string(1000, 'k') + R"(":0)", 100) + "}",
         "the parsed database would take more than 65536 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Caught by hand because the message is compared as well. ADD_FAILURE records a wrongly
        // accepted text and lets the remaining cases run.
        try {
            parseReplacementDatabase(c.text, limits);
            ADD_FAILURE() << "accepted";
        } catch (const ReplacementDatabaseTooLarge& error) {
            EXPECT_EQ(error.what(), c.refusal);
        }
    }
    // The default limits refuse depth too; and what breaks JSON is still the library's error.
    EXPECT_THROW(parseReplacementDatabase(deep), ReplacementDatabaseTooLarge);
    // Only 11 values, well within the limits, so the comma before the closing bracket is what must
    // be reported.
    EXPECT_THROW(parseReplacementDatabase("[" + repeat("[]", 10) + ",]", limits), json::parse_error);

    // A database as this program writes it: four levels deep, five values an entry, and under
    // 1.5 KiB an entry parsed and read into entries together, whatever the hashes and paths (up
    // to 100 bytes) are.
    ReplacementDatabase database;
    // The multiplier is odd, so the products for 1 to 60 are all different modulo 2^64 and none is
    // 0. A repeated hash would overwrite an entry and leave fewer than 60.
    for (int i = 0; i < 60; ++i) {
        database.addReplacement(
            {std::string(100, 'p'), {hashToString(0x9E3779B97F4A7C15ull * (i + 1)), std::string(20, 'r')}});
    }
    // Five values an entry are the object, its path, the hashes object and its two hashes; auto
    // operation and shift are not written. The other 11 are the root, the configuration with its
    // five members, and the four lists. That makes 311 with no slack, so a new written member
    // needs a new count here. The four levels are root, textures, entry and hashes.
    const ReplacementDatabaseLimits perEntry{.depth = 4, .values = 60 * 5 + 11, .memoryBytes = 60 * 1536 + 4096};
    EXPECT_EQ(parseReplacementDatabase(writeReplacementDatabase(database), perEntry), database);
}

TEST(ReplacementDatabase, VersionOutOfRangeIsATypeError) {
    // The texture cache reports these through the library's message.
    try {
        parseReplacementDatabase(R"({"configuration": {"hashVersion": -5}})");
        FAIL() << "accepted";
    } catch (const json::type_error& error) {
        // The message has to name the offending number, so that a user can find it in the file.
        EXPECT_NE(std::string(error.what()).find("-5"), std::string::npos) << error.what();
    }
}

// A hash text and the number it must parse to.
struct HexCase {
    const char* text;
    std::uint64_t value;
};

TEST(ReplacementHashText, ParsesLikeStrtoullAndFormatsSixteenDigits) {
    // Leading blanks, a sign and "0x" are accepted, and reading stops at the first character that
    // is not a hex digit: "1fg2" gives 1F, and "ab.png" gives AB. Without digits the result is 0.
    // Seventeen digits saturate at the largest value, while a minus sign wraps, so "-0x10" is 2^64
    // - 16.
    const HexCase cases[] = {
        {"0123456789abcdef", 0x0123456789ABCDEF},
        {"0123456789ABCDEF", 0x0123456789ABCDEF},
        {"0x0123456789abcdef", 0x0123456789ABCDEF},
        {"0X0123456789AbCdEf", 0x0123456789ABCDEF},
        {" \t\n0x1f", 0x1F},
        {"+1f", 0x1F},
        {"1fg2", 0x1F},
        {"ab.png", 0xAB},
        {"", 0},
        {"xyz", 0},
        {"0x", 0},
        {"0xg", 0},
        {"ffffffffffffffff", UINT64_MAX},
        {"1ffffffffffffffff", UINT64_MAX},
        {"-1", UINT64_MAX},
        {"-0x10", 0xFFFFFFFFFFFFFFF0},
    };
    for (const HexCase& c : cases) {
        EXPECT_EQ(parseHexHash(c.text), c.value) << c.text;
    }
    // Output is lower case and padded with zeros, to 16 digits for 64-bit hashes and 8 for 32-bit
    // ones, unlike the free forms accepted when parsing.
    EXPECT_EQ(hashToString(std::uint64_t{0}), "0000000000000000");
    EXPECT_EQ(hashToString(std::uint64_t{0xABCDEF}), "0000000000abcdef");
    EXPECT_EQ(hashToString(UINT64_MAX), "ffffffffffffffff");
    EXPECT_EQ(hashToString32(0xABC), "00000abc");
}

// A text, a wildcard, and whether the wildcard covers the whole text.
struct WildcardCase {
    const char* text;
    const char* wildcard;
    bool matches;
};

TEST(ReplacementWildcard, MatchesWholeTextsByteByByte) {
    // "?" takes exactly one byte, "*" any run including an empty one or one with "/", and letter
    // case counts. For "abcbc" and "a*bc" the star must take the first "bc", since the ending has
    // to meet the end of the text.
    const WildcardCase cases[] = {
        {"abc", "a*c", true},
        {"ac", "a*c", true},
        {"abd", "a*c", false},
        {"", "?", false},
        {"x.PNG", "*.png", false},
        {"x.png", "*.png", true},
        {"dir/x.png", "*.png", true},
        {"", "", true},
        {"a", "", false},
        {"", "*", true},
        {"anything at all", "*", true},
        {"", "**", true},
        {"abcbc", "a*bc", true},
        {"abcbd", "a*bc", false},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*x", false},
        // A "*" in the text is matched by a "*" of the wildcard as any run, not only as itself.
        {"*b", "*", true},
        {"a*b", "a*", true},
        {"**x", "*x", true},
    };
    for (const WildcardCase& c : cases) {
        EXPECT_EQ(wildcardMatch(c.text, c.wildcard), c.matches) << c.text << " ~ " << c.wildcard;
    }
}

// POSIX's fnmatch is the reference; Windows has none.
#ifndef _WIN32
TEST(ReplacementWildcard, AgreesWithFnmatchOnRandomTexts) {
    std::mt19937 random(56);
    // Lengths run from 0 to maxLength inclusive, so empty texts and empty wildcards occur too; the
    // spaces are only filler.
    auto randomText = [&](const std::string& alphabet, std::uint32_t maxLength) {
        std::string text(std::uniform_int_distribution<std::uint32_t>(0, maxLength)(random), ' ');
        for (char& c : text) {
            c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
        }
        return text;
    };
    // The small alphabets make matches frequent enough to matter. They leave out "[" and the
    // backslash, which fnmatch reads as a set and an escape.
    for (int i = 0; i < 200000; i++) {
        const std::string text = randomText("ab./*", 10);
        const std::string wildcard = randomText("ab./*?", 7);
        // fnmatch takes the wildcard first and returns 0 for a match. With flags 0, its "*" and
        // "?" also match "/" and a leading dot.
        ASSERT_EQ(wildcardMatch(text, wildcard), fnmatch(wildcard.c_str(), text.c_str(), 0) == 0)
            << '"' << text << "\" ~ \"" << wildcard << '"';
    }
}
#endif

// Joins the copies with nothing between them, unlike the lambda of the same name in the limits
// test.
std::string repeat(const std::string& part, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += part;
    }
    return text;
}

// Pack filters are matched in time linear in the path and the wildcard; the results must be those
// of the backtracking matcher, on the cases where a search by runs goes wrong (runs that overlap
// the head or the tail, runs that begin inside an earlier partial match, "?" runs longer than a
// machine word) and on random texts.
TEST(ReplacementWildcard, LinearMatcherAgreesWithTheBacktrackingOne) {
    const std::string as(4000, 'a');
    // No outcomes are listed, as the reference supplies them. With "ab" and "ab*b" the head and
    // the tail would have to share the b, so it must fail, while "abb" has room for both. The runs
    // of 64 and 65 "?" against 64 bytes lie on either side of an exact fit, and lengths near 64
    // and 128 cross word boundaries.
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "a*c"},
        {"ac", "a*c"},
        {"abd", "a*c"},
        {"", "?"},
        {"x.PNG", "*.png"},
        {"textures/a.png", "*.png"},
        {"", ""},
        {"a", ""},
        {"", "a"},
        {"", "*"},
        {"", "***"},
        {"abc", "***"},
        {"abc", "?bc"},
        {"abc", "ab?"},
        {"ab", "?b?"},
        {"abc", "?*"},
        {"", "*?"},
        {"a", "*?*"},
        {"", "*?*"},
        {"a", "*??*"},
        {"ab", "*??*"},
        {"ab", "ab*b"},
        {"abb", "ab*b"},
        {"abab", "*ab*ab"},
        {"aab", "*ab"},
        {"abcabd", "*abd*"},
        {"aabaabaaab", "*aabaaab*"},
        {"aabaabaab", "*aabaaab*"},
        {"mississippi", "m*iss*ppi"},
        {"mississippi", "m*i?s*p?i"},
        {"*b", "*"},
        {"a*b", "a*"},
        {"**x", "*x"},
        {"a?c", "a?c"},
        {as, "*" + std::string(1000, 'a') + "b"},
        {as.substr(1) + "b", "*" + std::string(1000, 'a') + "b"},
        {as, "*" + std::string(1000, 'a') + "b*"},
        {as.substr(1) + "b" + as, "*" + std::string(1000, 'a') + "b*"},
        {as, "*" + repeat("a?", 500) + "b*"},
        {as.substr(1) + "b", "*" + repeat("a?", 500) + "b*"},
        {as, "*" + std::string(64, '?') + "*"},
        {as.substr(0, 64), "*" + std::string(65, '?') + "*"},
        {as.substr(0, 130), "*a" + std::string(127, '?') + "a*"},
        {as.substr(0, 128) + "b" + as.substr(0, 200), "*a" + std::string(126, '?') + "b*"},
        {as.substr(0, 128) + "b" + as.substr(0, 200), "*" + std::string(63, 'a') + "?" + std::string(64, 'a') + "b*"},
        {repeat("ab", 300), "*" + repeat("?b", 100) + "*" + repeat("ab", 150)},
    };
    for (const auto& [text, wildcard] : cases) {
        EXPECT_EQ(wildcardMatch(text, wildcard), testing::backtrackingWildcardMatch(text, wildcard))
            << '"' << text.substr(0, 80) << "\" ~ \"" << wildcard.substr(0, 80) << '"';
    }

    std::mt19937 random(87);
    const auto pick = [&random](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    const auto randomText = [&](const std::string& alphabet, std::size_t maxLength) {
        std::string text(pick(maxLength + 1), ' ');
        for (char& c : text) {
            c = alphabet[pick(alphabet.size())];
        }
        return text;
    };
    for (int i = 0; i < 200000; i++) {
        // The text may hold "*" and "?" as well, where they are ordinary bytes; only those in the
        // wildcard have a special meaning.
        const std::string text = randomText("ab*?", 12);
        const std::string wildcard = randomText("ab*?", 8);
        ASSERT_EQ(wildcardMatch(text, wildcard), testing::backtrackingWildcardMatch(text, wildcard))
            << '"' << text << "\" ~ \"" << wildcard << '"';
    }
    // Long texts against wildcards made from them, which match until a byte is changed: "?" for
    // bytes, "*" for runs, and long "?" runs among them.
    for (int i = 0; i < 3000; i++) {
        const std::string text = randomText("aab", 400);
        std::string wildcard;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t length = std::min(text.size() - at, pick(150) + 1);
            switch (pick(4)) {
            case 0:
                wildcard += '*';
                break;
            case 1:
                wildcard += std::string(length, '?');
                break;
            default:
                for (std::size_t k = 0; k < length; k++) {
                    wildcard += pick(8) == 0 ? '?' : text[at + k];
                }
            }
            at += length;
        }
        // The empty check must come first: pick(0) would wrap its upper bound and index far
        // outside the wildcard. The new byte may equal the old one or be a star, so a change does
        // not guarantee a mismatch and the reference still decides.
        if (!wildcard.empty() && pick(2) == 0) {
            wildcard[pick(wildcard.size())] = "ab?*"[pick(4)];
        }
        ASSERT_EQ(wildcardMatch(text, wildcard), testing::backtrackingWildcardMatch(text, wildcard))
            << '"' << text << "\" ~ \"" << wildcard << '"';
    }
}

// What a match is counted to take before it is done (wildcardMatchWork) holds what the matcher
// itself counts while it matches, for paths that take it through every run, and is not far above
// it: for filters as packs write them and for hostile ones whose work lies in setting searches up
// (many short runs, empty pieces, long runs holding "?" with many byte values) or in searching.
TEST(ReplacementWildcard, WorkCountedBeforeAMatchHoldsWhatTheMatcherDoes) {
    // Cycles through the bytes 1 to 255 and leaves out 0. The length of 4093 brings the wildcard
    // built from it, with its two stars and "?", to 4096 bytes.
    std::string byteValues(4093, ' ');
    for (std::size_t i = 0; i < byteValues.size(); i++) {
        byteValues[i] = static_cast<char>(1 + i % 255);
    }
    const std::string path = "textures/castle/characters/hero_1234_diffuse.png";
    const std::string as(4096, 'a');
    // Most of the demanding cases use texts and wildcards near 4096 bytes, where a wrong growth
    // rate shows. "a?" repeated 32 times plus "b" is 65 bytes, one more than 64 bits can hold,
    // hence two words; 1000 repeats give 2001 bytes and so 32 words.
    const struct {
        const char* name;
        std::string text;
        std::string wildcard;
    } cases[] = {
        {"every path", path, "*"},
        {"a folder", path, "textures/castle/*"},
        {"an extension", path, "*.png"},
        {"two runs", path, "*/characters/*_diffuse.*"},
        {"a level of detail", "textures/field/grass_lod2.dds", "*_lod?.*"},
        {"no level of detail", path, "*_lod?.*"},
        {"no star", as, as},
        {"one-byte runs", as, repeat("*a", 2047) + "*"},
        {"one-byte runs of ?", as, repeat("*?", 2047) + "*"},
        {"two-byte runs", repeat("ab", 2048), repeat("*ab", 1365) + "*"},
        {"empty pieces", as, std::string(4096, '*')},
        {"a run found last", std::string(4095, 'b') + "a", "*a*"},
        {"a run never found", as, "*b*"},
        {"a long tail", as, "*" + std::string(2000, 'a') + "b"},
        {"a long run stepping back", as, "*" + std::string(2000, 'a') + "b*"},
        {"a ? run never found", as, "*?b*"},
        {"a ? run of two words", as, "*" + repeat("a?", 32) + "b*"},
        {"a ? run of 32 words", as, "*" + repeat("a?", 1000) + "b*"},
        {"? only", as, "*" + std::string(4094, '?') + "*"},
        {"a ? run of every byte value", "x" + byteValues + "y", "*?" + byteValues + "*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CountedWildcardMatch counted = countedWildcardMatch(c.text, c.wildcard);
        // The counting variant must reach the same answer as the ordinary one, or its steps would
        // say nothing about the real match.
        EXPECT_EQ(counted.matches, wildcardMatch(c.text, c.wildcard));
        // The work is derived from the wildcard alone and then applied to a text length, so it is
        // known before any byte of the path is looked at.
        const std::uint64_t estimate = wildcardMatchWork(c.wildcard).of(c.text.size());
        EXPECT_GE(estimate, counted.steps);
        // Keeps the estimate useful as well as sufficient: for 1000 counted steps it must lie
        // between 1000 and 4000. A change to the matcher's steps may need the estimate changed
        // with it.
        EXPECT_LE(estimate, 4 * counted.steps);
    }

    // Whatever the text, the estimate holds.
    std::mt19937 random(31);
    const auto pick = [&random](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    for (int i = 0; i < 20000; i++) {
        std::string text(pick(200), 'a');
        for (char& c : text) {
            c = "aab"[pick(3)];
        }
        std::string wildcard(pick(100), '*');
        for (char& c : wildcard) {
            c = "aab*?"[pick(5)];
        }
        const CountedWildcardMatch counted = countedWildcardMatch(text, wildcard);
        // Only the upper bound is checked here. A random text can fail at its first byte after
        // very few steps, while the estimate knows just its length, so no fixed factor would hold.
        ASSERT_LE(counted.steps, wildcardMatchWork(wildcard).of(text.size()))
            << '"' << text << "\" ~ \"" << wildcard << '"';
    }
}

} // namespace
} // namespace Vaelo
