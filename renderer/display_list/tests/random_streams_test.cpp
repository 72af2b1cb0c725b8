#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <vector>

#include "frame_test_support.h"
#include "vaelo/f3d_commands.h"

// Display lists are outside input. Seeded random lists through every family's table must end,
// without a crash and without reading outside RDRAM (AddressSanitizer and UBSan watch the Test
// build). The default run is small; VAELO_SLOW_SWEEPS (the "slow" label) runs many more.

namespace Vaelo {
namespace {
// Names that other sources of this program also define.
namespace random_streams {

// Where the random lists and the random data they point at lie: the first MiB, so that
// addresses in it reach data, and addresses anywhere up to the top of RDRAM and past it.
constexpr std::uint32_t dataBytes = 0x100000;
constexpr std::uint32_t listAddress = 0x080000;
constexpr std::uint32_t listCommands = 64;

// Lists per family in one batch, and batches: each batch starts from a new State, as the full
// sync would empty the workload that every list adds to.
constexpr std::uint32_t listsPerFamily = 25;
std::uint32_t batches() {
    return std::getenv("VAELO_SLOW_SWEEPS") != nullptr ? 80 : 1;
}

struct Family {
    const char* build;
    GBIUCode type;
};

class RandomStreams : public testing::FrameFixture {
public:
    RandomStreams() {
        // Both fast paths of the backgrounds look at framebuffers.
        harness->emulatorConfig.framebufferCopyWithGPU = true;
    }

    // New random data for the lists to point at.
    void reseed(std::uint32_t seed) {
        random.seed(seed);
        for (std::uint32_t address = 0; address < dataBytes; address += 4) {
            rdram().writeWord(address, static_cast<std::uint32_t>(random()));
        }
    }

    // An address that reaches the random data most of the time, and otherwise anything: past
    // RDRAM, at its last bytes, with a segment or the direct-address bit.
    std::uint32_t address() {
        switch (random() % 8) {
        case 0:
            return static_cast<std::uint32_t>(random());
        case 1:
            return 0x00FFFFF0u + static_cast<std::uint32_t>(random() % 16);
        case 2:
            return (static_cast<std::uint32_t>(random() % 16) << 24) | static_cast<std::uint32_t>(random() % dataBytes);
        default:
            return static_cast<std::uint32_t>(random() % dataBytes);
        }
    }

    // A command byte the table handles (mostly) or any byte.
    std::uint8_t commandByte(const GBI& gbi) {
        std::vector<std::uint8_t> handled;
        for (int byte = 0; byte < 256; byte++) {
            if (gbi.table[byte] != nullptr) {
                handled.push_back(static_cast<std::uint8_t>(byte));
            }
        }
        return random() % 4 != 0 && !handled.empty() ? handled[random() % handled.size()]
                                                     : static_cast<std::uint8_t>(random());
    }

    void writeRandomList(const GBI& gbi) {
        for (std::uint32_t i = 0; i < listCommands; i++) {
            const std::uint32_t w0 =
                std::uint32_t{commandByte(gbi)} << 24 | (static_cast<std::uint32_t>(random()) & 0xFFFFFF);
            const std::uint32_t w1 = random() % 2 == 0 ? address() : static_cast<std::uint32_t>(random());
            rdram().writeWord(listAddress + 8 * i, w0);
            rdram().writeWord(listAddress + 8 * i + 4, w1);
        }
    }

    std::mt19937 random;
};

// Runs `body` on a thread of its own and fails the program if it does not finish: a list that
// never ended would otherwise hang the suite.
template <typename Body> void bounded(Body body) {
    auto run = std::async(std::launch::async, body);
    if (run.wait_for(std::chrono::minutes(10)) != std::future_status::ready) {
        std::fprintf(stderr, "A random display list never ended.\n");
        std::abort();
    }
    run.get();
}

TEST(RandomCommandStreams, EveryFamilyEndsEveryList) {
    const Family families[] = {
        {"2.0D, 04-01-96 (F3D SDK 2.0F)", GBIUCode::F3D},
        {"SW Version: 2.0G, 09-30-96 (label row 6)", GBIUCode::F3DVariant3},
        {"SW Version: Unknown (label row 7)", GBIUCode::F3DVariant4},
        {"SW Version: 2.0D, 04-01-96 (label row 8)", GBIUCode::F3DVariant5},
        {"F3DEX 1.21", GBIUCode::F3DEX},
        {"F3DEX2.fifo 2.08", GBIUCode::F3DEX2},
        {"F3DZEX2.NoN.fifo 2.08I", GBIUCode::F3DZEX2},
        {"S2DEX 1.07", GBIUCode::S2DEX},
        {"S2DEX2.fifo 2.06", GBIUCode::S2DEX2},
        {"L3DEX2.fifo 2.08", GBIUCode::L3DEX2},
        {"ZSortp 0.33", GBIUCode::Unsupported},
    };
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    std::uint32_t seed = 54;
    for (std::uint32_t batch = 0; batch < batches(); batch++) {
        // One State for all the families, as one renderer runs every task.
        RandomStreams streams;
        for (const Family& family : families) {
            streams.reseed(seed++);
            streams.startTask(family.build, seed);
            ASSERT_NE(streams.interpreter.currentGBI, nullptr) << family.build;
            ASSERT_EQ(streams.interpreter.currentGBI->type, family.type) << family.build;
            // The full sync hands the frame to the workload thread, which these tests do not run
            // (the frame pipeline's tests cover it); random lists and the random data they jump
            // into are full of its byte.
            streams.interpreter.currentGBI->table[0xE9] = gbiNoop;
            const GBI gbi = *streams.interpreter.currentGBI;
            bounded([&] {
                for (std::uint32_t list = 0; list < listsPerFamily; list++) {
                    streams.writeRandomList(gbi);
                    streams.state.rsp->reset();
                    // A microcode load in the last list may have left no GBI: start the task again.
                    streams.interpreter.currentGBI = streams.interpreter.gbiManager.getGBIForUCode(
                        streams.rdram().data(), testing::RDRAMImage::Size, testing::FrameFixture::ucodeText,
                        testing::FrameFixture::ucodeData);
                    // The unsupported slot gets its common commands again at every detection.
                    streams.interpreter.currentGBI->table[0xE9] = gbiNoop;
                    streams.run(listAddress);
                    EXPECT_TRUE(streams.state.returnStack.empty());
                }
            });
        }

        // Raw RDP lists: the RDP's own numbering, commands of every length, cut at random ends.
        streams.reseed(seed);
        GBI& rdp = *streams.interpreter.gbiManager.getRDPGBI();
        rdp.table[0x29] = gbiNoop;
        bounded([&] {
            for (std::uint32_t list = 0; list < listsPerFamily; list++) {
                streams.writeRandomList(rdp);
                auto* begin = reinterpret_cast<DisplayList*>(streams.rdram().data() + listAddress);
                const std::uint32_t length = static_cast<std::uint32_t>(streams.random() % (listCommands + 1));
                streams.interpreter.processRDPLists(listAddress, begin, begin + length);
            }
        });
        seed++;
    }
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
}

} // namespace random_streams
} // namespace
} // namespace Vaelo
