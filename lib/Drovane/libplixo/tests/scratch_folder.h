#pragma once

// The runtime's tests use the platform's scratch folders and whole-file helpers under their
// own namespace.

#include "platform/testing/scratch_folder.h"

namespace plixo_test {

using platform::testing::read_text;
using platform::testing::ScratchFolder;
using platform::testing::test_program_id;
using platform::testing::write_text;

} // namespace plixo_test
