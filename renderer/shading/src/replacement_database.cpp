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

// The members of one object of the file as the reader takes them in: whatever it does not take
// in (a key it does not know, a name outside its table) stays kept, to be written back.
class ObjectReader {
public:
    // A value that is not an object raises the library's type error, as any other value of the
    // wrong type does.
    explicit ObjectReader(const json& object) : object(object) {
        if (!object.is_object()) {
            throw json::type_error::create(302, std::string("type must be object, but is ") + object.type_name(),
                                           &object);
        }
    }

    // The member `key`, null when absent.
    const json* find(const char* key) {
        const auto it = object.find(key);
        if (it == object.end()) {
            return nullptr;
        }
        taken.push_back(&it.key());
        return &*it;
    }

    template <typename T> T read(const char* key, T absent) {
        const json* value = find(key);
        return value == nullptr ? absent : value->get<T>();
    }

    std::uint32_t readUint32(const char* key, std::uint32_t absent) {
        const json* value = find(key);
        return value == nullptr ? absent : Vaelo::readUint32(*value);
    }

    // A name outside its table reads as the table's first value and stays kept as it was written.
    template <typename Name> Name readName(const char* key, Name absent) {
        const json* value = find(key);
        if (value == nullptr) {
            return absent;
        }
        const Name name = value->get<Name>();
        if (json(name) != *value) {
            taken.pop_back();
        }
        return name;
    }

    // What was not taken in, as the JSON text of an object of those members; empty when everything
    // was. Written member by member: a copy of the members as a document would hold a second time
    // what the document holds.
    std::string kept() const {
        if (taken.size() == object.size()) {
            return std::string();
        }
        std::string text = "{";
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (std::find(taken.begin(), taken.end(), &it.key()) == taken.end()) {
                text += text.size() == 1 ? "" : ",";
                text += json(it.key()).dump() + ":" + it.value().dump();
            }
        }
        return text.size() == 1 ? std::string() : text + "}";
    }

private:
    const json& object;
    // The keys taken in, by the address of the object's own key.
    std::vector<const std::string*> taken;
};

// Writes back what a reader kept beside the fields of `object`; a kept name stands in place of
// the first value it was read as.
void writeKept(json& object, const std::string& kept) {
    if (kept.empty()) {
        return;
    }
    json members = json::parse(kept);
    for (auto& [key, value] : members.items()) {
        object[key] = std::move(value);
    }
}

// What is kept, without `key`: the field was edited.
void forgetKept(std::string& kept, const char* key) {
    if (kept.empty()) {
        return;
    }
    json rest = json::parse(kept);
    rest.erase(key);
    kept = rest.empty() ? std::string() : rest.dump();
}

// An explicit value stands; auto takes the value of the last filter whose wildcard matches the
// path, or the default when none does.
template <typename Value, typename Filter>
Value resolveByFilters(const std::string& path, Value value, Value defaultValue, const std::vector<Filter>& filters,
                       Value Filter::*filterValue) {
    if (value != Value::Auto) {
        return value;
    }
    for (auto filter = filters.rbegin(); filter != filters.rend(); ++filter) {
        if (wildcardMatch(path, filter->wildcard)) {
            return (*filter).*filterValue;
        }
    }
    return defaultValue;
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
    writeKept(json, configuration.kept);
}

void from_json(const json& json, ReplacementConfiguration& configuration) {
    ObjectReader reader(json);
    // Files before version 3 drew every replacement unshifted.
    configuration.configurationVersion = reader.readUint32("configurationVersion", 1);
    configuration.autoPath = reader.readName("autoPath", ReplacementAutoPath::Vaelo);
    configuration.defaultOperation = reader.readName("defaultOperation", ReplacementOperation::Stream);
    configuration.defaultShift = reader.readName(
        "defaultShift", configuration.configurationVersion >= 3 ? ReplacementShift::Half : ReplacementShift::None);
    configuration.hashVersion = reader.readUint32("hashVersion", 1);
    configuration.kept = reader.kept();
}

void to_json(json& json, const ReplacementHashes& hashes) {
    json["vaelo"] = hashes.vaelo;
    json["rice"] = hashes.rice;
    writeKept(json, hashes.kept);
}

