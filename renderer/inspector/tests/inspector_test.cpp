// The inspector's ImGui context, layout file and renderer back end on the recording device, and
// its input routing on a window of SDL's offscreen video driver.

#include "vaelo/inspector.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <imgui_internal.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "im3d.h"
#include "implot.h"
#include "test_support/scoped_environment.h"
#include "vaelo/imgui_compat.h"
#include "vaelo/inspector_factory.h"
#include "vaelo/inspector_layout.h"
#include "vaelo/testing/headless_imgui.h"
#include "vaelo/testing/mock_render_device.h"

namespace {

using namespace Vaelo;
using Vaelo::testing::MockRenderDevice;

std::size_t countCalls(const std::vector<std::string>& calls, const std::string& what) {
    return static_cast<std::size_t>(std::count_if(
        calls.begin(), calls.end(), [&](const std::string& call) { return call.find(what) != std::string::npos; }));
}

// A folder of the test's own, removed afterwards.
struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        path =
            std::filesystem::temp_directory_path() / ("vaelo_inspector_test_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};

void testWindowFrame(Inspector& inspector, const char* title = "Test") {
    inspector.newFrame();
    // A size of its own: a new window that fits its contents stays hidden for its first frame.
    ImGui::SetNextWindowPos(ImVec2(20.0f, 20.0f), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(200.0f, 100.0f), ImGuiCond_Always);
    ImGui::Begin(title);
    ImGui::Text("Overlay text");
    ImGui::End();
    inspector.endFrame();
}

TEST(Inspector, DrawsNothingIntoThePresentList) {
    Vaelo::testing::MockRenderDevice device;
    auto queue = device.createCommandQueue(Vaelo::RenderCommandListType::DIRECT);
    auto list = queue->createCommandList(Vaelo::RenderCommandListType::DIRECT);
    list->begin();
    const std::size_t before = device.log().calls.size();
    Vaelo::Inspector(&device, nullptr, 99, nullptr).draw(list.get());
    EXPECT_EQ(device.log().calls.size(), before);
    list->end();
}

TEST(Inspector, DrawRecordsNothingBeforeAFrameAndForAnEmptyFrameThenUploadsTheAtlasOnce) {
    MockRenderDevice device;
    auto queue = device.createCommandQueue(RenderCommandListType::DIRECT);
    auto list = queue->createCommandList(RenderCommandListType::DIRECT);
    RenderTextureDesc targetDesc;
    targetDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    targetDesc.width = 640;
    targetDesc.height = 480;
    targetDesc.depth = 1;
    targetDesc.mipLevels = 1;
    targetDesc.format = RenderFormat::B8G8R8A8_UNORM;
    targetDesc.flags = RenderTextureFlag::RENDER_TARGET;
    auto target = device.createTexture(targetDesc);
    const RenderTexture* attachments[] = {target.get()};
    auto framebuffer = device.createFramebuffer({attachments, 1, nullptr, false});
    {
        Inspector inspector(&device, nullptr, Inspector::kVulkan, nullptr);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(640.0f, 480.0f);
        EXPECT_EQ(ImPlot::GetCurrentContext() != nullptr, true);

        list->begin();
        list->setFramebuffer(framebuffer.get());
        const std::size_t before = device.log().calls.size();
        inspector.draw(list.get());
        inspector.newFrame();
        EXPECT_TRUE(Im3d::GetContext().inFrame);
        inspector.endFrame();
        EXPECT_FALSE(Im3d::GetContext().inFrame);
        inspector.draw(list.get());
        EXPECT_EQ(device.log().calls.size(), before) << device.log().calls.back();

        testWindowFrame(inspector);
        inspector.draw(list.get());
        const std::vector<std::string> first(device.log().calls.begin() + static_cast<std::ptrdiff_t>(before),
                                             device.log().calls.end());
        EXPECT_EQ(countCalls(first, "copyTextureRegion"), 1u);
        EXPECT_GE(countCalls(first, "drawIndexedInstanced"), 1u);
        list->end();

        // The next present's draw reuses the atlas and the buffers.
        list->begin();
        list->setFramebuffer(framebuffer.get());
        const std::size_t second = device.log().calls.size();
        testWindowFrame(inspector);
        inspector.draw(list.get());
        const std::vector<std::string> again(device.log().calls.begin() + static_cast<std::ptrdiff_t>(second),
                                             device.log().calls.end());
        EXPECT_EQ(countCalls(again, "copyTextureRegion"), 0u);
        EXPECT_EQ(countCalls(again, "createBuffer"), 0u);
        EXPECT_GE(countCalls(again, "drawIndexedInstanced"), 1u);
        list->end();
    }
    EXPECT_TRUE(device.breaches().empty());
}

// Where the window "Moved" stands in the first frame: where the layout file put it, else at 10, 10.
ImVec2 movedWindowPosition(Inspector& inspector) {
    ImGui::GetIO().DisplaySize = ImVec2(800.0f, 600.0f);
    inspector.newFrame();
    ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f), ImGuiCond_FirstUseEver);
    ImGui::Begin("Moved");
    const ImVec2 position = ImGui::GetWindowPos();
    ImGui::End();
    inspector.endFrame();
    return position;
}

