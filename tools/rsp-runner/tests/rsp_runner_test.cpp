// rsp-runner end to end: files in, DMEM out, the result line and the refusals.

#include "test_support/build_path.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/helper_program.h"
#include "platform/paths.h"
#include "run_redirected.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own new folder, in which the inputs, the tool's output file and its captured
// streams all live. Since no file carries over from another test, a check that an output doesn't
// exist is meaningful.
class RspRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random suffix keeps test processes that run at the same time out of each other's
        // folders.
        dir_ = fs::temp_directory_path() / ("rsp_runner_" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    // GoogleTest calls this even after a failed ASSERT in the test body, so the folder goes away
    // in that case too.
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    static std::string microcode(const std::string& name) {
        return (test_support::build_path(RSP_RUNNER_MICROCODE_DIR) / (name + ".bin")).string();
    }

    // The stream is a temporary, closed at the end of the statement, so the bytes are on file
    // before the tool starts. An empty list still creates the file, which serves as an image of
    // length zero.
    void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A file that can't be opened reads as empty, so check the size before indexing into the
    // result.
    std::vector<std::uint8_t> read(const std::string& name) const {
        std::ifstream file(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
    // Read as text: the tool's lines end in "\r\n" on Windows.
    std::string read_text(const std::string& name) const {
        std::ifstream file(path(name));
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    // Runs the tool (after `prefix`, a command that runs it); its standard output and error
    // land in "stdout" and "stderr".
    int run(const std::vector<std::string>& arguments, std::vector<std::string> prefix = {}) const {
        // The prefix comes first, so {"timeout", "60"} gives the command timeout 60 rsp-runner
        // followed by the arguments.
        prefix.push_back(test_support::build_path(RSP_RUNNER).string());
        prefix.insert(prefix.end(), arguments.begin(), arguments.end());
        return rsp_runner_test::run_redirected(prefix, path("stdout"), path("stderr"));
    }

    // Arguments joined for a failure message.
    static std::string joined(const std::vector<std::string>& arguments) {
        std::string text;
        for (const std::string& argument : arguments) {
            text += " " + argument;
        }
        return text;
    }

    // Reads a word with its most significant byte first: 01 02 03 04 gives 0x01020304. Four bytes
    // must exist from the offset on, as nothing here checks it.
    static std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
        return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
               std::uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
    }

    fs::path dir_;
};

TEST_F(RspRunnerTest, RunsToBreakAndWritesTheWholeDmem) {
    std::vector<std::uint8_t> data(64);
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < 16; i++) {
        // The sixteen words all differ, from 0x01020304 up to 0x10203040, so one that is skipped
        // or read twice changes the sum. The full sum is 136 * 0x01020304 = 0x89119A20.
        const std::uint32_t value = 0x01020304u * (i + 1);
        sum += value;
        for (unsigned b = 0; b < 4; b++) {
            // The shift runs 24, 16, 8, 0, which puts the most significant byte at the lowest
            // address, as the tool expects of its images.
            data[4 * i + b] = static_cast<std::uint8_t>(value >> (24 - 8 * b));
        }
    }
    write("dmem.bin", data);

    ASSERT_EQ(run({microcode("checksum"), path("dmem.bin"), path("out.bin")}), 0) << read_text("stderr");
    EXPECT_EQ(read_text("stdout"), "result=1\n");
    const auto out = read("out.bin");
    ASSERT_EQ(out.size(), 4096u);
    // The microcode leaves the sum at 0x100 and a copy of its input at 0x200; both offsets have to
    // match the checksum program.
    EXPECT_EQ(word_at(out, 0x100), sum);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin() + 0x200));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin())) << "the input stays in place";
}

TEST_F(RspRunnerTest, StartAddressAndLimitChooseWhatRuns) {
    // An empty data file is valid input, because the tool clears the whole DMEM before it places
    // the image.
    write("dmem.bin", {});
    const std::string files[] = {microcode("spin"), path("dmem.bin"), path("out.bin")};

    // Here the limit ends the run instead of BREAK. That is still a success with exit status 0,
    // told apart only by result=0 in place of result=1.
    ASSERT_EQ(run({"--limit=42", files[0], files[1], files[2]}), 0);
    EXPECT_EQ(read_text("stdout"), "result=0\n");
    EXPECT_EQ(word_at(read("out.bin"), 0), 10u);

    // Starting at 0x008 passes over the first two instructions of four bytes each. Word 0 then
    // stays zero and the value lands at byte 4, which shows that the option took effect.
    ASSERT_EQ(run({"--pc=0x008", "--limit=29", files[0], files[1], files[2]}), 0);
    EXPECT_EQ(read_text("stdout"), "result=0\n");
    EXPECT_EQ(word_at(read("out.bin"), 0), 0u);
    EXPECT_EQ(word_at(read("out.bin"), 4), 7u);
}