void from_json(const json& json, ReplacementHashes& hashes) {
    ObjectReader reader(json);
    // Older packs name the hash "vaelov1".
    const nlohmann::json* vaelo = reader.find("vaelo");
    hashes.vaelo = vaelo != nullptr ? vaelo->get<std::string>() : reader.read("vaelov1", std::string());
    hashes.rice = reader.read("rice", std::string());
    hashes.kept = reader.kept();
}

void to_json(json& json, const ReplacementTexture& texture) {
    json["path"] = texture.path;
    json["hashes"] = texture.hashes;
    if (texture.operation != ReplacementOperation::Auto) {
        json["operation"] = texture.operation;
    }
    if (texture.shift != ReplacementShift::Auto) {
        json["shift"] = texture.shift;
    }
    writeKept(json, texture.kept);
}

void from_json(const json& json, ReplacementTexture& texture) {
    ObjectReader reader(json);
    texture.path = reader.read("path", std::string());
    texture.hashes = reader.read("hashes", ReplacementHashes());
    texture.operation = reader.readName("operation", ReplacementOperation::Auto);
    texture.shift = reader.readName("shift", ReplacementShift::Auto);
    texture.kept = reader.kept();
}

namespace {

// The two kinds of filter: a wildcard and the value it gives.
template <typename Filter, typename Value>
void writeFilter(json& json, const Filter& filter, const char* key, Value Filter::*value) {
    json["wildcard"] = filter.wildcard;
    json[key] = filter.*value;
    writeKept(json, filter.kept);
}

template <typename Filter, typename Value>
void readFilter(const json& json, Filter& filter, const char* key, Value Filter::*value, Value absent) {
    ObjectReader reader(json);
    filter.wildcard = wildcardWithSlashes(reader.read("wildcard", std::string()));
    filter.*value = reader.readName(key, absent);
    filter.kept = reader.kept();
}

} // namespace

void to_json(json& json, const ReplacementOperationFilter& filter) {
    writeFilter(json, filter, "operation", &ReplacementOperationFilter::operation);
}

void from_json(const json& json, ReplacementOperationFilter& filter) {
    readFilter(json, filter, "operation", &ReplacementOperationFilter::operation, ReplacementOperation::Stream);
}

void to_json(json& json, const ReplacementShiftFilter& filter) {
    writeFilter(json, filter, "shift", &ReplacementShiftFilter::shift);
}

void from_json(const json& json, ReplacementShiftFilter& filter) {
    readFilter(json, filter, "shift", &ReplacementShiftFilter::shift, ReplacementShift::Half);
}

void to_json(json& json, const ReplacementDatabase& database) {
    json["configuration"] = database.configuration;
    json["textures"] = database.textures;
    json["operationFilters"] = database.operationFilters;
    json["shiftFilters"] = database.shiftFilters;
    json["extraFiles"] = database.extraFiles;
    writeKept(json, database.kept);
}