TEST(Inspector, WithoutARendererBackEndBuildsFramesAndDrawsNothing) {
    MockRenderDevice device;
    auto queue = device.createCommandQueue(RenderCommandListType::DIRECT);
    auto list = queue->createCommandList(RenderCommandListType::DIRECT);
    Inspector inspector(&device, nullptr, 4, nullptr);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(320.0f, 240.0f);
    EXPECT_EQ(inspector.descriptorSet, nullptr);
    list->begin();
    const std::size_t before = device.log().calls.size();
    testWindowFrame(inspector);
    inspector.draw(list.get());
    EXPECT_EQ(device.log().calls.size(), before);
    list->end();
}

TEST(Inspector, TheFactoryKeepsImGuisIniNameWithoutALayoutPathAndTheLayoutOutlivesTheInspector) {
    MockRenderDevice device;
    TempFolder folder;
    const std::filesystem::path iniPath = folder.path / "vaelo-imgui.ini";
    installInspectorFactory();
    ASSERT_EQ(getInspectorFactory(), &createInspector);
    InspectorCreateInfo createInfo;
    createInfo.device = &device;
    createInfo.graphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
    {
        // No data folder: ImGui's own name stays.
        std::unique_ptr<Inspector> inspector = getInspectorFactory()(createInfo);
        ASSERT_NE(inspector, nullptr);
        EXPECT_EQ(inspector->graphicsAPI, Inspector::kVulkan);
        EXPECT_STREQ(ImGui::GetIO().IniFilename, "imgui.ini");
        ImGui::GetIO().IniFilename = nullptr;
    }
    createInfo.layoutPath = iniPath;
    {
        std::unique_ptr<Inspector> inspector = getInspectorFactory()(createInfo);
        EXPECT_EQ(std::string(ImGui::GetIO().IniFilename), iniPath.string());
        ImGui::GetIO().DisplaySize = ImVec2(800.0f, 600.0f);
        inspector->newFrame();
        ImGui::SetNextWindowPos(ImVec2(200.0f, 150.0f), ImGuiCond_Always);
        ImGui::Begin("Moved");
        ImGui::End();
        inspector->endFrame();
    }
    setInspectorFactory(nullptr);
    ASSERT_TRUE(std::filesystem::exists(iniPath));
    // A new inspector on the same file puts the window where it was left.
    Inspector inspector(&device, nullptr, Inspector::kVulkan, nullptr);
    inspector.setIniPath(iniPath);
    const ImVec2 position = movedWindowPosition(inspector);
    EXPECT_EQ(position.x, 200.0f);
    EXPECT_EQ(position.y, 150.0f);
    ImGui::GetIO().IniFilename = nullptr;
}

// A layout as ImGui 1.86 writes it: a window at a negative position, collapsed, and a table of 12
// columns with every field its writer knows (a column's id without "0x", as it writes it).
const std::string ImGuiWindowSection = "[Window][Game editor]\nPos=-60,60\nSize=400,300\nCollapsed=1\n\n";
const std::string ImGuiTableSection = "[Table][0x8A3B9F01,12]\nRefScale=13\n"
                                      "Column 0  UserID=00000002 Weight=1.0000 Visible=1 Order=0 Sort=0v\n"
                                      "Column 1  Width=120 Visible=0 Order=11\n"
                                      "Column 11 Width=80 Sort=1^\n\n";