TEST_F(RspRunnerTest, AnUnsupportedInstructionStillCountsAsARun) {
    write("imem.bin", {0x4A, 0x00, 0x00, 0x30}); // VRCP
    write("dmem.bin", {});
    // Exit status 0 means only that the microcode ran. The unsupported instruction shows in the
    // result code and in the message, which repeats the four image bytes as one word.
    ASSERT_EQ(run({path("imem.bin"), path("dmem.bin"), path("out.bin")}), 0);
    EXPECT_EQ(read_text("stdout"), "result=4\n");
    EXPECT_EQ(read_text("stderr"), "[qx] RSP interpreter: unsupported instruction 4A000030 at IMEM 0x000\n");
}

TEST_F(RspRunnerTest, FileNamesMayHoldAnyCharacter) {
    // Names no code page holds in full: a Windows program reads them only from its wide
    // command line. Started with an argument vector, as a player's shell would.
    const fs::path folder = dir_ / platform::path_from_utf8("Ωμέγα 測試 🎮");
    fs::create_directories(folder);
    const fs::path dmem = folder / platform::path_from_utf8("données.bin");
    const fs::path out = folder / platform::path_from_utf8("出力.bin");
    // Opened by its fs::path, as the fixture's write() goes through narrow strings, which on
    // Windows can't hold such names.
    std::ofstream(dmem, std::ios::binary).write("\x01\x02\x03\x04", 4);
    const auto result =
        platform::run_helper_program({test_support::build_path(RSP_RUNNER).string(), microcode("checksum"),
                                      platform::path_to_utf8(dmem), platform::path_to_utf8(out)});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exit_status, 0);
    std::string output = result->standard_output;
    std::erase(output, '\r');
    EXPECT_EQ(output, "result=1\n");
    std::ifstream written(out, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>()};
    ASSERT_EQ(bytes.size(), 4096u);
    // The checksum microcode leaves its input in place, so finding these bytes shows that both the
    // data name and the output name reached the right files.
    EXPECT_EQ(std::string(bytes.data(), 4), "\x01\x02\x03\x04");
}

TEST_F(RspRunnerTest, BadInputIsRefusedWithAMessage) {
    // An image well within the size limit, so a case that uses it has to be refused for some other
    // reason.
    write("small.bin", {0, 0, 0, 0x0D});
    write("big.bin", std::vector<std::uint8_t>(4097));
    const std::string out = path("out.bin");
    const std::string small = path("small.bin");
    // Among the edges: 4097 bytes is one too many, 0x1000 is the first address past IMEM, and
    // "12ab" lacks the 0x that would allow letters. The last case fails only after the run, when
    // the output can't be opened; stdout is still empty because the result line is printed after
    // the write.
    const std::vector<std::string> cases[] = {
        {},
        {small, small},
        {small, path("missing.bin"), out},
        {path("big.bin"), small, out},
        {"--pc=0x1000", small, small, out},
        {"--pc=12ab", small, small, out},
        {"--limit=0", small, small, out},
        {"--limit=-5", small, small, out},
        {"--speed=9", small, small, out},
        {small, small, path("no/such/folder/out.bin")},
    };
    for (const auto& arguments : cases) {
        EXPECT_NE(run(arguments), 0) << joined(arguments);
        EXPECT_NE(read_text("stderr"), "") << joined(arguments);
        EXPECT_EQ(read_text("stdout"), "") << joined(arguments);
    }
}

TEST_F(RspRunnerTest, OversizedInputIsRefusedWithoutReadingIt) {
    write("small.bin", {0, 0, 0, 0x0D});
    // 100 MB that take no disk space, and a device that never ends (none on Windows): both are
    // refused after reading one byte past the limit, with the tool's memory staying small.
    write("huge.bin", {});
    fs::resize_file(path("huge.bin"), 100'000'000);
    const std::string small = path("small.bin");
    const std::string out = path("out.bin");
#ifdef _WIN32
    const std::string images[] = {path("huge.bin")};
    // A tool that read the whole input would take long, not hang.
    const std::vector<std::string> limit;
#else
    const std::string images[] = {path("huge.bin"), "/dev/zero"};
    // A tool that read the whole input would be stopped here instead of hanging.
    const std::vector<std::string> limit{"timeout", "60"};
#endif
    for (const std::string& image : images) {
        // Each image is tried as IMEM and as DMEM, since the tool reads the two one after the
        // other.
        for (const auto& arguments : {std::vector<std::string>{image, small, out}, {small, image, out}}) {
            // Exactly 1 is the tool's own refusal; a run stopped by timeout would exit with 124
            // and fail here.
            EXPECT_EQ(run(arguments, limit), 1) << joined(arguments);
            EXPECT_EQ(read_text("stderr"), "rsp-runner: " + image + " holds more than 4096 bytes; at most 4096 fit\n");
            EXPECT_FALSE(fs::exists(path("out.bin")));
        }
    }
#ifndef _WIN32
    // For children this is the peak of the largest one waited for, not a sum. The bound of 65536
    // KiB lies below the 100 MB image, so loading that image whole would exceed it.
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "KiB at most in any run of the tool";
#endif
}

} // namespace
