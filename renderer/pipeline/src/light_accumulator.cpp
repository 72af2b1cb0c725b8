/*
 * Gathers lights from the RSP's light records and condenses the strongest directional one into a
 * LightDesc. Directional lights of equal direction are merged into one weighted entry, while
 * ambient lights go into a separate sum and count. estimate() reads only the directional entries
 * and changes nothing; the sums keep growing until reset().
 */
#include "vaelo/light_accumulator.h"

#include <cstddef>

namespace Vaelo {

namespace {

// The light records lie in RDRAM word order: the console's byte k is host byte k ^ 3.
std::uint8_t consoleByte(const RSP& rsp, std::size_t index, std::size_t k) {
    // Reverses the bytes within each four-byte word: byte 0 is read from 3, byte 8 from 11. The
    // index is not checked here, so callers test hasLightRecord() first.
    return rsp.lights[index][k ^ 3];
}

bool hasLightRecord(std::uint8_t index) {
    return index < RSP::lightRecordCount;
}

void store3(float (&out)[3], const float4& v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

} // namespace

void LightAccumulator::reset() {
    directional.clear();
    ambientSum = float4{};
    ambientCount = 0;
}

void LightAccumulator::addLight(const RSP& rsp, std::uint8_t index, bool pointLighting) {
    // With point lighting on, a record whose byte 3 is nonzero is skipped; with it off, that byte
    // is ignored.
    if (!hasLightRecord(index) || (pointLighting && consoleByte(rsp, index, 3) != 0)) {
        return;
    }
    addDirectionalLight(rsp, index);
}

void LightAccumulator::addDirectionalLight(const RSP& rsp, std::uint8_t index) {
    if (!hasLightRecord(index)) {
        return;
    }
    const float4 colour = {consoleByte(rsp, index, 0) / 255.0f, consoleByte(rsp, index, 1) / 255.0f,
                           consoleByte(rsp, index, 2) / 255.0f, 0.0f};
    // The bytes are signed: 0x7F gives 1, 0x81 gives -1, and 0x80 lands slightly beyond at about
    // -1.008.
    const auto directionByte = [&](std::size_t k) {
        return static_cast<float>(static_cast<std::int8_t>(consoleByte(rsp, index, k))) / 127.0f;
    };
    const float4 direction = {directionByte(8), directionByte(9), directionByte(10), 0.0f};
    // Squaring favours bright lights: white weighs 3, a grey of 0.5 weighs 0.75, and merged they
    // average to 3.375 / 3.75 = 0.9 per channel.
    const float intensity = dot3(colour, colour);
    for (DirectionalLight& light : directional) {
        // Exact comparison works because equal bytes give equal floats. Parallel directions of
        // different length stay separate entries.
        if (light.direction.x == direction.x && light.direction.y == direction.y && light.direction.z == direction.z) {
            light.colourSum = light.colourSum + colour * intensity;
            light.weight += intensity;
            return;
        }
    }
    directional.push_back({direction, colour * intensity, intensity});
}

void LightAccumulator::addAmbientLight(const RSP& rsp, std::uint8_t index) {
    if (!hasLightRecord(index)) {
        return;
    }
    ambientSum = ambientSum + float4{consoleByte(rsp, index, 0) / 255.0f, consoleByte(rsp, index, 1) / 255.0f,
                                     consoleByte(rsp, index, 2) / 255.0f, 0.0f};
    ambientCount++;
}

LightDesc LightAccumulator::estimate(float intensity, float distance) const {
    const DirectionalLight* chosen = nullptr;
    for (const DirectionalLight& light : directional) {
        // Black lights weigh 0 and are passed over, which keeps the division by weight below from
        // being by zero. On a tie the earlier entry stays.
        if (light.weight > 0.0f && (chosen == nullptr || light.weight > chosen->weight)) {
            chosen = &light;
        }
    }
    float4 direction = defaultDirection;
    float4 colour = defaultColour;
    if (chosen != nullptr) {
        direction = chosen->direction;
        colour = chosen->colourSum / chosen->weight;
    }
    // A light of direction (0, 0, 0) has no place to go; put it where a light without a
    // direction goes instead of dividing by zero.
    if (length3(direction) == 0.0f) {
        direction = defaultDirection;
    }
    const float length = length3(direction);

    LightDesc light;
    // The position lies at the given distance along the direction, whatever its length: (0, 0,
    // 0.5) at distance 1000 gives (0, 0, 1000). The direction itself is stored unnormalised.
    store3(light.position, direction / length * distance);
    store3(light.direction, direction);
    store3(light.diffuseColor, colour * intensity);
    light.attenuationRadius = attenuationRadius;
    light.pointRadius = distance * 0.01f;
    light.spotFalloffCosine = 1.0f;
    light.spotMaxCosine = 1.0f;
    store3(light.specularColor, colour * intensity * 0.5f);
    light.shadowOffset = 0.0f;
    light.attenuationExponent = 1.0f;
    light.flickerIntensity = 0.0f;
    light.groupBits = 1;
    return light;
}

} // namespace Vaelo