TEST(InspectorLayout, OnlyWhatImGuisWriterSpellsIsHandedToIt) {
    const std::string crlf = "[Window][a]\r\nPos=1,2\r\n\r\n[Table][0x00000001,2]\r\nColumn 1  Order=1\r\n";
    const struct {
        const char* what;
        std::string text;
        const char* problem; // empty: fine
    } cases[] = {
        {"a layout ImGui writes", ImGuiWindowSection + ImGuiTableSection, ""},
        {"ImGui's text-mode lines on Windows", crlf, ""},
        {"no file content", "", ""},
        {"a window name of brackets and UTF-8",
         "[Window][\xC3\x89"
         "diteur]##[x]]\nCollapsed=0\n",
         ""},
        // ImGui's loader ends a section type at a NUL and its number reader skips blanks and takes
        // a sign or a second "0x": each of these was a table of -5 columns to it.
        {"a NUL in the section type", std::string("[Table\0x][0x00000001,-5]\n", 26), "line 1: byte 0x00 is no text"},
        {"a blank in the table's id", "[Table][0x 00000001,-5]\n",
         "line 1: ImGui writes no section [Table][0x 00000001,-5]"},
        {"a signed table id", "[Table][+0x00000001,-5]\n", "line 1: ImGui writes no section [Table][+0x00000001,-5]"},
        {"a second 0x", "[Table][0x0x00000001,-5]\n", "line 1: ImGui writes no section [Table][0x0x00000001,-5]"},
        {"a column count after a blank", "[Table][0x00000001, -5]\n",
         "line 1: ImGui writes no section [Table][0x00000001, -5]"},
        {"a signed column count", "[Table][0x00000001,+5]\n", "line 1: ImGui writes no section [Table][0x00000001,+5]"},
        {"a lower-case table id", "[Table][0x0000000a,2]\n", "line 1: ImGui writes no section [Table][0x0000000a,2]"},
        {"a negative column count", "[Table][0x00000001,-5]\nColumn 0  Width=10\n",
         "line 1: the table [Table][0x00000001,-5] claims a column count outside 1 to 64"},
        {"a huge column count", ImGuiWindowSection + "[Table][0x00000001,200000000]\n",
         "line 6: the table [Table][0x00000001,200000000] claims a column count outside 1 to 64"},
        {"a column count past an int", "[Table][0x00000001,99999999999]\n",
         "line 1: ImGui writes no section [Table][0x00000001,99999999999]"},
        {"an order outside the table", "[Table][0x00000001,2]\r\nColumn 1  Order=2\r\n",
         "line 2: a column of a table of 2 has Order=2"},
        {"a sort position outside the table", "[Table][0x00000001,2]\nColumn 0  Sort=-3v\n",
         "line 2: a column of a table of 2 has Sort=-3v"},
        {"a column outside the table", "[Table][0x00000001,2]\nColumn 2  Width=10\n",
         "line 2: a table of 2 columns has Column 2  Width=10"},
        {"a number after a blank", "[Table][0x00000001,2]\nColumn 0  Order= 1\n",
         "line 2: ImGui writes no such line in a table section: Column 0  Order= 1"},
        {"a signed number", "[Table][0x00000001,2]\nColumn 0  Order=+1\n",
         "line 2: ImGui writes no such line in a table section: Column 0  Order=+1"},
        {"a leading zero", "[Table][0x00000001,2]\nColumn 0  Visible=01\n",
         "line 2: ImGui writes no such line in a table section: Column 0  Visible=01"},
        {"a column number without its padding", "[Table][0x00000001,2]\nColumn 0 Order=1\n",
         "line 2: ImGui writes no such line in a table section: Column 0 Order=1"},
        {"the loader's spelling of a column's id", "[Table][0x00000001,2]\nColumn 0  UserID=0x00000002\n",
         "line 2: ImGui writes no such line in a table section: Column 0  UserID=0x00000002"},
        {"fields out of the writer's order", "[Table][0x00000001,2]\nColumn 0  Order=0 Width=10\n",
         "line 2: ImGui writes no such line in a table section: Column 0  Order=0 Width=10"},
        {"a weight that is no number", "[Table][0x00000001,2]\nColumn 0  Weight=nan\n",
         "line 2: ImGui writes no such line in a table section: Column 0  Weight=nan"},
        {"a scale that is no number", "[Table][0x00000001,2]\nRefScale=inf\n",
         "line 2: ImGui writes no such line in a table section: RefScale=inf"},
        {"a negative scale", "[Table][0x00000001,2]\nRefScale=-1.5e+06\n",
         "line 2: a table has the scale RefScale=-1.5e+06"},
        // ImGui reads these numbers into floats: past the largest float they are infinite.
        {"a scale past a float", "[Table][0x00000001,2]\nRefScale=1e+300\n",
         "line 2: a table has the scale RefScale=1e+300"},
        {"a weight past a float", "[Table][0x00000001,2]\nColumn 0  Weight=" + std::string(39, '9') + ".0000\n",
         "line 2: a column of a table of 2 has Weight=999999999999999999999999999999999999999.0000"},
        {"a weight in another spelling", "[Table][0x00000001,2]\nColumn 0  Weight=1e39\n",
         "line 2: ImGui writes no such line in a table section: Column 0  Weight=1e39"},
        {"a window position past a short", "[Window][a]\nPos=40000,0\n", "line 2: a window has Pos=40000,0"},
        {"a hexadecimal position", "[Window][a]\nPos=0x10,0\n",
         "line 2: ImGui writes no such line in a window section: Pos=0x10,0"},
        {"a lone carriage return", "[Window][a]\rPos=1,2\n", "line 1: byte 0x0D is no text"},
        {"a comment", "; layout\n", "line 1: ImGui writes no line outside a section: ; layout"},
        {"a line before any section", "Order=99\n[Window][a]\n",
         "line 1: ImGui writes no line outside a section: Order=99"},
        {"a section type ImGui has no reader for", "[Docking][Data]\n",
         "line 1: ImGui writes no section [Docking][Data]"},
        {"a table header the loader ignores", "[Table][nonsense]\n",
         "line 1: ImGui writes no section [Table][nonsense]"},
        {"a long line, quoted in part and escaped", "[Window][a]\n\xC3\xA9" + std::string(100, 'x') + "\n",
         "line 2: ImGui writes no such line in a window section: "
         "\\xC3\\xA9xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inspectorLayoutProblem(c.text), c.problem) << c.what;
    }
    EXPECT_EQ(inspectorLayoutProblem(std::string(InspectorLayoutMaxBytes + 1, '\n')),
              "it is larger than 4194304 bytes");
}

// Table sections that ImGui's loader took as tables of -5 columns, which made it write through a
// null pointer at the first frame. Each is set aside with a warning and the inspector starts
// without it.
TEST(InspectorLayout, HostileLayoutsAreSetAsideBeforeImGuiReadsThem) {
    MockRenderDevice device;
    TempFolder folder;
    const struct {
        std::string header;
        const char* problem;
    } cases[] = {
        {std::string("[Table\0x][0x00000001,-5]", 25), "line 4: byte 0x00 is no text"},
        {"[Table][0x 00000001,-5]", "line 4: ImGui writes no section [Table][0x 00000001,-5]"},
        {"[Table][+0x00000001,-5]", "line 4: ImGui writes no section [Table][+0x00000001,-5]"},
        {"[Table][0x0x00000001,-5]", "line 4: ImGui writes no section [Table][0x0x00000001,-5]"},
        {"[Table][0x00000001, -5]", "line 4: ImGui writes no section [Table][0x00000001, -5]"},
        {"[Table][0x00000001,-5]", "line 4: the table [Table][0x00000001,-5] claims a column count outside 1 to 64"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::filesystem::create_directory(folder.path / std::to_string(i));
        const std::filesystem::path iniPath = folder.path / std::to_string(i) / "vaelo-imgui.ini";
        const std::string bad = "[Window][Moved]\nPos=200,150\n\n" + cases[i].header + "\nColumn 0  Width=10\n";
        { std::ofstream(iniPath, std::ios::binary) << bad; }
        Inspector inspector(&device, nullptr, Inspector::kVulkan, nullptr);
        ::testing::internal::CaptureStderr();
        inspector.setIniPath(iniPath);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "[WARN] The inspector layout " + iniPath.string() + " cannot be used (" + cases[i].problem +
                      "); it was set aside as " + iniPath.string() + ".bad.\n");
        EXPECT_EQ(std::string(ImGui::GetIO().IniFilename), iniPath.string());
        EXPECT_FALSE(std::filesystem::exists(iniPath));
        std::ifstream aside(iniPath.string() + ".bad", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), bad);
        EXPECT_EQ(movedWindowPosition(inspector).x, 10.0f) << "the set-aside layout was read";
        ImGui::GetIO().IniFilename = nullptr;
    }
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// `count` sections of one kind, each a window or table of its own, as a layout grown without end
// would hold them.
std::string manySections(std::size_t count, bool tables) {
    std::string text;
    char header[64];
    for (std::size_t i = 0; i < count; ++i) {
        if (tables) {
            std::snprintf(header, sizeof(header), "[Table][0x%08X,2]\nColumn 0  Width=10\n", static_cast<unsigned>(i));
        } else {
            std::snprintf(header, sizeof(header), "[Window][Window %u]\nPos=1,2\n", static_cast<unsigned>(i));
        }
        text += header;
    }
    return text;
}

// ImGui's loader looks every section up among those before it: 266,513 window sections held the
// first frame for 74 s, 182,361 table sections for 171 s and 584 MB, all well within the file's
// byte bound. Layouts with more sections than the inspector could have written are set aside;
// one at the bound loads.
TEST(InspectorLayout, MoreSectionsThanTheInspectorWritesAreSetAside) {
    MockRenderDevice device;
    TempFolder folder;
    const struct {
        const char* what;
        std::size_t windows;
        std::size_t tables;
        std::string problem; // empty: taken
    } cases[] = {
        {"windows at the bound", InspectorLayoutMaxWindows, 0, ""},
        {"tables at the bound", 0, InspectorLayoutMaxTables, ""},
        {"both at their bounds", InspectorLayoutMaxWindows, InspectorLayoutMaxTables, ""},
        {"one window more", InspectorLayoutMaxWindows + 1, 0,
         "line " + std::to_string(2 * InspectorLayoutMaxWindows + 1) + ": more than 64 window sections"},
        {"one table more", 0, InspectorLayoutMaxTables + 1,
         "line " + std::to_string(2 * InspectorLayoutMaxTables + 1) + ": more than 16 table sections"},
        {"a layout grown without end", 120000, 0, "line 129: more than 64 window sections"},
    };
    for (const auto& c : cases) {
        const std::filesystem::path iniPath = folder.path / "vaelo-imgui.ini";
        std::filesystem::remove(iniPath.string() + ".bad");
        const std::string text = manySections(c.windows, false) + manySections(c.tables, true);
        ASSERT_LE(text.size(), InspectorLayoutMaxBytes) << c.what;
        { std::ofstream(iniPath, std::ios::binary) << text; }
        Inspector inspector(&device, nullptr, Inspector::kVulkan, nullptr);
        ::testing::internal::CaptureStderr();
        inspector.setIniPath(iniPath);
        const std::string warning = ::testing::internal::GetCapturedStderr();
        ImGuiContext& context = *ImGui::GetCurrentContext();
        std::size_t windows = 0;
        for (auto* settings = context.SettingsWindows.begin(); settings != nullptr;
             settings = context.SettingsWindows.next_chunk(settings)) {
            ++windows;
        }
        std::size_t tables = 0;
        for (auto* settings = context.SettingsTables.begin(); settings != nullptr;
             settings = context.SettingsTables.next_chunk(settings)) {
            ++tables;
        }
        if (c.problem.empty()) {
            EXPECT_EQ(warning, "") << c.what;
            EXPECT_EQ(windows, c.windows) << c.what;
            EXPECT_EQ(tables, c.tables) << c.what;
            EXPECT_TRUE(std::filesystem::exists(iniPath)) << c.what;
        } else {
            EXPECT_EQ(warning, "[WARN] The inspector layout " + iniPath.string() + " cannot be used (" + c.problem +
                                   "); it was set aside as " + iniPath.string() + ".bad.\n")
                << c.what;
            EXPECT_EQ(windows + tables, 0u) << c.what << ": ImGui read the set-aside layout";
            EXPECT_FALSE(std::filesystem::exists(iniPath)) << c.what;
            EXPECT_EQ(fileText(iniPath.string() + ".bad"), text) << c.what;
        }
        ImGui::GetIO().IniFilename = nullptr;
    }
}

// The check's verdict on a table's scale and a column's weight against what ImGui's own reader
// makes of the same text: every value the check takes reads as a finite weight or scale of at
// least 0, every value it refuses for its size reads as infinite.
TEST(InspectorLayout, NumbersAreCheckedAsImGuiReadsThem) {
    Vaelo::testing::HeadlessImGui imgui(ImVec2(800.0f, 600.0f));
    const std::string nines(39, '9');
    const struct {
        std::string scale;  // as "%g" spells it
        std::string weight; // as "%.4f" spells it
        bool taken;
    } cases[] = {
        {"13", "1.0000", true},
        {"0", "0.0000", true},
        {"3.40282e+38", "340282346638528859811704183484516925440.0000", true},  // the largest float
        {"1e-300", "0.0001", true},                                             // a scale below a float reads as 0
        {"3.40283e+38", "340282366920938463463374607431768211456.0000", false}, // past it: infinity
        {"1e+300", nines + ".0000", false},
        {"1e+999", nines + ".9999", false},
    };
    for (const auto& c : cases) {
        for (const bool weight : {false, true}) {
            const std::string text = weight ? "[Table][0x00000001,2]\nColumn 0  Weight=" + c.weight + "\n"
                                            : "[Table][0x00000001,2]\nRefScale=" + c.scale + "\n";
            EXPECT_EQ(inspectorLayoutProblem(text).empty(), c.taken) << text;
            ImGui::ClearIniSettings();
            ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
            ImGuiTableSettings* settings = ImGui::GetCurrentContext()->SettingsTables.begin();
            ASSERT_NE(settings, nullptr) << text;
            const float read = weight ? settings->GetColumnSettings()[0].WidthOrWeight : settings->RefScale;
            EXPECT_EQ(std::isfinite(read) && read >= 0.0f, c.taken) << text << " reads as " << read;
        }
    }
}

// ImGui opened its layout file with fopen at the first frame: on a FIFO that waits for a writer
// for ever. Whatever is no regular file is set aside unread, and ImGui saves a new layout there.
TEST(InspectorLayout, ALayoutThatIsNoRegularFileIsSetAsideWithoutWaitingOnIt) {
    MockRenderDevice device;
    TempFolder folder;
    std::vector<std::filesystem::path> paths;
    paths.push_back(folder.path / "folder" / "vaelo-imgui.ini");
    std::filesystem::create_directories(paths.back());
#ifndef _WIN32
    std::filesystem::create_directory(folder.path / "fifo");
    paths.push_back(folder.path / "fifo" / "vaelo-imgui.ini");
    ASSERT_EQ(mkfifo(paths.back().c_str(), 0600), 0);
#endif
    for (const std::filesystem::path& iniPath : paths) {
        const std::filesystem::file_type type = std::filesystem::symlink_status(iniPath).type();
        {
            Inspector inspector(&device, nullptr, Inspector::kVulkan, nullptr);
            ::testing::internal::CaptureStderr();
            inspector.setIniPath(iniPath);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                      "[WARN] The inspector layout " + iniPath.string() +
                          " cannot be used (it is not a regular file); it was set aside as " + iniPath.string() +
                          ".bad.\n");
            EXPECT_EQ(std::filesystem::symlink_status(iniPath.string() + ".bad").type(), type);
            EXPECT_EQ(movedWindowPosition(inspector).x, 10.0f);
        }
        std::ifstream saved(iniPath, std::ios::binary);
        const std::string layout(std::istreambuf_iterator<char>(saved), {});
        EXPECT_NE(layout.find("[Window][Moved]"), std::string::npos) << iniPath;
        EXPECT_EQ(inspectorLayoutProblem(layout), "");
    }
}

