#include "vaelo/replacement_database.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "vaelo/replacement_scan.h"

namespace Vaelo {

// Unknown names read as the first value, and values outside a table are written as its first name.
NLOHMANN_JSON_SERIALIZE_ENUM(ReplacementAutoPath, {
                                                      {ReplacementAutoPath::Vaelo, "vaelo"},
                                                      {ReplacementAutoPath::Rice, "rice"},
                                                  })
NLOHMANN_JSON_SERIALIZE_ENUM(ReplacementOperation, {
                                                       {ReplacementOperation::Preload, "preload"},
                                                       {ReplacementOperation::Stream, "stream"},
                                                       {ReplacementOperation::Stall, "stall"},
                                                       {ReplacementOperation::Auto, "auto"},
                                                   })
NLOHMANN_JSON_SERIALIZE_ENUM(ReplacementShift, {
                                                   {ReplacementShift::None, "none"},
                                                   {ReplacementShift::Half, "half"},
                                                   {ReplacementShift::Auto, "auto"},
                                               })

namespace {

using nlohmann::json;

// The file layout this reader and writer follow.
constexpr std::uint32_t currentConfigurationVersion = 3;

// The member `key` of `object`, null when absent; a value that is not an object raises the
// library's type error, as any other value of the wrong type does.
const json* findMember(const json& object, const char* key) {
    if (!object.is_object()) {
        throw json::type_error::create(302, std::string("type must be object, but is ") + object.type_name(), &object);
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

template <typename T> T readMember(const json& object, const char* key, T absent) {
    const json* value = findMember(object, key);
    return value == nullptr ? absent : value->get<T>();
}

// A 32-bit field from any JSON number that holds a value it can keep. The library's own
// conversion would wrap a negative or too large integer and leave a float out of range
// undefined; those are type errors of the file here, like a value of the wrong type.
std::uint32_t readUint32(const json& value) {
    constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= max) {
            return static_cast<std::uint32_t>(number);
        }
    } else if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= 0 && number <= max) {
            return static_cast<std::uint32_t>(number);
        }
    } else if (value.is_number_float()) {
        // Truncated toward zero as the library converts, when the result is representable.
        const auto number = value.get<double>();
        if (number > -1.0 && number < 4294967296.0) {
            return static_cast<std::uint32_t>(number);
        }
    } else {
        // Not a number: the library's own type error.
        return value.get<std::uint32_t>();
    }
    throw json::type_error::create(302, "type must be an unsigned 32-bit number, but is " + value.dump(), &value);
}

std::uint32_t readUint32Member(const json& object, const char* key, std::uint32_t absent) {
    const json* value = findMember(object, key);
    return value == nullptr ? absent : readUint32(*value);
}

// An explicit value stands; auto takes the default, then the value of each filter whose wildcard
// matches the path, so the last match wins.
template <typename Value, typename Filter>
Value resolveByFilters(const std::string& path, Value value, Value defaultValue, const std::vector<Filter>& filters,
                       Value Filter::*filterValue) {
    if (value != Value::Auto) {
        return value;
    }
    Value resolved = defaultValue;
    for (const Filter& filter : filters) {
        if (wildcardMatch(path, filter.wildcard)) {
            resolved = filter.*filterValue;
        }
    }
    return resolved;
}

std::string wildcardWithSlashes(std::string wildcard) {
    std::replace(wildcard.begin(), wildcard.end(), '\\', '/');
    return wildcard;
}

} // namespace

void to_json(json& json, const ReplacementConfiguration& configuration) {
    json["configurationVersion"] = currentConfigurationVersion;
    json["autoPath"] = configuration.autoPath;
    json["defaultOperation"] = configuration.defaultOperation;
    json["defaultShift"] = configuration.defaultShift;
    json["hashVersion"] = configuration.hashVersion;
}

