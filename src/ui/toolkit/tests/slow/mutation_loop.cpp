// The time-boxed mutation loop over seed documents and sheets, taking turns with random input over
// documents whose listeners tear them apart: run as long as asked (seconds as the first argument,
// 60 by default), with a fresh seed per run printed so a failure can be replayed.

#include "../input_driver.h"
#include "../mutation_driver.h"
#include "ui_toolkit/testing/fixtures.h"
#include "ui_toolkit/testing/recording_render_interface.h"

#include <cstdio>
#include <cstdlib>

namespace {
class QuietSystemInterface : public Rml::SystemInterface {
public:
    bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
};
} // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 0)) : std::random_device{}();
    std::printf("mutation loop: %.0f s, seed %#x\n", seconds, seed);
    QuietSystemInterface system;
    Rml::SetSystemInterface(&system);
    ui_toolkit_testing::RecordingRenderInterface render;
    render.keep_geometry = false;
    Rml::SetRenderInterface(render.GetAdaptedInterface());
    if (!Rml::Initialise())
        return 1;
    ui_toolkit_testing::LoadProgramFonts();
    Rml::Context* context = Rml::CreateContext("main", {1280, 720});
    ui_toolkit_test::MutationDriver driver(seed);
    ui_toolkit_test::InputDriver input(seed);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long rounds = 0, loaded = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        loaded += driver.Round(*context) ? 1 : 0;
        input.Round(*context);
        ++rounds;
    }
    Rml::Shutdown();
    Rml::SetRenderInterface(nullptr);
    std::printf("%ld rounds, %ld documents loaded\n", rounds, loaded);
    return 0;
}
