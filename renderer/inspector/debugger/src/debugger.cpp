// The debugger tab: controls that change how the renderer draws the frame, the frame's
// statistics and tints, and a tree of its framebuffer pairs, projections and draw calls.

#include "vaelo/debugger.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "vaelo/call_picking.h"
#include "vaelo/debugger_views.h"
#include "vaelo/draw_call_view.h"
#include "vaelo/imgui_compat.h"
#include "vaelo/replacement_inspector.h"
#include "vaelo/vi.h"
#include "vaelo/workload.h"

namespace Vaelo {

// Draws the debugger tab for one frame and writes its colours into the workload's draw calls.
// Debugger::draw first updates the view settings, then tints the calls while it gathers
// statistics, and last builds the tree through drawPairTree. Hover highlights from the tree and
// the S2D list come after the tints, so they win for this frame and the next tint pass replaces
// them; the call in hoveredCall is left out of that pass. A pending selection, flagged by
// applySelection, forces tree nodes open or closed during one draw. The highlight and label
// helpers index the workload unchecked, so callers must pass indices that exist.
void highlightDrawCall(Workload& workload, CallIndices indices) {
    workload.pairs[indices.pair].projections[indices.projection].drawCalls[indices.call].highlightColor =
        debuggerColors().highlight;
}

std::string framebufferPairLabel(std::uint32_t pair) {
    return "Framebuffers #" + std::to_string(pair);
}

std::string projectionLabel(const Workload& workload, std::uint32_t pair, std::uint32_t projection) {
    return std::string(projectionTypeName(workload.pairs[pair].projections[projection].type)) + " #" +
           std::to_string(projection);
}

namespace {

void highlightProjection(Workload& workload, std::uint32_t pair, std::uint32_t projection) {
    const std::uint32_t count = workload.pairs[pair].projections[projection].drawCallCount;
    for (std::uint32_t c = 0; c < count; c++) {
        highlightDrawCall(workload, {pair, projection, c});
    }
}

void highlightPair(Workload& workload, std::uint32_t pair) {
    for (std::uint32_t p = 0; p < workload.pairs[pair].projectionCount; p++) {
        highlightProjection(workload, pair, p);
    }
}

// The calls of an S2D command that the workload has: a command's range may run past its
// projection.
void highlightCallGroup(Workload& workload, const CallGroup& group) {
    // Stops at the first missing call, since the later ones would lie further past the end. A
    // group with firstCall 5 and count 10 in a projection of 8 calls highlights 5, 6 and 7.
    for (std::uint32_t i = 0; i < group.count; i++) {
        const CallIndices indices{group.firstPair, group.firstProjection, group.firstCall + i};
        // The sum is 32-bit and may wrap; a result below firstCall reveals that before a low,
        // unrelated call is highlighted.
        if (indices.call < group.firstCall || !callExists(workload, indices)) {
            break;
        }
        highlightDrawCall(workload, indices);
    }
}

void drawMatrix(const char* label, const std::vector<float4x4>& list, std::uint32_t index) {
    ImGui::TextUnformatted(label);
    ImGui::Indent();
    // The same transform index is used on several lists, so it is checked against the one being
    // shown, and a miss prints the index in place of the rows.
    if (index < list.size()) {
        const float4x4& m = list[index];
        for (int r = 0; r < 4; r++) {
            ImGui::Text("%f %f %f %f", m(r, 0), m(r, 1), m(r, 2), m(r, 3));
        }
    } else {
        ImGui::Text("%u out of range", index);
    }
    ImGui::Unindent();
}

void drawRect(const char* format, const FixedRect& rect) {
    // The format must hold four integer conversions. Fields are printed unscaled, so a viewport
    // edge at pixel 320 reads 1280.
    ImGui::Text(format, rect.ulx, rect.uly, rect.lrx, rect.lry);
}

// The viewport in 10.2 fixed point, from its scale and translation.
FixedRect viewportRect(const RSPViewport& viewport) {
    const auto edge = [](float value) { return static_cast<std::int32_t>(std::lround(value * 4.0f)); };
    // A viewport's scale is half its size and may be negative when an axis is flipped; the
    // absolute value keeps the upper left edge below the lower right one. Scale -120 with
    // translation 120 spans 0 to 240 pixels, which gives 0 and 960 here.
    return FixedRect(edge(viewport.translate[0] - std::fabs(viewport.scale[0])),
                     edge(viewport.translate[1] - std::fabs(viewport.scale[1])),
                     edge(std::fabs(viewport.scale[0]) + viewport.translate[0]),
                     edge(std::fabs(viewport.scale[1]) + viewport.translate[1]));
}

void drawTransforms(const Workload& workload, const Projection& projection) {
    const DrawData& data = workload.drawData;
    const std::uint32_t t = projection.transformIndex;
    if (t < data.viewports.size()) {
        const RSPViewport& viewport = data.viewports[t];
        ImGui::Separator();
        ImGui::Text("Viewport Scale: %f %f %f", viewport.scale[0], viewport.scale[1], viewport.scale[2]);
        ImGui::Text("Viewport Translate: %f %f %f", viewport.translate[0], viewport.translate[1],
                    viewport.translate[2]);
        drawRect("Viewport Rect: %d %d %d %d", viewportRect(viewport));
    }
    ImGui::Separator();
    drawMatrix("View (estimate):", data.viewEstimates, t);
    ImGui::Separator();
    drawMatrix("Projection (estimate):", data.projectionEstimates, t);
    ImGui::Separator();
    drawMatrix("Merged projection (RSP):", data.viewProjTransforms, t);
    ImGui::Separator();
    ImGui::Separator();
}

void drawFramebufferOperations(const FramebufferPair& pair) {
    // Copied, so that the lists stay as they were for the whole tree.
    const std::vector<FramebufferOperation> lists[2] = {pair.fbOperations[FramebufferPair::operationsBeforeDraws],
                                                        pair.fbOperations[FramebufferPair::operationsAfterDraws]};
    static constexpr const char* names[2] = {"Framebuffer Operations(Start)", "Framebuffer Operations(End)"};
    for (int i = 0; i < 2; i++) {
        if (lists[i].empty()) {
            continue;
        }
        ImGui::PushID(i);
        if (ImGui::TreeNode(names[i])) {
            ImGui::Indent();
            for (std::size_t o = 0; o < lists[i].size(); o++) {
                // The index is cast to a pointer just to serve as the node's ID; nothing is read
                // through it. The label can then change without losing the node's open state.
                const bool open = ImGui::TreeNode(reinterpret_cast<void*>(o), "Operation #%zu", o);
                if (open) {
                    const TextLines lines = framebufferOperationLines(lists[i][o]);
                    ImGui::Indent();
                    ImGui::SameLine();
                    drawLines(lines);
                    ImGui::Unindent();
                    ImGui::TreePop();
                }
            }
            ImGui::Unindent();
            ImGui::TreePop();
        }
        ImGui::PopID();
    }
}

void drawPairDetails(const FramebufferPair& pair) {
    ImGui::Text("Display List Address: 0x%08X", pair.displayListAddress);
    ImGui::Text("Display List Counter: %llu", static_cast<unsigned long long>(pair.displayListCount));
    ImGui::TextUnformatted("Flush Reason:");
    ImGui::SameLine();
    ImGui::TextUnformatted(flushReasonText(pair.endReason));
    ImGui::Separator();
    ImGui::TextUnformatted("Color:");
    ImGui::Indent();
    ImGui::Text("Address: %u / 0x%X", pair.colorAddress, pair.colorAddress);
    ImGui::Text("Color format: %s", imageFormatName(pair.colorFormat).c_str());
    ImGui::Text("Pixel size: %s", pixelSizeName(pair.colorSize).c_str());
    ImGui::Text("Width: %u", pair.colorWidth);
    ImGui::Unindent();
    ImGui::TextUnformatted("Depth:");
    ImGui::Indent();
    ImGui::Text("Address: %u / 0x%X", pair.depthAddress, pair.depthAddress);
    ImGui::Text("Read: %d", pair.usesDepthCompare ? 1 : 0);
    ImGui::Text("Write: %d", pair.usesDepthUpdate ? 1 : 0);
    ImGui::Unindent();
    drawRect("Draw Color Area: %d %d %d %d", pair.drawnRect);
    drawRect("Draw Depth Area: %d %d %d %d", pair.depthWrittenRect);
    // Closes the indent that drawPairTree opened before calling this function, not one made here.
    // The framebuffer operations below are therefore drawn at the outer level, and drawPairTree
    // indents again for the projections. Removing this line would shift everything after the pair
    // to the right.
    ImGui::Unindent();
    ImGui::Separator();
    drawFramebufferOperations(pair);
}

} // namespace

void Debugger::draw(const VI& vi, Workload& workload, const FramebufferManager& framebufferManager,
                    TextureCache* textureCache, DrawCallKey& key, bool& createPreset) {
    // Cleared on entry so that a request lasts for one draw; an open call's view sets it again
    // when its button is pressed.
    createPreset = false;
    ImGui::BeginChild("##debugger", ImVec2(0.0f, 0.0f), false, 0);

    if (ImGui::Button(paused ? "Resume (F4)" : "Pause (F4)") || ImGui::IsKeyPressed(ImGuiKey_F4, true)) {
        paused = !paused;
    }

    // Signed on purpose: with no pairs the upper limit becomes -1, where an unsigned 0 - 1 would
    // wrap to a huge number.
    const auto pairCount = static_cast<std::int32_t>(workload.pairCount);
    ImGui::SliderInt("View Framebuffer", &viewFramebuffer, -1, pairCount - 1, "%d");
    // The slider does not correct a value the user leaves alone, so an index kept from a workload
    // with more pairs is pulled back here. If 8 pairs shrink to 3, a stored 7 becomes 2.
    viewFramebuffer = std::min(viewFramebuffer, pairCount - 1);
    ImGui::SameLine();
    ImGui::BeginDisabled(viewFramebuffer < 0);
    ImGui::Checkbox("View Depth Buffer", &viewDepthBuffer);
    ImGui::EndDisabled();

    const auto callCount = static_cast<std::int32_t>(workload.drawCallCount);
    // The range ends at the count itself, one past the last call index, unlike the framebuffer
    // slider: 10 calls give -1 to 10.
    ImGui::SliderInt("View Draw Call", &viewDrawCall, -1, callCount, "%d");
    viewDrawCall = std::min(viewDrawCall, callCount);
    ImGui::SliderFloat("Interpolation Weight", &interpolationWeight, 0.0f, 1.0f, "%.3f");
    ImGui::Checkbox("View Transform Groups", &viewTransformGroups);
    ImGui::Checkbox("View Native Samplers", &viewNativeSamplers);
    ImGui::Separator();

    // Tints and statistics.
    std::uint32_t totalCalls = 0;
    std::uint32_t totalTriangles = 0;
    std::uint32_t synchronizations = 0;
    for (std::uint32_t k = 0; k < workload.pairCount; k++) {
        FramebufferPair& pair = workload.pairs[k];
        // With no framebuffer chosen, -1 converts to 4294967295 and matches no pair, so
        // viewAddress keeps its previous value.
        if (k == static_cast<std::uint32_t>(viewFramebuffer)) {
            viewAddress = viewDepthBuffer ? pair.depthAddress : pair.colorAddress;
        }
        // The last pair counts whether or not it needs RDRAM, and the single condition keeps it
        // from counting twice. Of 4 pairs, flags on 1 and 3 give 2, and a flag on 1 alone also
        // gives 2.
        if (pair.needsRDRAM || k + 1 == workload.pairCount) {
            synchronizations++;
        }
        for (std::uint32_t p = 0; p < pair.projectionCount; p++) {
            Projection& projection = pair.projections[p];
            totalCalls += projection.drawCallCount;
            for (std::uint32_t c = 0; c < projection.drawCallCount; c++) {
                DrawCall& call = projection.drawCalls[c];
                totalTriangles += call.triangleCount;
                // The popup's highlight stays.
                if (hoveredCall != CallIndices{k, p, c}) {
                    call.highlightColor =
                        drawCallTint(workload, projection, call, viewTransformGroups, viewNativeSamplers);
                }
            }
        }
    }

    ImGui::TextUnformatted("Frame stats");
    ImGui::Text("Draw calls: %u", totalCalls);
    ImGui::Text("Triangles: %u", totalTriangles);
    ImGui::Text("Framebuffer Pairs: %u", workload.pairCount);
    ImGui::Text("RDRAM Synchronizations: %u", synchronizations);
    ImGui::Separator();

    // Checkbox returns true just in the frame it is toggled, so the camera is placed once on
    // enabling and keeps its position from then on.
    if (ImGui::Checkbox("Free Camera Enabled", &camera.enabled) && camera.enabled) {
        // The last pair with a perspective projection gives the camera its start.
        for (std::uint32_t k = 0; k < workload.pairCount; k++) {
            const FramebufferPair& pair = workload.pairs[k];
            for (std::uint32_t p = 0; p < pair.projectionCount; p++) {
                if (pair.projections[p].type == Projection::Perspective) {
                    camera.initFromProjection(workload, k, p);
                    // Leaves the projection loop but not the pair loop: the first perspective
                    // projection of a pair is taken, and a later pair that has one overrides it.
                    break;
                }
            }
        }
    }

    if (ImGui::CollapsingHeader("VI")) {
        ImGui::Indent();
        drawLines(viDumpLines(vi));
        ImGui::Unindent();
    }

    if (!workload.tileWarnings.empty() && ImGui::CollapsingHeader("Warnings")) {
        ImGui::Indent();
        for (std::size_t i = 0; i < workload.tileWarnings.size(); i++) {
            const WorkloadWarning& warning = workload.tileWarnings[i];
            // Selectable takes its ID from the message, so two warnings with the same text would
            // clash without the index in the ID.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(warning.message.c_str())) {
                selectWarning(*this, workload, warning);
            }
            ImGui::PopID();
        }
        ImGui::Unindent();
    }

