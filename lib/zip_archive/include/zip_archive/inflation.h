#pragma once

// How far data packed in an archive may unpack past its packed size. A few kilobytes of zeros
// compress to almost nothing and unpack to gigabytes: whoever unpacks what strangers packed
// bounds the ratio, beyond an amount small enough to unpack whatever it holds. Real content
// (images, code, text) rarely unpacks to more than ten times its packed size.

#include <cstdint>

namespace zip_archive {

inline constexpr std::uint64_t kDefaultMaxInflationRatio = 100;

struct InflationLimit {
    // Up to this many unpacked bytes the ratio does not matter.
    std::uint64_t free_bytes = 0;
    // Past them, the unpacked bytes may be at most this many times the packed ones; 0 for no
    // bound.
    std::uint64_t max_ratio = kDefaultMaxInflationRatio;

    bool allows(std::uint64_t packed, std::uint64_t unpacked) const {
        return unpacked <= free_bytes || max_ratio == 0 || packed >= unpacked / max_ratio;
    }
};

} // namespace zip_archive
