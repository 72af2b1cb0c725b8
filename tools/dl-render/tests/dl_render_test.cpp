// dl-render end to end: synthetic lists written as RDRAM files, drawn by the tool on the
// machine's Vulkan under the validation layer (the child inherits the layer's environment), and
// the PNG it wrote checked pixel by pixel; then the inputs it must refuse.

#include <gtest/gtest.h>
#include <stb_image.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "test_support/build_path.h"
#include "vaelo/testing/display_list_builder.h"
#include "vaelo/testing/game_list_encoders.h"
#include "vaelo/testing/rdram_image.h"
#include "vaelo/testing/rsp_records.h"
#include "vaelo/testing/vulkan_validation.h"

namespace Vaelo::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t listAddress = 0x1000;
constexpr std::uint32_t textureAddress = 0x3000;
constexpr std::uint32_t projectionAddress = 0x2000;
constexpr std::uint32_t modelViewAddress = 0x2040;
constexpr std::uint32_t viewportAddress = 0x2080;
constexpr std::uint32_t vertexAddress = 0x2100;
constexpr std::uint32_t framebufferAddress = 0x100000;
constexpr std::uint32_t shadeBit = 0x4;
constexpr std::uint32_t framebufferWidth = 64;
constexpr std::uint32_t framebufferHeight = 32;
constexpr std::uint32_t copyCycle = 2u << 20;
constexpr std::uint32_t fillCycle = 3u << 20;