// One frame of a session whose layout ImGui keeps: a window partly off the display holding a
// table with a column of each kind and a table of 12 columns, and a collapsed window. With
// `change`, a column is hidden and the first one moved right, as through the headers. (ImGui
// 1.86 saves no column's id: it keeps none it did not load.)
void layoutSessionFrame(Inspector& inspector, bool change) {
    ImGui::GetIO().DisplaySize = ImVec2(800.0f, 600.0f);
    inspector.newFrame();
    ImGui::SetNextWindowPos(ImVec2(-20.0f, 35.0f), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(500.0f, 300.0f), ImGuiCond_FirstUseEver);
    ImGui::Begin("Sheets");
    const ImGuiTableFlags flags =
        ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_Hideable | ImGuiTableFlags_Sortable;
    if (ImGui::BeginTable("Sheet", 3, flags)) {
        ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_DefaultSort, 0.0f, 7);
        ImGui::TableSetupColumn("Value", ImGuiTableColumnFlags_WidthStretch, 2.0f);
        ImGui::TableSetupColumn("Note", ImGuiTableColumnFlags_WidthFixed, 40.0f);
        if (change) {
            ImGui::TableSetColumnEnabled(2, false);
            ImGuiTable* table = ImGui::GetCurrentTable();
            table->HeldHeaderColumn = 0;
            table->ReorderColumn = 0;
            table->ReorderColumnDir = +1;
        }
        ImGui::TableHeadersRow();
        for (int row = 0; row < 2; ++row) {
            ImGui::TableNextRow();
            for (int column = 0; column < 3; ++column) {
                ImGui::TableNextColumn();
                ImGui::Text("%d", row * column);
            }
        }
        ImGui::EndTable();
    }
    if (ImGui::BeginTable("Wide", 12, ImGuiTableFlags_Resizable | ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        for (int column = 0; column < 12; ++column) {
            ImGui::TableNextColumn();
            ImGui::Text("column %d", column);
        }
        ImGui::EndTable();
    }
    ImGui::End();
    ImGui::SetNextWindowCollapsed(true, ImGuiCond_FirstUseEver);
    ImGui::Begin("Folded");
    ImGui::End();
    inspector.endFrame();
}

