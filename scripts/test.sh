#!/usr/bin/env bash
# Builds the sanitised test build, checks that scripts/install-deps.sh installs every package
# the build used (scripts/check-deps.py), cross-builds the Direct3D 12 back end for Windows
# (scripts/windows-cross-build.sh, build/windows) and runs every test, then runs the threading
# suites again under ThreadSanitizer (build/tsan). The exit code is the suite's.
# Extra arguments go to ctest (for example: -L slow, -R Scheduler) and skip the cross build and
# the TSan pass; --tsan runs only the TSan pass.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Test programs use precompiled headers; ccache caches such compiles only with this sloppiness.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

# Test programs and the gtest filters of their suites that exercise host threads.
tsan_suites=(
    "lib/Drovane/thalvix/thalvix_tests:ThreadQueue.*:Scheduler*:MessageRing.*:MessageQueue*:ExternalMessages.*:BootContext.*:ConsoleShutdown.*:LightweightSemaphore.*:BlockingQueue.*:ViThread*:TimerThread.*:ConsoleEvents.*:EventThreads.*:*RendererFailure.*:TaskEvents.*:SpTaskThread.*:GraphicsConfigStore.*:ControllerEvents.*"
    "src/main/input/input_tsan_tests:*"
    "platform/platform_tests:TerminationSignals.*"
    "lib/Drovane/libplixo/plixo_tests:SaveStore*:Runtime.*:GameStatus.*"
    "src/main/glue/glue_tsan_tests:*"
    "renderer/file_systems/vaelo_file_systems_tests:FileSystemThreads.*"
    "renderer/shading/spirv/vaelo_spirv_tests:SpirvConcurrency.*"
    "renderer/rhi/vaelo_rhi_tests:VulkanMemoryTest.ThreadsShareTypesAndPools:VulkanResourceTest.ThreadsShareOneDevice:VulkanResourceTest.MappingWaitsForABindInItsBlock:VulkanPipelineTest.ThreadsCreatePipelinesAtOnce:VulkanCommandQueueTest.ThreadsSubmitAtOnce"
    "renderer/pipeline/vaelo_pipeline_tests:BufferUploader*:RenderWorker*:HandOffRing*:WorkloadScheduling*:WorkloadConfigurationUpdate*:PresentQueue*:*MatchingWiring*:WorkloadAndPresentThreads*:Interpolators.*:RSPWorldPass.*:PresetApplicationTest.*:PausedScreenUpdateThreads.*"
    "renderer/shading/vaelo_shading_tests:TextureCacheThreads.*:TextureCacheLifetime.*"
    "renderer/shading/vaelo_shading_tests:TextureUploadBatch.*:TextureUploadMatches.*"
    "renderer/shading/vaelo_shading_tests:RasterShaderUber.*:ShaderCache*:RasterShaderModules.MultisamplingChangeWhileThreadsAreBusy"
    "renderer/shading/shader_chain/vaelo_shader_chain_tests:ShaderChainLoading.ConcurrentFirstOperationsLoadTheLibraryOnce"
    "renderer/inspector/vaelo_inspector_tests:InspectorThreads.*"
    "renderer/application/vaelo_application_tests:ApplicationOverMockTest.*"
    "renderer/application/services/vaelo_application_services_tests:DeferredReleaseThreads.*"
    "src/ui/plixoui_tests:ContextThreads.*:RmlImageQueueThreads.*:PromptThreads.*:RmlRenderInterfacePresent.*"
    "src/ui/menus/plixoui_menus_tests:ConfigMenuThreads.*:MenuThreads.*"
    "src/ui/plixoui_slow_tests:MiniGameModMenu.*"
)
# The same for programs that need a window: they run under Xvfb.
tsan_window_suites=(
    "renderer/display_list/vaelo_display_list_window_tests:FrameOnX11.*"
    "renderer/inspector/game_editor/vaelo_game_editor_window_tests:GameEditorOnX11.*"
    "renderer/inspector/game_editor/vaelo_game_editor_presets_window_tests:GameEditorPresetsOnX11.*"
)

run_tsan() {
    local build="$root/build/tsan" entry program targets=()
    for entry in "${tsan_suites[@]}" "${tsan_window_suites[@]}"; do
        program=${entry%%:*}
        targets+=("$(basename "$program")")
    done
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Tsan "${launcher[@]}" >/dev/null
    cmake --build "$build" --target "${targets[@]}"
    for entry in "${tsan_suites[@]}"; do
        program=${entry%%:*}
        TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "$build/$program" --gtest_filter="${entry#*:}" --gtest_brief=1
    done
    for entry in "${tsan_window_suites[@]}"; do
        program=${entry%%:*}
        TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" xvfb-run -a "$build/$program" --gtest_filter="${entry#*:}" \
            --gtest_brief=1
    done
}

if [ "${1:-}" = "--tsan" ]; then
    run_tsan
    exit 0
fi
tsan=0
if [ $# -eq 0 ]; then tsan=1; fi

build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Test "${launcher[@]}" >/dev/null
cmake --build "$build"
# Everything the build read or ran must come from a package that install-deps.sh installs, or
# a fresh machine stops where this one did not.
python3 "$root/scripts/check-deps.py" "$build"
# The Direct3D 12 back end is compiled and linked for Windows, which this machine cannot run.
if [ $# -eq 0 ]; then
    "$root/scripts/windows-cross-build.sh"
fi

# The TSan pass runs first so that ctest's summary is the last thing printed.
if [ "$tsan" -eq 1 ]; then
    run_tsan
fi

jobs=$(nproc)
# Slow tests carry the label "slow"; run them with: scripts/test.sh -L slow
if [ $# -eq 0 ]; then set -- -LE slow; fi
cd "$build"
ctest --output-on-failure -j"$jobs" "$@"