void from_json(const json& json, ReplacementConfiguration& configuration) {
    // Files before version 3 drew every replacement unshifted.
    configuration.configurationVersion = readUint32Member(json, "configurationVersion", 1);
    configuration.autoPath = readMember(json, "autoPath", ReplacementAutoPath::Vaelo);
    configuration.defaultOperation = readMember(json, "defaultOperation", ReplacementOperation::Stream);
    configuration.defaultShift =
        readMember(json, "defaultShift",
                   configuration.configurationVersion >= 3 ? ReplacementShift::Half : ReplacementShift::None);
    configuration.hashVersion = readUint32Member(json, "hashVersion", 1);
}

void to_json(json& json, const ReplacementTexture& texture) {
    json["path"] = texture.path;
    json["hashes"] = {{"vaelo", texture.hashes.vaelo}, {"rice", texture.hashes.rice}};
    if (texture.operation != ReplacementOperation::Auto) {
        json["operation"] = texture.operation;
    }
    if (texture.shift != ReplacementShift::Auto) {
        json["shift"] = texture.shift;
    }
}

void from_json(const json& json, ReplacementTexture& texture) {
    texture.path = readMember(json, "path", std::string());
    texture.hashes = {};
    if (const nlohmann::json* hashes = findMember(json, "hashes")) {
        // Older packs name the hash "vaelov1".
        const nlohmann::json* vaelo = findMember(*hashes, "vaelo");
        texture.hashes.vaelo =
            vaelo != nullptr ? vaelo->get<std::string>() : readMember(*hashes, "vaelov1", std::string());
        texture.hashes.rice = readMember(*hashes, "rice", std::string());
    }
    texture.operation = readMember(json, "operation", ReplacementOperation::Auto);
    texture.shift = readMember(json, "shift", ReplacementShift::Auto);
}

void to_json(json& json, const ReplacementOperationFilter& filter) {
    json["wildcard"] = filter.wildcard;
    json["operation"] = filter.operation;
}

void from_json(const json& json, ReplacementOperationFilter& filter) {
    filter.wildcard = wildcardWithSlashes(readMember(json, "wildcard", std::string()));
    filter.operation = readMember(json, "operation", ReplacementOperation::Stream);
}

void to_json(json& json, const ReplacementShiftFilter& filter) {
    json["wildcard"] = filter.wildcard;
    json["shift"] = filter.shift;
}

void from_json(const json& json, ReplacementShiftFilter& filter) {
    filter.wildcard = wildcardWithSlashes(readMember(json, "wildcard", std::string()));
    filter.shift = readMember(json, "shift", ReplacementShift::Half);
}

void to_json(json& json, const ReplacementDatabase& database) {
    json["configuration"] = database.configuration;
    json["textures"] = database.textures;
    json["operationFilters"] = database.operationFilters;
    json["shiftFilters"] = database.shiftFilters;
    json["extraFiles"] = database.extraFiles;
}

void from_json(const json& json, ReplacementDatabase& database) {
    database.configuration = readMember(json, "configuration", ReplacementConfiguration());
    database.textures = readMember(json, "textures", std::vector<ReplacementTexture>());
    database.operationFilters = readMember(json, "operationFilters", std::vector<ReplacementOperationFilter>());
    database.shiftFilters = readMember(json, "shiftFilters", std::vector<ReplacementShiftFilter>());
    database.extraFiles = readMember(json, "extraFiles", std::vector<std::string>());
    database.buildHashIndex();
    // The file's version only chose the default shift; what is in memory is the current layout.
    database.configuration.configurationVersion = currentConfigurationVersion;
}

ReplacementDatabase parseReplacementDatabase(std::string_view text) {
    return json::parse(text, nullptr, true, /*ignore_comments=*/false).get<ReplacementDatabase>();
}

std::string writeReplacementDatabase(const ReplacementDatabase& database) {
    // nlohmann's objects are ordered maps, so the keys come out sorted.
    return json(database).dump(4);
}

std::uint32_t ReplacementDatabase::addReplacement(const ReplacementTexture& texture) {
    const std::uint64_t hash = parseHexHash(texture.hashes.vaelo);
    const auto [it, added] = hashIndex.try_emplace(hash, static_cast<std::uint32_t>(textures.size()));
    if (added) {
        textures.push_back(texture);
    } else {
        textures[it->second] = texture;
    }
    return it->second;
}

