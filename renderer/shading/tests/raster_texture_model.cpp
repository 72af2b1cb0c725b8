#include "raster_model.h"

namespace Vaelo::testing {

RasterModelTexels modelFetchTexels(const RasterModelTexelInputs&, const RasterInputs&) {
    return {};
}

} // namespace Vaelo::testing
