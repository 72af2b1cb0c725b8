/*
 * Pairs a text's bytes with a source URL set separately, empty until then, for read-only access.
 */
#pragma once

// Bytes in memory with the URL they came from.

#include "ui_toolkit/types.h"

#include <cstdint>

namespace Rml {

class StreamMemory {
public:
    StreamMemory() = default;
    // Takes exactly `size` bytes, so `data` needs no terminating zero and zeros inside it are
    // kept.
    StreamMemory(const std::uint8_t* data, std::size_t size) : data_(reinterpret_cast<const char*>(data), size) {}
    explicit StreamMemory(String data) : data_(std::move(data)) {}

    void SetSourceURL(const String& url) { source_url_ = url; }
    const String& GetSourceURL() const { return source_url_; }
    const String& GetData() const { return data_; }

private:
    String data_;
    String source_url_;
};

} // namespace Rml