ReplacementTexture ReplacementDatabase::getReplacement(std::uint64_t hash) const {
    const auto it = hashIndex.find(hash);
    return it == hashIndex.end() ? ReplacementTexture() : textures[it->second];
}

ReplacementTexture ReplacementDatabase::getReplacement(const std::string& hash) const {
    return getReplacement(parseHexHash(hash));
}

void ReplacementDatabase::changeReplacementHash(const std::string& oldHash, const ReplacementTexture& texture) {
    const std::uint64_t oldValue = parseHexHash(oldHash);
    const std::uint64_t newValue = parseHexHash(texture.hashes.vaelo);
    const auto it = hashIndex.find(oldValue);
    if (it == hashIndex.end()) {
        return;
    }
    const std::uint32_t position = it->second;
    textures[position] = texture;
    if (oldValue != newValue) {
        hashIndex.erase(it);
    }
    hashIndex[newValue] = position;
}

ReplacementOperation ReplacementDatabase::resolveOperation(const std::string& path,
                                                           ReplacementOperation operation) const {
    return resolveByFilters(path, operation, configuration.defaultOperation, operationFilters,
                            &ReplacementOperationFilter::operation);
}

ReplacementShift ReplacementDatabase::resolveShift(const std::string& path, ReplacementShift shift) const {
    return resolveByFilters(path, shift, configuration.defaultShift, shiftFilters, &ReplacementShiftFilter::shift);
}

void ReplacementDatabase::resolveOperations(ReplacementResolvedPathMap& resolvedPathMap) const {
    for (auto& [hash, record] : resolvedPathMap) {
        record.resolvedOperation = resolveOperation(record.relativePath, record.entryOperation);
    }
}

void ReplacementDatabase::resolveShifts(ReplacementResolvedPathMap& resolvedPathMap) const {
    for (auto& [hash, record] : resolvedPathMap) {
        record.resolvedShift = resolveShift(record.relativePath, record.entryShift);
    }
}

void ReplacementDatabase::buildHashIndex() {
    hashIndex.clear();
    hashIndex.reserve(textures.size());
    for (std::uint32_t position = 0; position < textures.size(); position++) {
        const std::string& hash = textures[position].hashes.vaelo;
        if (!hash.empty()) {
            hashIndex[parseHexHash(hash)] = position;
        }
    }
}

std::uint64_t parseHexHash(const std::string& text) {
    return std::strtoull(text.c_str(), nullptr, 16);
}

namespace {

template <typename Hash> std::string paddedHex(Hash hash) {
    std::string text(sizeof(Hash) * 2, '0');
    char digits[sizeof(Hash) * 2];
    const auto end = std::to_chars(digits, digits + sizeof(digits), hash, 16).ptr;
    std::copy(digits, end, text.end() - (end - digits));
    return text;
}

} // namespace

std::string hashToString(std::uint64_t hash) {
    return paddedHex(hash);
}

std::string hashToString32(std::uint32_t hash) {
    return paddedHex(hash);
}

bool wildcardMatch(std::string_view text, std::string_view wildcard) {
    constexpr std::size_t none = std::string_view::npos;
    std::size_t s = 0;
    std::size_t p = 0;
    // The last "*" seen and the text position it was seen at: where a failed match resumes.
    std::size_t starP = none;
    std::size_t starS = 0;
    while (s < text.size()) {
        // "*" is tested first, so that a "*" in the text does not make it match only itself.
        if (p < wildcard.size() && wildcard[p] == '*') {
            starP = p++;
            starS = s;
        } else if (p < wildcard.size() && (wildcard[p] == '?' || wildcard[p] == text[s])) {
            s++;
            p++;
        } else if (starP != none) {
            // Let the last "*" swallow one more byte and try again after it.
            p = starP + 1;
            s = ++starS;
        } else {
            return false;
        }
    }
    while (p < wildcard.size() && wildcard[p] == '*') {
        p++;
    }
    return p == wildcard.size();
}

} // namespace Vaelo