// What ImGui wrote after a session passes the check as it is; the next session loads it from the
// checked text and writes the same layout back.
TEST(InspectorLayout, ALayoutImGuiSavedIsTakenBackUnchanged) {
    MockRenderDevice device;
    TempFolder folder;
    const std::filesystem::path iniPath = folder.path / "vaelo-imgui.ini";
    {
        Inspector inspector(&device, nullptr, Inspector::kVulkan, nullptr);
        inspector.setIniPath(iniPath);
        for (int frame = 0; frame < 4; ++frame) {
            layoutSessionFrame(inspector, frame == 1);
        }
    }
    const std::string saved = fileText(iniPath);
    // Every kind of line ImGui writes (in text mode: with CR LF on Windows).
    std::string lines = saved;
    std::erase(lines, '\r');
    for (const char* line : {"[Window][Sheets]\nPos=-20,35\nSize=500,300\nCollapsed=0\n", "[Window][Folded]\n",
                             "Collapsed=1\n", "RefScale=13\n", "Column 0  Width=", " Weight=2.0000",
                             " Visible=0 Order=2", " Order=1 Sort=0v\n", "\nColumn 10 Width="}) {
        EXPECT_NE(lines.find(line), std::string::npos) << line << " in\n" << lines;
    }
    EXPECT_EQ(inspectorLayoutProblem(saved), "");
    {
        Inspector inspector(&device, nullptr, Inspector::kVulkan, nullptr);
        ::testing::internal::CaptureStderr();
        inspector.setIniPath(iniPath);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(fileText(iniPath), saved);
        for (int frame = 0; frame < 4; ++frame) {
            layoutSessionFrame(inspector, false);
        }
        EXPECT_EQ(ImGui::FindWindowByName("Sheets")->Pos.x, -20.0f);
    }
    EXPECT_EQ(fileText(iniPath), saved);
    EXPECT_FALSE(std::filesystem::exists(iniPath.string() + ".bad"));
}

