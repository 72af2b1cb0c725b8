#include "plixo/guest_range.h"

#include <atomic>

#include "platform/virtual_memory.h"
#include "plixo/rdram.h"

namespace plixo {
namespace {

constexpr std::uint32_t kSegmentMask = 0xE0000000u;

// KSEG1 is the uncached view of the same physical memory as KSEG0.
std::int64_t translate_kseg1_only(std::uint32_t address) {
    if ((address & kSegmentMask) == kKseg1Base) {
        return static_cast<std::int32_t>(address - (kKseg1Base - kKseg0Base));
    }
    // Not mapped: an address that no RDRAM range contains.
    return 0;
}

std::atomic<AddressTranslator> installed_translator{translate_kseg1_only};

} // namespace

void set_address_translator(AddressTranslator translator) {
    installed_translator.store(translator != nullptr ? translator : translate_kseg1_only);
}

std::optional<std::uint32_t> resolve_guest_range(std::uint32_t address, std::uint32_t size) {
    std::uint32_t kseg0 = address;
    if ((address & kSegmentMask) != kKseg0Base) {
        kseg0 = static_cast<std::uint32_t>(installed_translator.load()(address));
    }
    // Below KSEG0 the offset wraps past 2 GiB, so the window test also rejects it.
    const std::uint64_t end = std::uint64_t{rdram_offset(kseg0)} + size;
    if (end > platform::kRdramWindowSize) {
        return std::nullopt;
    }
    return kseg0;
}

} // namespace plixo