    if (!workload.callGroups.empty()) {
        const bool open = ImGui::CollapsingHeader("S2D Commands");
        // IsItemHovered refers to the item drawn last, so it has to be asked before the body adds
        // further items. Hovering this outer header highlights the calls of every command at once.
        if (ImGui::IsItemHovered()) {
            for (const CallGroup& group : workload.callGroups) {
                highlightCallGroup(workload, group);
            }
        }
        if (open) {
            ImGui::Indent();
            for (std::size_t i = 0; i < workload.callGroups.size(); i++) {
                const CallGroup& group = workload.callGroups[i];
                ImGui::PushID(static_cast<int>(i));
                const std::string label = "Command #" + std::to_string(i);
                const bool commandOpen = ImGui::CollapsingHeader(label.c_str());
                if (ImGui::IsItemHovered()) {
                    highlightCallGroup(workload, group);
                }
                if (commandOpen) {
                    // The group's owner is the hash of the texture it was opened for. The row's
                    // popups open and show in the command's own ID scope.
                    const auto hash = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(group.owner));
                    ReplacementInspector::make(textureCache).inspect(hash, ReplacementShift::Auto);
                }
                ImGui::PopID();
            }
            ImGui::Unindent();
        }
    }

    const DrawData& data = workload.drawData;
    if (!data.fogs.empty() && ImGui::CollapsingHeader("Fog")) {
        ImGui::Indent();
        for (std::size_t i = 0; i < data.fogs.size(); i++) {
            ImGui::Text("Fog #%zu: Mul %f Offset %f", i, data.fogs[i].mul, data.fogs[i].offset);
        }
        ImGui::Unindent();
    }
    if (!data.lights.empty() && ImGui::CollapsingHeader("Lights")) {
        ImGui::Indent();
        for (std::size_t i = 0; i < data.lights.size(); i++) {
            const RSPLight& l = data.lights[i];
            ImGui::Text("Light #%zu: DirPos %f %f %f COL %f %f %f COLC %f %f %f KC %u KL %u KQ %u", i, l.posDir[0],
                        l.posDir[1], l.posDir[2], l.col[0], l.col[1], l.col[2], l.colc[0], l.colc[1], l.colc[2], l.kc,
                        l.kl, l.kq);
        }
        ImGui::Unindent();
    }
    if (!data.lookAts.empty() && ImGui::CollapsingHeader("LookAt")) {
        ImGui::Indent();
        for (std::size_t i = 0; i < data.lookAts.size(); i++) {
            const RSPLookAt& l = data.lookAts[i];
            ImGui::Text("LookAt #%zu: X %f %f %f Y %f %f %f", i, l.x[0], l.x[1], l.x[2], l.y[0], l.y[1], l.y[2]);
        }
        ImGui::Unindent();
    }
    if (!data.modifyPositions.empty() && ImGui::CollapsingHeader("Modify")) {
        ImGui::Indent();
        for (const VertexModification& modification : data.modifyPositions) {
            // The lowest bit of target tells Z from XY and the remaining bits are the number
            // printed below: 13 shows "Modify Z" with #6, and 12 shows "Modify XY" with #6.
            ImGui::TextUnformatted((modification.target & 1) != 0 ? "Modify Z" : "Modify XY");
            ImGui::SameLine();
            ImGui::Text("#%u: %u (Raw value)", modification.target >> 1, modification.value);
        }
        ImGui::Unindent();
    }

    ImGui::Separator();
    // Must follow the tint loop above, which would otherwise overwrite the hover highlights the
    // tree sets.
    for (std::uint32_t k = 0; k < workload.pairCount; k++) {
        drawPairTree(workload, k, framebufferManager, textureCache, key, createPreset);
    }

    ImGui::EndChild();
    // Cleared after the whole tree is drawn, because each pair reads the flag: the chosen one to
    // open, the others to close. Clearing it sooner would leave later pairs as they were.
    applySelection = false;
}