// A number of a layout respelled, one time in eight: as ImGui's lenient reader still takes it (after
// a blank, with a sign, a leading zero or "0x"), negative, or near the largest column count.
std::string respelled(std::mt19937& random, const std::string& number) {
    if (random() % 8 != 0) {
        return number;
    }
    switch (random() % 8) {
    case 0:
        return " " + number;
    case 1:
        return "+" + number;
    case 2:
        return "-" + number;
    case 3:
        return "0" + number;
    case 4:
        return "0x" + number;
    case 5:
        return "-1";
    case 6:
        return std::to_string(60 + random() % 8);
    default:
        return "0";
    }
}

// Layouts mutated from one ImGui wrote, its numbers respelled and a few bytes changed: every one
// the check takes loads and binds to its table with every column, order and sort position inside
// the table.
TEST(InspectorLayout, MutatedLayoutsAreRefusedOrLoadWithinTheirTables) {
    Vaelo::testing::HeadlessImGui imgui(ImVec2(800.0f, 600.0f));
    const auto frame = [] {
        ImGui::NewFrame();
        ImGui::Begin("Game editor");
        if (ImGui::BeginTable("Sheet", 12,
                              ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_Hideable |
                                  ImGuiTableFlags_Sortable)) {
            for (int column = 0; column < 12; ++column) {
                ImGui::TableSetupColumn("c");
            }
            ImGui::TableHeadersRow();
            ImGui::EndTable();
        }
        const ImGuiID id = ImGui::GetID("Sheet");
        ImGui::End();
        ImGui::EndFrame();
        return id;
    };
    // The seed names the table the frame shows, so that what loads is bound to it.
    char tableId[16];
    std::snprintf(tableId, sizeof(tableId), "%08X", frame());
    std::string seed = ImGuiWindowSection + ImGuiTableSection;
    seed.replace(seed.find("8A3B9F01"), 8, tableId);
    ASSERT_EQ(inspectorLayoutProblem(seed), "");

    const std::string bytes("\0 +-0x9,][\r\n\tv^=.e", 19);
    const std::string tokens[] = {"0x", "-", "+", " ", "99", "-1", "64", "65", "128", "Order=", "Column ", "\n"};
    std::mt19937 random(132);
    std::size_t taken = 0;
    std::size_t refused = 0;
    for (int round = 0; round < 20000; ++round) {
        // Each number ImGui wrote: a run of digits and upper-case hexadecimal after '=', ',', a
        // blank or "0x".
        std::string text;
        for (std::size_t at = 0; at < seed.size();) {
            const auto number = [&](std::size_t i) {
                return (seed[i] >= '0' && seed[i] <= '9') || (seed[i] >= 'A' && seed[i] <= 'F');
            };
            if (at > 0 && number(at) && std::string_view("=,x ").find(seed[at - 1]) != std::string_view::npos) {
                std::size_t end = at;
                while (end < seed.size() && number(end)) {
                    ++end;
                }
                text += respelled(random, seed.substr(at, end - at));
                at = end;
            } else {
                text += seed[at++];
            }
        }
        for (int edit = 0, edits = static_cast<int>(random() % 3); edit < edits; ++edit) {
            const std::size_t at = random() % text.size();
            switch (random() % 4) {
            case 0:
                text[at] = bytes[random() % bytes.size()];
                break;
            case 1:
                text.insert(at, 1, bytes[random() % bytes.size()]);
                break;
            case 2:
                text.insert(at, tokens[random() % std::size(tokens)]);
                break;
            default:
                text.erase(at, 1);
                break;
            }
        }
        if (!inspectorLayoutProblem(text).empty()) {
            ++refused;
            continue;
        }
        ++taken;
        ImGui::ClearIniSettings();
        ImGui::LoadIniSettingsFromMemory(text.data(), text.size());
        ImGuiContext& context = *ImGui::GetCurrentContext();
        for (ImGuiTableSettings* settings = context.SettingsTables.begin(); settings != nullptr;
             settings = context.SettingsTables.next_chunk(settings)) {
            ASSERT_GE(settings->ColumnsCount, 1) << text;
            ASSERT_LE(settings->ColumnsCount, 64) << text;
            ASSERT_LE(settings->ColumnsCount, settings->ColumnsCountMax) << text;
            const ImGuiTableColumnSettings* column = settings->GetColumnSettings();
            for (int n = 0; n < settings->ColumnsCount; ++n, ++column) {
                ASSERT_TRUE(column->Index == -1 || column->Index == n) << text;
                ASSERT_LT(column->DisplayOrder, settings->ColumnsCount) << text;
                ASSERT_GE(column->DisplayOrder, -1) << text;
                ASSERT_LT(column->SortOrder, settings->ColumnsCount) << text;
                ASSERT_GE(column->SortOrder, -1) << text;
            }
        }
        frame();
    }
    // Both ways are taken often enough to mean something.
    EXPECT_GT(taken, 200u);
    EXPECT_GT(refused, 200u);
}

