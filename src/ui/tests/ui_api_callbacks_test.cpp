// Queued mod UI callbacks: events copied per callback record, drained on the game thread into
// guest calls with the event record on the guest stack and the callback's context open.

#include "ui_api_fixture.h"

#include "plixo/function_lookup.h"
#include "plixoui/mod_callback_queue.h"

#include <algorithm>
#include <array>
#include <vector>

namespace plixoui_test {
namespace {

using plixoui::Event;
using plixoui::EventType;
using plixoui::kRootResource;

constexpr std::uint32_t kCallback = 0x80300000;

struct GuestCall {
    std::uint64_t a0, a1, a2, sp;
    std::array<std::uint32_t, 4> record; // the words at a1
    plixoui::ContextId open_context;
};

std::vector<GuestCall>& guest_calls() {
    static std::vector<GuestCall> calls;
    return calls;
}

// Stands for a translated mod function.
void recording_callback(std::uint8_t* rdram, plixo_context* ctx) {
    GuestCall call{ctx->r4, ctx->r5, ctx->r6, ctx->r29, {}, plixoui::get_current_context()};
    for (std::uint32_t i = 0; i < 4; ++i) {
        call.record[i] = plixo::mem_u32(rdram, static_cast<std::uint32_t>(ctx->r5) + 4 * i);
    }
    guest_calls().push_back(call);
}

class ModCallbackTest : public ModUiApiTest {
protected:
    void SetUp() override {
        ModUiApiTest::SetUp();
        // Calls left by an earlier test of this process.
        for (plixoui::QueuedCallback stale; plixoui::take_queued_mod_callback(stale);) {
        }
        guest_calls().clear();
        plixo::overlays::bind_function_vram(kCallback, &recording_callback);
        element_id = call32("plixoui_create_element", {id, kRootResource});
        element = resource<plixoui::Element>(element_id);
    }

    // The game thread: no context open while it drains.
    void drain() {
        plixoui::close_current_context();
        plixoui::drain_mod_callbacks(rdram, &ctx);
        plixoui::open_context(id);
    }

    std::uint32_t element_id = 0;
    plixoui::Element* element = nullptr;
};

TEST_F(ModCallbackTest, EachRecordCallsItsFunctionInRegistrationOrderWithTheEventOnTheStack) {
    call("plixoui_register_callback", {element_id, kCallback, 0x11});
    call("plixoui_register_callback", {element_id, kCallback, 0x80000022u});
    // The guest stack holds something in the record's last word, which only a drag writes.
    plixo::mem_u32(rdram, kStackPointer + 12) = 0xCAFEBABE;
    element->handle_event(Event{EventType::Click, plixoui::EventClick{1.5f, -2.0f}});
    element->handle_event(Event{EventType::Text, plixoui::EventText{"typed"}});
    element->handle_event(Event{EventType::Navigate, plixoui::EventNavigate{plixoui::NavDirection::Left}});
    element->handle_event(Event{EventType::MouseButton, plixoui::EventMouseButton{1.0f, 1.0f, 0, true}});
    element->handle_event(Event{EventType::Focus, plixoui::EventFocus{true}});
    element->handle_event(Event{EventType::Hover, plixoui::EventHover{false}});
    element->handle_event(Event{EventType::Drag, plixoui::EventDrag{4.0f, 8.0f, plixoui::DragPhase::End}});
    element->handle_event(Event{EventType::Update, {}});
    drain();

    // Text, navigate and mouse-button events are not delivered.
    const std::vector<GuestCall>& calls = guest_calls();
    ASSERT_EQ(calls.size(), 10u);
    const std::array<std::uint32_t, 4> expected[] = {
        {1, bits(1.5f), bits(-2.0f), 0xCAFEBABE}, {2, 1, 0, 0xCAFEBABE}, {3, 0, 0, 0xCAFEBABE},
        {5, bits(4.0f), bits(8.0f), 3},           {7, 0, 0, 3},
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        const GuestCall& call = calls[i];
        EXPECT_EQ(call.a0, std::uint64_t{element_id});
        EXPECT_EQ(call.a2, i % 2 == 0 ? 0x11u : 0xFFFFFFFF80000022ull);
        EXPECT_EQ(call.a1, plixo::sign_extend_32(kStackPointer));
        EXPECT_EQ(call.sp, plixo::sign_extend_32(kStackPointer - 16));
        EXPECT_EQ(call.record, expected[i / 2]);
        EXPECT_EQ(call.open_context, id);
    }
    // The stack pointer is back, and no context is left open by the drain.
    EXPECT_EQ(ctx.r29, plixo::sign_extend_32(kStackPointer));
    drain();
    EXPECT_EQ(guest_calls().size(), 10u);
    EXPECT_EQ(ctx.r29, plixo::sign_extend_32(kStackPointer));
    {
        // Callback addresses outside KSEG0 are translated before the lookup.
        guest_calls().clear();
        glue::process_tlb().map_entry(rdram, 6, 0, 0x00600000, 0x00300000, glue::kNoPhysicalPage);
        call("plixoui_register_callback", {element_id, kCallback + 0x20000000u, 1});
        call("plixoui_register_callback", {element_id, 0x00600000, 2});
        element->handle_event(Event{EventType::Update, {}});
        drain();
        // After the element's first two records.
        ASSERT_EQ(guest_calls().size(), 4u);
        EXPECT_EQ(guest_calls()[2].a2, 1u);
        EXPECT_EQ(guest_calls()[3].a2, 2u);
    }
}

TEST_F(ModCallbackTest, GoneElementsAndContextsAreSkippedAndBeyondTheCapCallsAreDropped) {
    call("plixoui_register_callback", {element_id, kCallback, 1});
    element->handle_event(Event{EventType::Update, {}});
    call("plixoui_destroy_element", {kRootResource, element_id});

    plixoui::close_current_context();
    const plixoui::ContextId other = plixoui::create_context();
    plixoui::open_context(other);
    const std::uint32_t in_other = call32("plixoui_create_element", {other, kRootResource});
    call("plixoui_register_callback", {in_other, kCallback, 2});
    resource<plixoui::Element>(in_other)->handle_event(Event{EventType::Update, {}});
    plixoui::close_context(other);
    plixoui::destroy_context(other);
    plixoui::open_context(id);

    drain();
    EXPECT_TRUE(guest_calls().empty());
    {
        // Beyond the cap new calls are dropped, with one line.
        const std::uint32_t live = call32("plixoui_create_element", {id, kRootResource});
        const plixoui::ModCallback record{id, kCallback, 0};
        const Event update{EventType::Update, {}};
        ::testing::internal::CaptureStderr();
        for (std::size_t i = 0; i < plixoui::kMaxQueuedModCallbacks + 100; ++i) {
            plixoui::queue_mod_callback(live, update, record);
        }
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        drain();
        EXPECT_EQ(guest_calls().size(), plixoui::kMaxQueuedModCallbacks);
    }
}

} // namespace
} // namespace plixoui_test