struct Pixel {
    std::uint8_t r, g, b, a;
    bool operator==(const Pixel&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const Pixel& p) {
    return stream << "(" << int{p.r} << "," << int{p.g} << "," << int{p.b} << "," << int{p.a} << ")";
}

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    Pixel at(int x, int y) const {
        const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

// The start of an RDRAM image, written through the test kit's console accessors and saved in the
// console's byte order up to the highest byte written.
class RDRAMFile {
public:
    void put16(std::uint32_t address, std::uint16_t value) {
        image.writeHalf(address, value);
        reach(address + 2);
    }
    // The list, closed by an F3DEX2 end of display list.
    void putList(std::uint32_t address, DisplayListBuilder list) {
        append(list, {endList(f3dex2::EndDisplayList)});
        for (std::uint32_t word : list.words()) {
            image.writeWord(address, word);
            address += 4;
        }
        reach(address);
    }
    // Marks [begin, end) as written (records placed with the test kit's writers).
    void reach(std::uint32_t end) { size = std::max(size, (end + 3) & ~3u); }

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out(size);
        for (std::uint32_t address = 0; address < size; address++) {
            out[address] = image.readByte(address);
        }
        return out;
    }

    RDRAMImage image;
    std::uint32_t size = 0;
};

// The frame every list draws into: a 64 x 32 RGBA16 colour image, the scissor over all of it.
DisplayListBuilder frame(std::uint32_t otherModeH, std::uint32_t otherModeL = 0) {
    DisplayListBuilder list;
    list.setColorImage(0, 2, framebufferWidth, framebufferAddress)
        .setOtherMode(otherModeH, otherModeL)
        .setScissor(0, 0, 0, framebufferWidth * 4, framebufferHeight * 4);
    return list;
}

class DlRenderTest : public VulkanTest {
protected:
    void SetUp() override {
        VulkanTest::SetUp();
        dir_ = fs::temp_directory_path() / ("dl_render_" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fs::remove_all(dir_);
        VulkanTest::TearDown();
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string readBytes(const std::string& name) const {
        std::ifstream file(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
    // What the tool printed, its line ends as C++ writes them ("\r\n" on Windows read as "\n").
    std::string readText(const std::string& name) const {
        std::ifstream file(path(name));
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    // A path as one word of the system's shell (the test's folder names hold no quotes).
    static std::string quote(const std::string& path) {
#ifdef _WIN32
        return '"' + path + '"';
#else
        return "'" + path + "'";
#endif
    }
    std::string quoted(const std::string& name) const { return quote(path(name)); }

    // Runs the tool; its standard output and error land in "stdout" and "stderr".
    int run(const std::string& arguments) const {
        const std::string command = quote(test_support::build_path(DL_RENDER).string()) + " " + arguments + " > " +
                                    quoted("stdout") + " 2> " + quoted("stderr");
#ifdef _WIN32
        // The command interpreter's status is the program's exit status. It takes the first and
        // last quote of a line that starts with one away: the outer pair is for it.
        return std::system(('"' + command + '"').c_str());
#else
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    }

    // Draws `file` from the list at `address` into "out.png" and reads it back.
    Image draw(const RDRAMFile& file, const std::string& address, const std::string& options = "") {
        write("rdram.bin", file.bytes());
        const int status = run(options + " " + quoted("rdram.bin") + " " + address + " " + quoted("out.png"));
        EXPECT_EQ(status, 0) << readText("stderr");
        Image image;
        int channels = 0;
        stbi_uc* pixels = stbi_load(path("out.png").c_str(), &image.width, &image.height, &channels, 4);
        if (pixels == nullptr) {
            ADD_FAILURE() << "no PNG; stderr: " << readText("stderr");
            return image;
        }
        image.rgba.assign(pixels, pixels + static_cast<std::size_t>(image.width) * image.height * 4);
        stbi_image_free(pixels);
        return image;
    }

    fs::path dir_;
};

// A 4 x 4 RGBA16 texture of full-intensity colours, and the colours the image shows for them.
constexpr std::uint16_t textureColors[4] = {0xF801, 0x07C1, 0x003F, 0xFFFF};
constexpr Pixel texelPixels[4] = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {255, 255, 255, 0}};
int texel(int x, int y) {
    return (x + y) % 4;
}

// One frame of three draws side by side (each child process pays for the renderer's start-up,
// the ubershader's pipelines on lavapipe, so one run checks them all): a fill rectangle, a
// copy-mode texture rectangle and a shaded F3DEX2 triangle.
RDRAMFile threeDrawFrame() {
    RDRAMFile file;
    // The texture, two bytes a texel.
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 4; x++) {
            file.put16(textureAddress + static_cast<std::uint32_t>(y * 4 + x) * 2, textureColors[texel(x, y)]);
        }
    }

    DisplayListBuilder list = frame(fillCycle);
    // Fill mode includes the lower-right edge: pixels 2-9 x 2-9 in opaque red.
    list.setFillColor(0xF801F801).fillRectangle(2 * 4, 2 * 4, 9 * 4, 9 * 4).pipeSync();
    // The texture copied one texel per pixel to 16-19 x 8-11: copy mode includes the lower-right
    // edge and steps 4 texels per pixel in s.
    list.setOtherMode(copyCycle, 0)
        .setTextureImage(0, 2, 4, textureAddress)
        .setTile(7, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0)
        .loadSync()
        .loadTile(7, 0, 0, 3 * 4, 3 * 4)
        .pipeSync()
        .setTile(0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0)
        .setTileSize(0, 0, 0, 3 * 4, 3 * 4)
        .textureRectangle(0, 16 * 4, 8 * 4, 19 * 4, 11 * 4, 0, 0, 4096, 1024)
        .pipeSync();
    // One F3DEX2 triangle in one cycle, the combiner passing the shade colour, one flat colour
    // at every corner. The projection scales x by 1/32 and y by 1/16, and the viewport maps clip
    // space onto the 64 x 32 image: a vertex (x, y) lands at pixel (32 + x, 16 - y).
    static constexpr float projection[4][4] = {{1.0f / 32, 0, 0, 0}, {0, 1.0f / 16, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    static constexpr float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    writeN64Matrix(file.image, projectionAddress, projection);
    writeN64Matrix(file.image, modelViewAddress, identity);
    writeN64Viewport(file.image, viewportAddress, {128, 64, 511}, {128, 64, 511});
    // Corners at pixels (30, 2), (62, 10) and (36, 28).
    std::vector<N64Vertex> corners = {{.x = -2, .y = 14}, {.x = 30, .y = 6}, {.x = 4, .y = -12}};
    for (N64Vertex& corner : corners) {
        corner.color[0] = 200;
        corner.color[1] = 100;
        corner.color[2] = 48;
        corner.color[3] = 255;
    }
    writeN64Vertices(file.image, vertexAddress, corners);
    file.reach(vertexAddress + 3 * 16);
    list.setOtherMode(0, 0).setCombine(0xFFFFFF, 0xFFFE793C);
    append(list,
           {f3dex2Viewport(viewportAddress), f3dex2Matrix(projectionAddress, true, true, false),
            f3dex2Matrix(modelViewAddress, false, true, false),
            // Shading on; no lighting, culling or texturing.
            f3dex2GeometryMode(0xFFFFFFFF, shadeBit), f3dex2Vertex(vertexAddress, 3, 0), f3dex2Triangle(0, 1, 2)});
    list.fullSync();
    file.putList(listAddress, list);
    return file;
}

TEST_F(DlRenderTest, FillTextureRectangleAndShadedTriangleAreDrawnAndRenderedToRDRAM) {
    const RDRAMFile file = threeDrawFrame();
    // The list named by its KSEG0 address.
    const Image image = draw(file, "0x80001000", "--rdram-out=" + quoted("rdram-out.bin"));
    EXPECT_EQ(readText("stdout"), "calls=3 width=64 height=32\n");
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(image.height, 32);
    for (int y = 0; y < image.height; y++) {
        for (int x = 0; x < 30; x++) {
            const Pixel p = image.at(x, y);
            if (x >= 2 && x <= 9 && y >= 2 && y <= 9) {
                ASSERT_EQ(p, (Pixel{255, 0, 0, 255})) << "fill " << x << "," << y;
            } else if (x >= 16 && x <= 19 && y >= 8 && y <= 11) {
                // Covered (the texels' colours are checked below).
                ASSERT_NE((Pixel{p.r, p.g, p.b, 0}), (Pixel{0, 0, 0, 0})) << "texture " << x << "," << y;
            } else {
                // Untouched: black, whatever alpha the target starts with.
                ASSERT_EQ((Pixel{p.r, p.g, p.b, 0}), (Pixel{0, 0, 0, 0})) << "outside " << x << "," << y;
            }
        }
    }
    for (const auto& [x, y] : {std::pair{40, 10}, std::pair{33, 5}, std::pair{55, 10}, std::pair{36, 24}}) {
        const Pixel p = image.at(x, y);
        // The 16-bit framebuffer keeps 5 bits a channel.
        EXPECT_NEAR(p.r, 200, 8) << "triangle " << x << "," << y;
        EXPECT_NEAR(p.g, 100, 8) << "triangle " << x << "," << y;
        EXPECT_NEAR(p.b, 48, 8) << "triangle " << x << "," << y;
    }
    for (const auto& [x, y] : {std::pair{31, 20}, std::pair{62, 2}, std::pair{55, 25}, std::pair{45, 30}}) {
        const Pixel p = image.at(x, y);
        EXPECT_EQ((Pixel{p.r, p.g, p.b, 0}), (Pixel{0, 0, 0, 0})) << "beside the triangle " << x << "," << y;
    }

    // The whole RDRAM in the console's byte order: the list and texture as they were, the
    // framebuffer written.
    const std::string out = readBytes("rdram-out.bin");
    ASSERT_EQ(out.size(), 8u << 20);
    auto half = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint32_t address = framebufferAddress + (y * framebufferWidth + x) * 2;
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(out[address]) << 8 |
                                          static_cast<std::uint8_t>(out[address + 1]));
    };
    const std::vector<std::uint8_t> in = file.bytes();
    EXPECT_EQ(out.substr(0, in.size()), std::string(in.begin(), in.end()));
    EXPECT_EQ(half(2, 2), 0xF801);
    EXPECT_EQ(half(9, 9), 0xF801);
    EXPECT_EQ(half(16, 8), textureColors[0]);
    EXPECT_EQ(half(1, 2), 0x0000);
    EXPECT_EQ(half(10, 9), 0x0000);
    // The triangle too: the write-back pass runs the workload's vertex processing.
    const std::uint16_t shaded = half(40, 10);
    EXPECT_NEAR(shaded >> 11, 200 >> 3, 1);
    EXPECT_NEAR((shaded >> 6) & 31, 100 >> 3, 1);
    EXPECT_NEAR((shaded >> 1) & 31, 48 >> 3, 1);
    EXPECT_EQ(half(62, 2), 0x0000);
}

TEST_F(DlRenderTest, CopyModeTextureRectangleCopiesEveryTexel) {
    const Image image = draw(threeDrawFrame(), "0x1000");
    ASSERT_EQ(image.width, 64);
    for (int y = 8; y <= 11; y++) {
        for (int x = 16; x <= 19; x++) {
            // Copy mode writes the texel's colour; the alpha channel holds what the target keeps
            // for the pixel's coverage.
            const Pixel p = image.at(x, y);
            EXPECT_EQ((Pixel{p.r, p.g, p.b, 0}), texelPixels[texel(x - 16, y - 8)]) << x << "," << y;
        }
    }
}

// A list that draws without ever naming a colour image (its depth image starts the pair, whose
// colour image is the empty one): the task runs, nothing is written and the tool says so.
TEST_F(DlRenderTest, AListWithoutAColourImageWritesNoPNG) {
    RDRAMFile file;
    DisplayListBuilder list;
    list.setDepthImage(framebufferAddress)
        .setOtherMode(fillCycle, 0)
        .setScissor(0, 0, 0, framebufferWidth * 4, framebufferHeight * 4)
        .setFillColor(0xF801F801)
        .fillRectangle(2 * 4, 2 * 4, 9 * 4, 9 * 4)
        .fullSync();
    file.putList(listAddress, list);
    write("rdram.bin", file.bytes());
    EXPECT_EQ(run(quoted("rdram.bin") + " 0x1000 " + quoted("out.png")), 0) << readText("stderr");
    EXPECT_NE(readText("stderr").find("the list named no colour image to draw into; no PNG written"), std::string::npos)
        << readText("stderr");
    EXPECT_NE(readText("stdout").find("width=0 height=32"), std::string::npos) << readText("stdout");
    EXPECT_FALSE(fs::exists(path("out.png")));
}

TEST_F(DlRenderTest, BadInputIsRefusedWithAMessage) {
    RDRAMFile file;
    file.putList(listAddress, frame(fillCycle).fullSync());
    write("rdram.bin", file.bytes());
    write("big.bin", {});
    fs::resize_file(path("big.bin"), (8u << 20) + 4);
    const std::string rdram = quoted("rdram.bin") + " ";
    const std::string png = " " + quoted("out.png");

    struct Case {
        const char* name;
        std::string arguments;
        const char* message;
    };
    const Case cases[] = {
        {"no arguments", "", "expected RDRAM_FILE DL_ADDRESS OUT_PNG"},
        {"too few arguments", rdram + "0x1000", "expected RDRAM_FILE DL_ADDRESS OUT_PNG"},
        {"unknown microcode", "--ucode=f3dzex " + rdram + "0x1000" + png, "unknown microcode 'f3dzex'"},
        {"unknown option", "--scale=2 " + rdram + "0x1000" + png, "unknown option '--scale=2'"},
        {"unreadable file", quoted("missing.bin") + " 0x1000" + png, "cannot read RDRAM file"},
        {"file over 8 MiB", quoted("big.bin") + " 0x1000" + png, "larger than 8 MiB"},
        {"address past RDRAM", rdram + "0x800000" + png, "bad display-list address"},
        {"address not on a command", rdram + "0x1004" + png, "bad display-list address"},
        {"address not a number", rdram + "0x10zz" + png, "bad display-list address"},
        {"address beyond 32 bits", rdram + "0x100001000" + png, "bad display-list address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.arguments), 1);
        EXPECT_NE(readText("stderr").find(c.message), std::string::npos) << readText("stderr");
        EXPECT_EQ(readText("stdout"), "");
        EXPECT_FALSE(fs::exists(path("out.png")));
    }
}

} // namespace
} // namespace Vaelo::testing