#ifndef NDEBUG
// Debian's ImGui is not built for the thread sanitizer, so our side checks that no second thread
// enters ImGui while one is inside (here: input while a frame is being built, without the lock).
TEST(InspectorDeathTest, ASecondThreadEnteringImGuiDuringAFrameAborts) {
    EXPECT_DEATH(
        {
            Inspector inspector(nullptr, nullptr, 4, nullptr);
            ImGui::GetIO().IniFilename = nullptr;
            ImGui::GetIO().DisplaySize = ImVec2(100.0f, 100.0f);
            inspector.newFrame();
            std::thread([&] {
                SDL_Event event = {};
                event.type = SDL_MOUSEMOTION;
                inspector.processSDLEvent(&event);
            }).join();
        },
        "entered ImGui while another thread is inside it");
}
#endif

// Input on a window of SDL's offscreen driver: what the inspector consumes depends on what ImGui
// wants after the last frame.
class InspectorInput : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::set_environment("SDL_VIDEODRIVER", "offscreen");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("inspector", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        inspector = std::make_unique<Inspector>(&device, nullptr, Inspector::kVulkan, window);
        ImGui::GetIO().IniFilename = nullptr;
    }
    void TearDown() override {
        inspector.reset();
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // One frame with a window at (0, 0) of 200 x 200 holding a text field (from (8, 27) to
    // (138, 46)) and a button (from (20, 100) to (120, 140)); returns whether the button was
    // pressed.
    bool frame() {
        bool pressed = false;
        inspector->newFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(200.0f, 200.0f), ImGuiCond_Always);
        ImGui::Begin("Input");
        ImGui::InputText("Text", field, sizeof(field));
        ImGui::SetCursorPos(ImVec2(20.0f, 100.0f));
        pressed = ImGui::Button("Press", ImVec2(100.0f, 40.0f));
        ImGui::End();
        inspector->endFrame();
        return pressed;
    }

    bool offer(SDL_Event event) { return inspector->processSDLEvent(&event); }

    static SDL_Event motion(int x, int y) {
        SDL_Event event = {};
        event.type = SDL_MOUSEMOTION;
        event.motion.x = x;
        event.motion.y = y;
        return event;
    }
    static SDL_Event button(Uint32 type, int x, int y) {
        SDL_Event event = {};
        event.type = type;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.x = x;
        event.button.y = y;
        return event;
    }
    static SDL_Event wheel(int y) {
        SDL_Event event = {};
        event.type = SDL_MOUSEWHEEL;
        event.wheel.y = y;
        event.wheel.preciseY = static_cast<float>(y);
        return event;
    }
    static SDL_Event key(Uint32 type, SDL_Scancode scancode) {
        SDL_Event event = {};
        event.type = type;
        event.key.keysym.scancode = scancode;
        return event;
    }
    static SDL_Event text(const char* characters) {
        SDL_Event event = {};
        event.type = SDL_TEXTINPUT;
        std::snprintf(event.text.text, sizeof(event.text.text), "%s", characters);
        return event;
    }

    MockRenderDevice device;
    SDL_Window* window = nullptr;
    std::unique_ptr<Inspector> inspector;
    char field[64] = {};
};

