#pragma once

// The frame pipeline's light record, LightDesc: the light presets' LightDescription under the
// pipeline's name (one record, 80 bytes, read by the GPU).

#include "vaelo/light_description.h"
