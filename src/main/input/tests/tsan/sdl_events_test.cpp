#include "input/game_input.h"
#include "input/sdl_events.h"
#include "input_state.h"
#include "support/input_fixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace plixo;
using input_test::VirtualPad;

namespace {
TEST(Placeholder, Builds) {}
} // namespace