TEST_F(InspectorInput, MouseOverAWindowAndKeysInATextFieldAreConsumedTextInputNever) {
    frame();
    struct Case {
        const char* what;
        SDL_Event event;
        bool consumedOverGame;
        bool consumedOverWindow;
    };
    // Each event is offered after a frame with the mouse over the game image (600, 400) and
    // after one with it over an empty part of the ImGui window (100, 170); keys and text with no
    // field focused.
    const Case cases[] = {
        {"motion", motion(0, 0), false, true},
        {"button down", button(SDL_MOUSEBUTTONDOWN, 0, 0), false, true},
        {"button up", button(SDL_MOUSEBUTTONUP, 0, 0), false, true},
        {"wheel", wheel(1), false, true},
        {"key down", key(SDL_KEYDOWN, SDL_SCANCODE_F1), false, false},
        {"key up", key(SDL_KEYUP, SDL_SCANCODE_F1), false, false},
        {"text", text("a"), false, false},
    };
    for (const Case& test : cases) {
        for (const bool overWindow : {false, true}) {
            const int x = overWindow ? 100 : 600;
            const int y = overWindow ? 170 : 400;
            offer(motion(x, y));
            frame();
            frame();
            SDL_Event event = test.event;
            if (event.type == SDL_MOUSEMOTION) {
                event.motion.x = x;
                event.motion.y = y;
            } else if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) {
                event.button.x = x;
                event.button.y = y;
            }
            EXPECT_EQ(offer(event), overWindow ? test.consumedOverWindow : test.consumedOverGame)
                << test.what << (overWindow ? " over the window" : " over the game");
            // Let any press go again before the next case.
            offer(button(SDL_MOUSEBUTTONUP, x, y));
            frame();
        }
    }

    // With the text field focused (clicked), keys go to ImGui (F1 included); text input still
    // goes on.
    offer(motion(50, 36));
    frame();
    offer(button(SDL_MOUSEBUTTONDOWN, 50, 36));
    frame();
    offer(button(SDL_MOUSEBUTTONUP, 50, 36));
    frame();
    EXPECT_TRUE(offer(key(SDL_KEYDOWN, SDL_SCANCODE_F1)));
    EXPECT_TRUE(offer(key(SDL_KEYUP, SDL_SCANCODE_F1)));
    EXPECT_FALSE(offer(text("b")));
    frame();
    EXPECT_STREQ(field, "b");
}

TEST_F(InspectorInput, AClickPressedAndReleasedBetweenTwoFramesStillPressesAButton) {
    frame();
    offer(motion(70, 120));
    frame();
    offer(button(SDL_MOUSEBUTTONDOWN, 70, 120));
    offer(button(SDL_MOUSEBUTTONUP, 70, 120));
    bool pressed = frame();
    pressed = frame() || pressed;
    EXPECT_TRUE(pressed);
    // The button is up again afterwards: nothing more is pressed.
    EXPECT_FALSE(frame());
    EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
}

TEST_F(InspectorInput, ModifierAndFunctionKeysReadByTheirLaterNames) {
    frame();
    SDL_Event control = key(SDL_KEYDOWN, SDL_SCANCODE_LCTRL);
    control.key.keysym.mod = KMOD_LCTRL;
    offer(control);
    SDL_Event f4 = key(SDL_KEYDOWN, SDL_SCANCODE_F4);
    f4.key.keysym.mod = KMOD_LCTRL;
    offer(f4);
    inspector->newFrame();
    EXPECT_TRUE(ImGui::IsKeyDown(ImGuiKey_LeftCtrl));
    EXPECT_FALSE(ImGui::IsKeyDown(ImGuiKey_LeftAlt));
    EXPECT_TRUE(ImGui::IsKeyPressed(ImGuiKey_F4));
    EXPECT_TRUE(ImGui::GetIO().KeyCtrl);
    inspector->endFrame();
}

} // namespace
