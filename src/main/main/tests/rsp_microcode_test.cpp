/*
 * Checks what a task's type selects: the audio type yields run_audio_ucode, while types 1, 0 and 7
 * yield a null pointer and one line on stderr that names the number.
 */
#include <gtest/gtest.h>

#include "rsp/audio_task.h"
#include "rsp_microcode.h"
#include "thalvix/ultra_types.h"

namespace {

TEST(RspMicrocode, AudioTasksRunOnTheInterpreter) {
    OSTask task{};
    task.type = thalvix::kTaskTypeAudio;
    EXPECT_EQ(app::get_rsp_microcode(&task), &run_audio_ucode);
}

TEST(RspMicrocode, OtherTaskTypesAreNamedAndRefused) {
    for (const std::uint32_t type : {1u, 0u, 7u}) {
        OSTask task{};
        task.type = type;
        testing::internal::CaptureStderr();
        EXPECT_EQ(app::get_rsp_microcode(&task), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown task: " + std::to_string(type) + "\n");
    }
}

} // namespace