namespace {

// What a database's parts hold beside their own records.
std::uint64_t heldBytes(const std::string& text) {
    return ReplacementLoadBudget::stringBytes(text);
}

std::uint64_t heldBytes(const ReplacementTexture& texture) {
    return heldBytes(texture.path) + heldBytes(texture.hashes.vaelo) + heldBytes(texture.hashes.rice) +
           heldBytes(texture.hashes.kept) + heldBytes(texture.kept);
}

template <typename Filter> std::uint64_t heldBytes(const Filter& filter) {
    return heldBytes(filter.wildcard) + heldBytes(filter.kept);
}

void checkLength(const std::string& text, const char* what, const ReplacementLoadBudget& budget) {
    if (text.size() > budget.limits.pathBytes) {
        throw ReplacementDatabaseTooLarge(std::string("the database holds ") + what + " of " +
                                          std::to_string(text.size()) + " bytes, more than the " +
                                          std::to_string(budget.limits.pathBytes) + " " + what + " may have");
    }
}

void checkLengths(const ReplacementTexture& texture, const ReplacementLoadBudget& budget) {
    checkLength(texture.path, "a path", budget);
}

template <typename Filter> void checkLengths(const Filter& filter, const ReplacementLoadBudget& budget) {
    checkLength(filter.wildcard, "a wildcard", budget);
}

void checkLengths(const std::string&, const ReplacementLoadBudget&) {}

constexpr const char* entriesWhat = "the database's entries";

// The array member `key` into `values`. The array's storage is held before it is reserved and
// each element once it is read, so that a document of many small objects is refused before the
// entries it would make are.
template <typename Value>
void readArray(ObjectReader& reader, const char* key, std::vector<Value>& values, ReplacementLoadBudget& budget) {
    values.clear();
    const json* array = reader.find(key);
    if (array == nullptr) {
        return;
    }
    if (!array->is_array()) {
        throw json::type_error::create(302, std::string("type must be array, but is ") + array->type_name(), array);
    }
    budget.hold(ReplacementLoadBudget::blockBytes(std::uint64_t(array->size()) * sizeof(Value)), entriesWhat);
    values.reserve(array->size());
    for (const json& element : *array) {
        Value value = element.get<Value>();
        checkLengths(value, budget);
        budget.hold(heldBytes(value), entriesWhat);
        values.push_back(std::move(value));
    }
}

void readDatabase(const json& json, ReplacementDatabase& database, ReplacementLoadBudget& budget) {
    ObjectReader reader(json);
    database.configuration = reader.read("configuration", ReplacementConfiguration());
    readArray(reader, "textures", database.textures, budget);
    readArray(reader, "operationFilters", database.operationFilters, budget);
    readArray(reader, "shiftFilters", database.shiftFilters, budget);
    readArray(reader, "extraFiles", database.extraFiles, budget);
    database.kept = reader.kept();
    budget.hold(heldBytes(database.kept), entriesWhat);
    // The hash index: a node per entry with a hash, buckets for all.
    const auto hashed = std::count_if(database.textures.begin(), database.textures.end(),
                                      [](const ReplacementTexture& texture) { return !texture.hashes.vaelo.empty(); });
    budget.hold(std::uint64_t(hashed) *
                        ReplacementLoadBudget::hashNodeBytes(sizeof(std::pair<const std::uint64_t, std::uint32_t>)) +
                    ReplacementLoadBudget::bucketBytes(database.textures.size()),
                entriesWhat);
    database.buildHashIndex();
    // The file's version only chose the default shift; what is in memory is the current layout.
    database.configuration.configurationVersion = currentConfigurationVersion;
}

} // namespace

void ReplacementConfiguration::setDefaultOperation(ReplacementOperation operation) {
    defaultOperation = operation;
    forgetKept(kept, "defaultOperation");
}

void ReplacementConfiguration::setDefaultShift(ReplacementShift shift) {
    defaultShift = shift;
    forgetKept(kept, "defaultShift");
}

void ReplacementTexture::setOperation(ReplacementOperation value) {
    operation = value;
    forgetKept(kept, "operation");
}

void ReplacementTexture::setShift(ReplacementShift value) {
    shift = value;
    forgetKept(kept, "shift");
}

namespace {

// Builds the document from the parser's events as the library's own builder does, counting on
// the way what the document will hold; the first event past a limit ends the parse, before
// anything more is allocated.
class BoundedDocumentBuilder {
public:
    explicit BoundedDocumentBuilder(ReplacementLoadBudget& budget) : budget(budget) {}

    bool null() { return place(nullptr, 0); }
    bool boolean(bool value) { return place(value, 0); }
    bool number_integer(json::number_integer_t value) { return place(value, 0); }
    bool number_unsigned(json::number_unsigned_t value) { return place(value, 0); }
    bool number_float(json::number_float_t value, const json::string_t&) { return place(value, 0); }
    bool string(json::string_t& value) { return place(std::move(value), StringBytes + value.size()); }
    bool binary(json::binary_t&) {
        // JSON text has none.
        refusal = "the database holds binary data";
        return false;
    }
    bool start_object(std::size_t) { return open(json::value_t::object, ObjectBytes); }
    bool start_array(std::size_t) { return open(json::value_t::array, ArrayBytes); }
    bool key(json::string_t& key) {
        count(MemberBytes + key.size());
        member = &(*containers.back())[key];
        return true;
    }
    bool end_object() {
        containers.pop_back();
        return true;
    }
    bool end_array() {
        containers.pop_back();
        return true;
    }
    // The library's own error, as its own builder raises it.
    template <typename Exception> bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