void Debugger::drawPairTree(Workload& workload, std::uint32_t k, const FramebufferManager& framebufferManager,
                            TextureCache* textureCache, DrawCallKey& key, bool& createPreset) {
    FramebufferPair& pair = workload.pairs[k];
    // Projection and call labels repeat from pair to pair, so the pair, projection and call
    // indices are pushed in turn to keep their IDs apart. ImGui thus remembers open nodes by
    // position, and a new workload shows the same positions open.
    ImGui::PushID(static_cast<int>(k));
    bool pairForced = false;
    if (applySelection) {
        pairForced = k == selectedCall.pair;
        // Called for pairs outside the selection as well, with false, which collapses them. In
        // frames without a pending selection the call is skipped, so that the user's own opening
        // and closing stands.
        ImGui::SetNextItemOpen(pairForced);
    }
    const bool pairOpen = ImGui::CollapsingHeader(framebufferPairLabel(k).c_str());
    const bool pairHovered = ImGui::IsItemHovered();
    if (pairOpen) {
        ImGui::Indent();
        drawPairDetails(pair);
        ImGui::Indent();
        for (std::uint32_t p = 0; p < pair.projectionCount; p++) {
            Projection& projection = pair.projections[p];
            ImGui::PushID(static_cast<int>(p));
            bool projectionForced = false;
            if (applySelection) {
                projectionForced = pairForced && p == selectedCall.projection;
                ImGui::SetNextItemOpen(projectionForced);
            }
            const bool projectionOpen = ImGui::CollapsingHeader(projectionLabel(workload, k, p).c_str());
            // A hovered pair header counts as hovering its projections too, and through this flag
            // their calls.
            const bool hovered = pairHovered || ImGui::IsItemHovered();
            // A closed projection draws no call headers, so its calls are highlighted here in one
            // go. An open one leaves this to the call loop, which tests the same flag for each
            // call.
            if (!projectionOpen && hovered) {
                highlightProjection(workload, k, p);
            }
            if (projectionOpen) {
                ImGui::Indent();
                drawRect("Scissor: %d %d %d %d", projection.scissorUnion);
                ImGui::Separator();
                if (projection.usesTransforms()) {
                    drawTransforms(workload, projection);
                }
                for (std::uint32_t c = 0; c < projection.drawCallCount; c++) {
                    ImGui::PushID(static_cast<int>(c));
                    if (applySelection) {
                        // The three levels are chained: call 2 is forced open just under the
                        // selected projection of the selected pair, while call 2 elsewhere is
                        // forced shut.
                        const bool callForced = projectionForced && c == selectedCall.call;
                        ImGui::SetNextItemOpen(callForced);
                        if (callForced) {
                            // Runs before the header is drawn, while the cursor is still at its
                            // position; ratio 0 aims for the top of the visible area.
                            ImGui::SetScrollHereY(0.0f);
                        }
                    }
                    const bool callOpen = ImGui::CollapsingHeader(("Call #" + std::to_string(c)).c_str());
                    if (hovered || ImGui::IsItemHovered()) {
                        highlightDrawCall(workload, {k, p, c});
                    }
                    if (callOpen) {
                        ImGui::Indent();
                        drawCallView(*this, workload, k, p, c, framebufferManager, textureCache, key, createPreset);
                        ImGui::Unindent();
                    }
                    ImGui::PopID();
                }
                ImGui::Unindent();
            }
            ImGui::PopID();
        }
        ImGui::Unindent();
    } else if (pairHovered) {
        // Reached when the pair is collapsed; an open pair passes its hover state down to its
        // projections instead.
        highlightPair(workload, k);
    }
    ImGui::PopID();
}

} // namespace Vaelo
