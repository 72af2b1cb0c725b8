// Mod textures: ids and names, the records queued for the render interface (on the recording
// back end), their release, and image views.

#include "ui_api_fixture.h"

#include "plixoui/rml_render_interface_vaelo.h"
#include "plixoui/ui_api_images.h"
#include "plixoui/ui_label.h"
#include "vaelo/testing/mock_render_device.h"

#include <memory>
#include <string>
#include <vector>

namespace plixoui_test {
namespace {

using plixoui::ImageFromBytes;
using plixoui::kRootResource;

class ModTextureTest : public ModUiApiTest {
protected:
    void SetUp() override {
        ModUiApiTest::SetUp();
        device = rhi.createDevice();
        // The live render interface: what the exports queue reaches it.
        render_interface = std::make_unique<plixoui::RmlRenderInterface_Vaelo_impl>(&rhi, device.get());
    }
    void TearDown() override {
        render_interface.reset();
        ModUiApiTest::TearDown();
    }

    Vaelo::testing::MockRenderInterface rhi;
    std::unique_ptr<Vaelo::RenderDevice> device;
    std::unique_ptr<plixoui::RmlRenderInterface_Vaelo_impl> render_interface;
};

TEST_F(ModTextureTest, TexturesGetFreshIdsAndQueueTheirBytesUnderTheirNames) {
    // Names: the id after the prefix as a signed decimal number.
    EXPECT_EQ(plixoui::mod_texture_name(0), "?/mod_api/0");
    EXPECT_EQ(plixoui::mod_texture_name(17), "?/mod_api/17");
    EXPECT_EQ(plixoui::mod_texture_name(0x80000000u), "?/mod_api/-2147483648");

    // Two RGBA32 pixels in KSEG1: copied through the translation in guest memory order.
    put_bytes(kData, "\x01\x02\x03\x04\x05\x06\x07\x08");
    const std::uint32_t first = call32("plixoui_create_texture_rgba32", {kData + 0x20000000u, 2, 1});
    EXPECT_EQ(ctx.r2, plixo::sign_extend_32(first));
    const ImageFromBytes* pixels = render_interface->find_queued_image(plixoui::mod_texture_name(first));
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels->kind, ImageFromBytes::kRawRGBA32);
    EXPECT_EQ(pixels->width, 2u);
    EXPECT_EQ(pixels->height, 1u);
    EXPECT_EQ(pixels->bytes, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    // A side of 0: a record with no bytes.
    const std::uint32_t empty = call32("plixoui_create_texture_rgba32", {kData, 0, 9});
    EXPECT_EQ(empty, first + 1);
    const ImageFromBytes* nothing = render_interface->find_queued_image(plixoui::mod_texture_name(empty));
    ASSERT_NE(nothing, nullptr);
    EXPECT_EQ(nothing->height, 9u);
    EXPECT_TRUE(nothing->bytes.empty());

    // The bytes of an encoded file, from an odd address, without dimensions.
    put_bytes(kData + 0x101, "\x89PNG");
    const std::uint32_t encoded = call32("plixoui_create_texture_image_bytes", {kData + 0x101, 4});
    const ImageFromBytes* file = render_interface->find_queued_image(plixoui::mod_texture_name(encoded));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->kind, ImageFromBytes::kEncodedFile);
    EXPECT_EQ(file->width, 0u);
    EXPECT_EQ(file->bytes, (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));

    // Destroying drops the bytes; the id is never handed out again.
    call("plixoui_destroy_texture", {first});
    EXPECT_EQ(render_interface->find_queued_image(plixoui::mod_texture_name(first)), nullptr);
    EXPECT_NE(render_interface->find_queued_image(plixoui::mod_texture_name(empty)), nullptr);
    EXPECT_EQ(call32("plixoui_create_texture_rgba32", {kData, 1, 1}), encoded + 1);
    {
        // Records of two threads come out in no fixed order: the image queued by one game thread
        // may be taken after the release another thread queued once it learned the id.
        // Here the release simply goes into the queue first.
        const std::uint32_t texture = plixoui::allocate_mod_texture_id();
        const std::string name = plixoui::mod_texture_name(texture);
        plixoui::release_texture(texture);
        plixoui::queue_image_rgba32(name, std::vector<std::uint8_t>(4, 0xFF), 1, 1);
        EXPECT_EQ(render_interface->find_queued_image(name), nullptr);
    }
}

TEST_F(ModTextureTest, ImageViewsNameTexturesWhetherOrNotTheyExist) {
    const std::uint32_t view = call32("plixoui_create_imageview", {id, kRootResource, 12345});
    auto* image = resource<plixoui::Image>(view);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->get_type_name(), "ImageView");
    EXPECT_EQ(image->element->GetAttribute<Rml::String>("src", ""), "?/mod_api/12345");
    // Any element takes a source.
    const std::uint32_t div = call32("plixoui_create_element", {id, kRootResource});
    call("plixoui_set_imageview_texture", {div, 0xFFFFFFFFu});
    EXPECT_EQ(resource<plixoui::Element>(div)->element->GetAttribute<Rml::String>("src", ""), "?/mod_api/-1");
}

} // namespace
} // namespace plixoui_test