    json document;
    // Which limit ended the parse.
    std::string refusal;

private:
    // What the library's layout holds per value: its slot in its container (with an array's
    // spare capacity); an object's tree, an array's vector and a text's string besides; a
    // member's tree node with its key.
    static constexpr std::uint64_t ValueBytes = 32;
    static constexpr std::uint64_t ObjectBytes = 64;
    static constexpr std::uint64_t ArrayBytes = 32;
    static constexpr std::uint64_t StringBytes = 48;
    static constexpr std::uint64_t MemberBytes = 96;

    // Past the memory limit the budget ends the parse with its own exception.
    void count(std::uint64_t bytes) { budget.hold(bytes, "the parsed database"); }
    bool countValue(std::uint64_t bytes) {
        if (++values > budget.limits.values) {
            refusal = "the database holds more than " + std::to_string(budget.limits.values) + " values";
            return false;
        }
        count(ValueBytes + bytes);
        return true;
    }
    json* store(json&& value) {
        if (containers.empty()) {
            document = std::move(value);
            return &document;
        }
        json& container = *containers.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *member = std::move(value);
        return member;
    }
    template <typename Value> bool place(Value&& value, std::uint64_t bytes) {
        if (!countValue(bytes)) {
            return false;
        }
        store(json(std::forward<Value>(value)));
        return true;
    }
    bool open(json::value_t type, std::uint64_t bytes) {
        if (containers.size() >= budget.limits.depth) {
            refusal = "the database nests more than " + std::to_string(budget.limits.depth) + " levels deep";
            return false;
        }
        if (!countValue(bytes)) {
            return false;
        }
        containers.push_back(store(json(type)));
        return true;
    }

    ReplacementLoadBudget& budget;
    // The containers being filled, outermost first; an inner one never moves while it is open.
    std::vector<json*> containers;
    json* member = nullptr; // the value of the key just read
    std::uint64_t values = 0;
};

} // namespace

ReplacementDatabase parseReplacementDatabase(std::string_view text, const ReplacementDatabaseLimits& limits) {
    ReplacementLoadBudget budget(limits);
    return parseReplacementDatabase(text, budget);
}

ReplacementDatabase parseReplacementDatabase(std::string_view text, ReplacementLoadBudget& budget) {
    // The JSON reader takes a NUL byte outside a string for the end of the text, so a database
    // followed by NULs would be taken whole, its NULs buying work for its entries. JSON never holds
    // one: such a file is damaged.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        throw json::parse_error::create(101, nul + 1, "a NUL byte, which JSON text never holds", nullptr);
    }
    const std::uint64_t heldBefore = budget.heldBytes();
    try {
        ReplacementDatabase database;
        std::uint64_t documentBytes = 0;
        {
            BoundedDocumentBuilder builder(budget);
            if (!json::sax_parse(text, &builder, json::input_format_t::json, /*strict=*/true,
                                 /*ignore_comments=*/false)) {
                throw ReplacementDatabaseTooLarge(builder.refusal);
            }
            documentBytes = budget.heldBytes() - heldBefore;
            readDatabase(builder.document, database, budget);
        }
        budget.release(documentBytes);
        return database;
    } catch (...) {
        budget.releaseTo(heldBefore);
        throw;
    }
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

ReplacementFilterWork ReplacementDatabase::filterWork() const {
    ReplacementFilterWork work;
    const auto add = [&work](const std::string& wildcard) {
        const ReplacementFilterWork match = wildcardMatchWork(wildcard);
        work.perPathByte += match.perPathByte;
        work.fixed += match.fixed;
    };
    for (const ReplacementOperationFilter& filter : operationFilters) {
        add(filter.wildcard);
    }
    for (const ReplacementShiftFilter& filter : shiftFilters) {
        add(filter.wildcard);
    }
    return work;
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

} // namespace Vaelo
