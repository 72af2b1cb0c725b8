#pragma once

// The console OS services that the native replacements hand their work to. The natives
// only decode guest arguments and encode results; everything with an effect happens in
// these cores. They are reached through one table so that tests can see exactly which
// core a native called with which values, without running console threads, the Timer
// Thread or the Gfx Thread. The program never changes the table: a default-constructed
// ConsoleCores names the real services.

#include "thalvix/audio_interface.h"
#include "thalvix/controllers.h"
#include "thalvix/count.h"
#include "thalvix/event_threads.h"
#include "thalvix/events.h"
#include "thalvix/message_queue.h"
#include "thalvix/threads.h"
#include "thalvix/timers.h"
#include "thalvix/vi.h"

namespace plixo {

struct ConsoleCores {
    // Console threads.
    decltype(&thalvix::create_thread) create_thread = &thalvix::create_thread;
    decltype(&thalvix::start_thread) start_thread = &thalvix::start_thread;
    decltype(&thalvix::stop_thread) stop_thread = &thalvix::stop_thread;
    decltype(&thalvix::destroy_thread) destroy_thread = &thalvix::destroy_thread;
    decltype(&thalvix::set_thread_priority) set_thread_priority = &thalvix::set_thread_priority;
    decltype(&thalvix::get_thread_priority) get_thread_priority = &thalvix::get_thread_priority;
    decltype(&thalvix::get_thread_id) get_thread_id = &thalvix::get_thread_id;

    // Message queues and event messages.
    decltype(&thalvix::create_mesg_queue) create_mesg_queue = &thalvix::create_mesg_queue;
    decltype(&thalvix::send_mesg) send_mesg = &thalvix::send_mesg;
    decltype(&thalvix::jam_mesg) jam_mesg = &thalvix::jam_mesg;
    decltype(&thalvix::recv_mesg) recv_mesg = &thalvix::recv_mesg;
    decltype(&thalvix::set_event_mesg) set_event_mesg = &thalvix::set_event_mesg;

    // The video interface.
    decltype(&thalvix::vi_set_event) vi_set_event = &thalvix::vi_set_event;
    decltype(&thalvix::vi_set_mode) vi_set_mode = &thalvix::vi_set_mode;
    decltype(&thalvix::vi_swap_buffer) vi_swap_buffer = &thalvix::vi_swap_buffer;
    decltype(&thalvix::vi_black) vi_black = &thalvix::vi_black;
    decltype(&thalvix::vi_repeat_line) vi_repeat_line = &thalvix::vi_repeat_line;
    decltype(&thalvix::vi_set_special_features) vi_set_special_features = &thalvix::vi_set_special_features;
    decltype(&thalvix::vi_get_current_framebuffer) vi_get_current_framebuffer = &thalvix::vi_get_current_framebuffer;
    decltype(&thalvix::vi_get_next_framebuffer) vi_get_next_framebuffer = &thalvix::vi_get_next_framebuffer;
    decltype(&thalvix::virtual_to_physical) virtual_to_physical = &thalvix::virtual_to_physical;
    decltype(&thalvix::wait_next_vi_tick) wait_next_vi_tick = &thalvix::wait_next_vi_tick;

    // The count register and timers.
    decltype(&thalvix::get_count) get_count = &thalvix::get_count;
    decltype(&thalvix::set_count) set_count = &thalvix::set_count;
    decltype(&thalvix::get_time) get_time = &thalvix::get_time;
    decltype(&thalvix::set_time) set_time = &thalvix::set_time;
    decltype(&thalvix::set_timer) set_timer = &thalvix::set_timer;
    decltype(&thalvix::stop_timer) stop_timer = &thalvix::stop_timer;

    // Controllers and the rumble pak.
    decltype(&thalvix::cont_init) cont_init = &thalvix::cont_init;
    decltype(&thalvix::cont_get_query) cont_get_query = &thalvix::cont_get_query;
    decltype(&thalvix::cont_start_query) cont_start_query = &thalvix::cont_start_query;
    decltype(&thalvix::cont_start_read_data) cont_start_read_data = &thalvix::cont_start_read_data;
    decltype(&thalvix::cont_get_read_data) cont_get_read_data = &thalvix::cont_get_read_data;
    decltype(&thalvix::store_cont_read_data) store_cont_read_data = &thalvix::store_cont_read_data;
    decltype(&thalvix::cont_set_ch) cont_set_ch = &thalvix::cont_set_ch;
    decltype(&thalvix::motor_init) motor_init = &thalvix::motor_init;
    decltype(&thalvix::motor_access) motor_access = &thalvix::motor_access;
    decltype(&thalvix::motor_start) motor_start = &thalvix::motor_start;
    decltype(&thalvix::motor_stop) motor_stop = &thalvix::motor_stop;

    // The audio interface and the signal processor.
    decltype(&thalvix::ai_set_frequency) ai_set_frequency = &thalvix::ai_set_frequency;
    decltype(&thalvix::ai_set_next_buffer) ai_set_next_buffer = &thalvix::ai_set_next_buffer;
    decltype(&thalvix::ai_get_length) ai_get_length = &thalvix::ai_get_length;
    decltype(&thalvix::sp_task_start_go) sp_task_start_go = &thalvix::sp_task_start_go;
};

// The cores the natives call.
const ConsoleCores& console_cores();

// Replaces the cores (ConsoleCores{} restores the real ones). Only while no native runs.
void set_console_cores(const ConsoleCores& cores);

} // namespace plixo
