#include "plixoui/mod_callback_queue.h"

#include "glue/tlb.h"
#include "plixo/rdram.h"
#include "platform/thread_exit.h"
#include "plixoui/ui_context.h"

#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

namespace plixoui {
namespace {

using CallbackQueue = moodycamel::ConcurrentQueue<QueuedCallback>;

CallbackQueue& mod_callback_queue() {
    // Room for 1024 calls at first; it grows as calls arrive. Never destroyed: a thread's token
    // goes when the thread ends, which for the main thread may be after the static objects.
    static CallbackQueue& queue = *new CallbackQueue(1024);
    return queue;
}

// A producing thread's token of the queue, made on its first call.
struct ProducerSlot {
    std::optional<moodycamel::ProducerToken> token;
};

// Set by the first call dropped for a full queue, cleared when a drain finds it empty: one
// line per time the queue fills up.
std::atomic<bool> overflow_reported = false;

void put_word(std::uint8_t* bytes, std::size_t offset, std::uint32_t word) {
    std::memcpy(bytes + offset, &word, sizeof(word));
}

std::uint32_t flag_word(bool flag) {
    return flag ? 1u : 0u;
}

} // namespace

void queue_mod_callback(ResourceId resource_id, const Event& event, const ModCallback& callback) {
    CallbackQueue& queue = mod_callback_queue();
    if (queue.size_approx() >= kMaxQueuedModCallbacks) {
        if (!overflow_reported.exchange(true)) {
            std::fprintf(stderr, "[WARN] %zu mod UI callbacks are waiting for a drain; further ones are dropped\n",
                         kMaxQueuedModCallbacks);
        }
        return;
    }
    std::optional<moodycamel::ProducerToken>& producer = platform::thread_object<ProducerSlot>().token;
    if (!producer) {
        producer.emplace(queue);
    }
    if (!producer->valid()) {
        return;
    }
    try {
        (void)queue.enqueue(*producer, QueuedCallback{resource_id, event, callback});
    } catch (const std::bad_alloc&) {
        // Dropped: the element's own handling goes on without it.
    }
}

bool take_queued_mod_callback(QueuedCallback& out) {
    return mod_callback_queue().try_dequeue(out);
}

bool write_guest_event(const Event& event, std::uint8_t* guest_bytes) {
    put_word(guest_bytes, 0, static_cast<std::uint32_t>(event.type));
    put_word(guest_bytes, 4, 0);
    put_word(guest_bytes, 8, 0);
    switch (event.type) {
    case EventType::Click:
        if (const auto* click = std::get_if<EventClick>(&event.payload)) {
            put_word(guest_bytes, 4, std::bit_cast<std::uint32_t>(click->x));
            put_word(guest_bytes, 8, std::bit_cast<std::uint32_t>(click->y));
        }
        return true;
    case EventType::Focus:
        if (const auto* focus = std::get_if<EventFocus>(&event.payload)) {
            put_word(guest_bytes, 4, flag_word(focus->active));
        }
        return true;
    case EventType::Hover:
        if (const auto* hover = std::get_if<EventHover>(&event.payload)) {
            put_word(guest_bytes, 4, flag_word(hover->active));
        }
        return true;
    case EventType::Enable:
        if (const auto* enable = std::get_if<EventEnable>(&event.payload)) {
            put_word(guest_bytes, 4, flag_word(enable->active));
        }
        return true;
    case EventType::Drag:
        if (const auto* drag = std::get_if<EventDrag>(&event.payload)) {
            put_word(guest_bytes, 4, std::bit_cast<std::uint32_t>(drag->x));
            put_word(guest_bytes, 8, std::bit_cast<std::uint32_t>(drag->y));
            put_word(guest_bytes, 12, static_cast<std::uint32_t>(drag->phase));
        } else {
            put_word(guest_bytes, 12, 0);
        }
        return true;
    case EventType::Update:
        return true;
    default:
        return false;
    }
}

void drain_mod_callbacks(std::uint8_t* rdram, plixo_context* ctx) {
    // The record goes into the home area the caller reserved at its stack pointer; callbacks get
    // a home area of their own below it. Game stacks are KSEG0 memory.
    const gpr entry_sp = ctx->r29;
    const auto record_address = static_cast<std::uint32_t>(entry_sp);
    std::uint8_t* record = plixo::host_address(rdram, record_address);
    ctx->r29 = entry_sp - 16;

    QueuedCallback queued;
    while (take_queued_mod_callback(queued)) {
        if (!write_guest_event(queued.event, record)) {
            continue;
        }
        // The context, or the element, may have been destroyed since the event was queued.
        const ContextId context = queued.callback.context;
        if (!try_open_context(context)) {
            continue;
        }
        const Style* target = find_resource(queued.resource_id);
        if (target == nullptr || !target->is_element()) {
            close_context(context);
            continue;
        }
        ctx->r4 = plixo::sign_extend_32(queued.resource_id);
        ctx->r5 = plixo::sign_extend_32(record_address);
        ctx->r6 = plixo::sign_extend_32(queued.callback.user_data);
        glue::get_function_through_tlb(queued.callback.function)(rdram, ctx);
        close_context(context);
    }
    overflow_reported.store(false);
    ctx->r29 = entry_sp;
}

} // namespace plixoui
