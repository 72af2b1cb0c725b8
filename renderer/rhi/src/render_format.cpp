/*
 * Answers questions about a format from one shared table.
 */
#include "vaelo/render_types.h"

#include "render_format_table.h"

namespace Vaelo {

namespace {

// Codes at or past RenderFormatCount use entry 0, UNKNOWN, which keeps the lookup inside the
// table.
const RenderFormatInfo& formatInfo(RenderFormat format) {
    const auto code = static_cast<std::uint32_t>(format);
    return RenderFormatTable[code < RenderFormatCount ? code : 0];
}

} // namespace

std::uint32_t renderFormatToDXGI(RenderFormat format) {
    return formatInfo(format).dxgiFormat;
}

const char* renderFormatName(RenderFormat format) {
    return formatInfo(format).name;
}

std::uint32_t RenderFormatSize(RenderFormat format) {
    return formatInfo(format).size;
}

} // namespace Vaelo
