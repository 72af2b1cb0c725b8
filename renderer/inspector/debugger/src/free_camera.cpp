// The free camera's mouse control and its start from a projection the game drew.

#include "vaelo/free_camera.h"

#include <cmath>

#include "vaelo/imgui_compat.h"
#include "vaelo/projection_math.h"
#include "vaelo/workload.h"

namespace Vaelo {

void FreeCamera::update(CursorPosition& previous, CursorPosition current, CursorPosition displaySize) {
    CameraMouse mouse;
    mouse.middleButton = ImGui::IsMouseDown(2);
    mouse.captured = ImGui::GetIO().WantCaptureMouse;
    mouse.leftCtrl = ImGui::IsKeyDown(ImGuiKey_LeftCtrl);
    mouse.leftAlt = ImGui::IsKeyDown(ImGuiKey_LeftAlt);
    applyMouse(mouse, previous, current, displaySize);
}

void FreeCamera::applyMouse(const CameraMouse& mouse, CursorPosition& previous, CursorPosition current,
                            CursorPosition displaySize) {
    if (enabled && !mouse.captured && mouse.middleButton) {
        // One fifth of the depth range per display width or height.
        const float range = (farPlane - nearPlane) / 5.0f;
        const float dx = static_cast<float>(current.x - previous.x) / static_cast<float>(displaySize.x);
        const float dy = static_cast<float>(current.y - previous.y) / static_cast<float>(displaySize.y);
        if (mouse.leftCtrl) {
            translate({0.0f, 0.0f, range * (dx + dy), 0.0f});
        } else if (mouse.leftAlt) {
            rotate(turnPerDisplay * dx, turnPerDisplay * dy);
        } else {
            translate({range * dx, -range * dy, 0.0f, 0.0f});
        }
    }
    // Even while the inspector has the mouse, so that the camera does not jump afterwards.
    previous = current;
}

bool FreeCamera::accept(const float4x4& newView, const float4x4& newInverseView) {
    if (!matrixIsFinite(newView) || !matrixIsFinite(newInverseView)) {
        return false;
    }
    view = newView;
    inverseView = newInverseView;
    return true;
}

void FreeCamera::translate(const float4& offset) {
    const float4x4 moved = mul(view, translationMatrix(offset));
    accept(moved, inverse(moved));
}

void FreeCamera::rotate(float yaw, float pitch) {
    // Pitch about the camera's own X axis (left of the axes), yaw about the world's Y axis
    // (right of them).
    const float4x4 turned = mul(mul(toMatrix4x4(rotationMatrixX(pitch)), toMatrix4x4(upper3x3(inverseView))),
                                toMatrix4x4(rotationMatrixY(yaw)));
    float4x4 newInverse = inverseView;
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            newInverse(r, c) = turned(r, c);
        }
    }
    accept(inverse(newInverse), newInverse);
}

void FreeCamera::lookAt(const float4& eye, const float4& target) {
    const auto normalize = [](const float4& v) { return v / length3(v); };
    const float4 forward = normalize(eye - target);
    const float4 right = normalize(cross3({0.0f, 1.0f, 0.0f, 0.0f}, forward));
    const float4 up = normalize(cross3(forward, right));
    float4x4 newInverse;
    newInverse.rows[0] = {right.x, right.y, right.z, 0.0f};
    newInverse.rows[1] = {up.x, up.y, up.z, 0.0f};
    newInverse.rows[2] = {forward.x, forward.y, forward.z, 0.0f};
    newInverse.rows[3] = {eye.x, eye.y, eye.z, 1.0f};
    accept(inverse(newInverse), newInverse);
}

void FreeCamera::initFromProjection(const Workload& workload, std::uint32_t pair, std::uint32_t projectionIndex) {
    enabled = true;
    targetIndex = 0;
    const std::uint32_t t = workload.pairs[pair].projections[projectionIndex].transformIndex;
    const DrawData& data = workload.drawData;
    if (t >= data.viewEstimates.size() || t >= data.projectionEstimates.size()) {
        return;
    }
    // A singular estimated view leaves the camera as a frame without perspective does.
    if (!accept(data.viewEstimates[t], inverse(data.viewEstimates[t]))) {
        return;
    }
    projection = data.projectionEstimates[t];
    nearPlane = projectionNearPlane(projection);
    farPlane = projectionFarPlane(projection);
    fieldOfView = projectionFieldOfView(projection);
}

} // namespace Vaelo
