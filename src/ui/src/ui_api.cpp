// The mod UI API: the calling convention every export shares, the 98 exports of contexts,
// resources, styles, texts, input values, callbacks and navigation, and their registration.

#include "plixoui/ui_api.h"

#include "glue/tlb.h"
#include "plixo/export_registry.h"
#include "plixo/guest_heap.h"
#include "plixo/native_args.h"
#include "plixo/rdram.h"
#include "plixoui/error_message.h"
#include "plixoui/ui_button.h"
#include "plixoui/ui_label.h"
#include "plixoui/ui_radio.h"
#include "plixoui/ui_slider.h"
#include "plixoui/ui_state.h"
#include "plixoui/ui_text_input.h"
#include "thalvix/error.h"
#include "ui_api_internal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <variant>
#include <vector>

namespace plixoui {

using plixo::native_arg;
using plixo::set_native_result;

namespace detail {
namespace {

// Names the export running on this thread, for the report of a fatal error. It is null while no
// ExportScope lives, and fail_export then falls back to a general name. Being thread_local, it
// never mixes up exports that run on two threads at once.
thread_local const char* running_export = nullptr;
// Changes together with running_export, so that the line number a failing export passes is
// reported against the source file it was taken from.
thread_local const char* running_source = kApiSource;

} // namespace

// Keeps the previous pair of values before installing its own, so scopes can nest: if one export
// leads to another on the same thread, errors after the inner one ends name the outer one again.
// Only the pointers are kept, so both strings must outlive the scope.
ExportScope::ExportScope(const char* name, const char* source)
    : previous_name_(running_export), previous_source_(running_source) {
    running_export = name;
    running_source = source;
}

// Restores what the constructor found instead of clearing it. This is right only when scopes end
// in the reverse order of their start, which automatic variables guarantee.
ExportScope::~ExportScope() {
    running_export = previous_name_;
    running_source = previous_source_;
}

// Callers pass only a line number; the file and the export name come from the innermost
// ExportScope of this thread. The line must therefore belong to the file that scope was given.
// Code after a call relies on it not returning: element_arg, for one, goes straight on to use the
// pointer it has just rejected.
void fail_export(const char* message, int line) {
    mod_api_fatal(message, running_source, line, running_export != nullptr ? running_export : "mod UI API");
}

// Refuses both the null id and a plain Style, with the same message. The line is a parameter so
// that the report points at the export that asked and not at this helper.
Element* element_arg(std::uint8_t* rdram, plixo_context* ctx, unsigned index, const char* message, int line) {
    Style* resource = resolve_resource_arg(rdram, ctx, index);
    if (resource == nullptr || !resource->is_element()) {
        fail_export(message, line);
    }
    // The downcast is valid only because is_element() was checked above.
    return static_cast<Element*>(resource);
}

// Shared start of the exports that create an element: argument 0 is the context and argument 1 the
// parent. The parent is resolved before the context is checked, so a wrong parent is reported
// first when both are wrong. The result is null when the mod passed kNoResource as the parent.
Element* creation_parent(std::uint8_t* rdram, plixo_context* ctx) {
    Element* parent = resolve_parent_arg(rdram, ctx);
    require_open_context(native_arg(ctx, 0));
    return parent;
}

} // namespace detail

using detail::add_created;
using detail::creation_parent;
using detail::element_arg;
using detail::ExportRow;
using detail::fail_export;
using detail::kApiSource;

// The message is shown first because nothing after fatal_exit runs. Callers count on that:
// read_bounded_string ends in this path and has no return statement after it.
void mod_api_fatal(const char* message, const char* source_file, int line, const char* function) {
    show_error_message(message);
    thalvix::fatal_exit(source_file, line, function, 1);
}

std::uint8_t read_guest_byte(std::uint8_t* rdram, std::uint32_t address) {
    return plixo::mem_u8(rdram, glue::resolve_guest_address(address));
}

// Puts the first byte in the highest place: the bytes 12 34 56 78 (hex) give 0x12345678. Each byte
// has its own address resolved, so the word needs no alignment and its bytes need not lie side by
// side in host memory.
std::uint32_t read_guest_word(std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t word = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        word = (word << 8) | read_guest_byte(rdram, address + i);
    }
    return word;
}

namespace {

// The text at `address`, which may take what is left of the call's kMaxModTextBytes (`left`,
// less its length afterwards). Reading stops at the bound, so that a pointer gone astray is not
// followed through all of guest memory either.
std::string read_bounded_string(std::uint8_t* rdram, std::uint32_t address, std::size_t& left) {
    std::string text;
    // The bound is inclusive to leave room for the terminating zero, which costs nothing. With
    // left = 3, "abc" is read at i = 0 to 2 and its zero at i = 3; "abcd" stores its fourth
    // character at i = 3 and falls out of the loop into the error. With left = 0 an empty text
    // still passes.
    for (std::uint32_t i = 0; i <= left; ++i) {
        const auto byte = static_cast<char>(read_guest_byte(rdram, address + i));
        if (byte == '\0') {
            left -= text.size();
            return text;
        }
        text.push_back(byte);
    }
    // The message states the whole limit of the call, even when earlier texts have already used up
    // part of it.
    const std::string message = "Fatal error in mod - the text passed to the UI API in one call is longer than " +
                                std::to_string(kMaxModTextBytes) + " bytes or has no terminating zero byte";
    fail_export(message.c_str(), __LINE__);
}

} // namespace

// Each call starts with the full kMaxModTextBytes. Texts that are to share one limit have to go
// through read_guest_strings instead.
std::string read_guest_string(std::uint8_t* rdram, std::uint32_t address) {
    std::size_t left = kMaxModTextBytes;
    return read_bounded_string(rdram, address, left);
}

// The array holds `count` guest addresses of four bytes each, and all the texts draw on one shared
// limit. That limit does not bound the count, since empty texts cost nothing, so the caller must
// bound it first, as create_labelradio_export does.
std::vector<std::string> read_guest_strings(std::uint8_t* rdram, std::uint32_t array, std::uint32_t count) {
    std::vector<std::string> texts;
    std::size_t left = kMaxModTextBytes;
    for (std::uint32_t k = 0; k < count; ++k) {
        texts.push_back(read_bounded_string(rdram, read_guest_word(rdram, array + 4 * k), left));
    }
    return texts;
}

// The colour is four consecutive bytes in guest memory, taken in the order of Color's members, and
// not a packed word whose byte order would matter.
Color read_guest_color(std::uint8_t* rdram, std::uint32_t address) {
    return Color{read_guest_byte(rdram, address), read_guest_byte(rdram, address + 1),
                 read_guest_byte(rdram, address + 2), read_guest_byte(rdram, address + 3)};
}

// Turns an id argument into its resource. The root id stands for the root of the context that is
// open now, because these exports receive no context of their own; resolve_parent_arg differs in
// this. The null id gives nullptr, which the caller must handle.
Style* resolve_resource_arg(std::uint8_t*, plixo_context* ctx, unsigned index) {
    const ResourceId id = native_arg(ctx, index);
    if (id == kNoResource) {
        return nullptr;
    }
    if (id == kRootResource) {
        return get_context_root_element(get_current_context());
    }
    return get_resource(id);
}

// Here the root id means the root of the context named in argument 0, not of whichever context is
// open. The null id returns before the element check, so creating without a parent is allowed.
Element* resolve_parent_arg(std::uint8_t*, plixo_context* ctx) {
    const ResourceId id = native_arg(ctx, 1);
    if (id == kNoResource) {
        return nullptr;
    }
    if (id == kRootResource) {
        return get_context_root_element(native_arg(ctx, 0));
    }
    Style* parent = get_resource(id);
    // A plain Style has no toolkit element to hold a child.
    if (!parent->is_element()) {
        fail_export("Fatal error in mod - attempted to create an element under a parent that is not an element",
                    __LINE__);
    }
    return static_cast<Element*>(parent);
}

// Gives any input value as 32 bits. An integer passes unchanged; both real alternatives are
// widened to double, which loses nothing, and share one conversion. So 2.9 gives 2, -1.5 gives
// 0xFFFFFFFF and 4294967298.0 gives 2.
std::uint32_t input_value_as_u32(const ElementValue& value) {
    // Truncated toward zero to 64 bits, then cut to the low 32 bits; NaN gives 0 and values past
    // the 64-bit range saturate, where a plain conversion would be undefined.
    const auto from_real = [](double real) -> std::uint32_t {
        constexpr double kTwoTo63 = 9223372036854775808.0;
        if (std::isnan(real)) {
            return 0;
        }
        std::int64_t whole;
        // The two bounds differ on purpose: 2 to the 63rd is one more than the largest int64 and
        // must saturate, while its negative is exactly the smallest int64 and converts normally.
        // After the cut to 32 bits a huge positive value gives 0xFFFFFFFF and a huge negative one
        // 0.
        if (real >= kTwoTo63) {
            whole = std::numeric_limits<std::int64_t>::max();
        } else if (real < -kTwoTo63) {
            whole = std::numeric_limits<std::int64_t>::min();
        } else {
            whole = static_cast<std::int64_t>(real);
        }
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole));
    };
    switch (value.index()) {
    case 0:
        return std::get<0>(value);
    case 1:
        return from_real(std::get<1>(value));
    case 2:
        return from_real(std::get<2>(value));
    // A value that holds none of the numeric alternatives reads as 0 instead of failing.
    default:
        return 0;
    }
}

namespace {

float float_arg(const plixo_context* ctx, unsigned index) {
    return std::bit_cast<float>(native_arg(ctx, index));
}

// The offset counts bytes, four for each argument. The arguments with index 0 to 3 come through
// native_arg, and the one with index 4 is at offset 16, so index 5 is at 20 and index 6 at 24.
float float_stack_arg(std::uint8_t* rdram, const plixo_context* ctx, std::uint32_t offset) {
    return std::bit_cast<float>(plixo::native_stack_arg(rdram, ctx, offset));
}

// The mod receives the resource's id, never a host pointer. The cast to a signed number only fits
// the result's type and keeps the bits. `created` must not be null.
void set_resource_result(plixo_context* ctx, const Style* created) {
    set_native_result(ctx, static_cast<std::int32_t>(created->resource_id));
}

// Contexts.

void create_context_export(std::uint8_t*, plixo_context* ctx) {
    set_native_result(ctx, static_cast<std::int32_t>(create_context()));
}

void open_context_export(std::uint8_t*, plixo_context* ctx) {
    open_context(native_arg(ctx, 0));
}

void close_context_export(std::uint8_t*, plixo_context* ctx) {
    close_context(native_arg(ctx, 0));
}

void context_root_export(std::uint8_t*, plixo_context* ctx) {
    // The same constant names the root of every context.
    set_native_result(ctx, static_cast<std::int32_t>(kRootResource));
}

void show_context_export(std::uint8_t*, plixo_context* ctx) {
    show_context(native_arg(ctx, 0));
}

void hide_context_export(std::uint8_t*, plixo_context* ctx) {
    hide_context(native_arg(ctx, 0));
}

// Any non-zero argument counts as true, so a mod need not pass exactly 1.
void set_context_captures_input_export(std::uint8_t*, plixo_context* ctx) {
    set_context_captures_input(native_arg(ctx, 0), native_arg(ctx, 1) != 0);
}

void set_context_captures_mouse_export(std::uint8_t*, plixo_context* ctx) {
    set_context_captures_mouse(native_arg(ctx, 0), native_arg(ctx, 1) != 0);
}

// Creating and removing resources.

void create_style_export(std::uint8_t*, plixo_context* ctx) {
    // A style has no parent, so this export takes only the context and does not go through
    // creation_parent.
    set_resource_result(ctx, create_style(native_arg(ctx, 0)));
}

void create_element_export(std::uint8_t* rdram, plixo_context* ctx) {
    Element* parent = creation_parent(rdram, ctx);
    Element* created = create_element(native_arg(ctx, 0), parent);
    // destroy_element_export removes only children that carry this mark; without it the mod could
    // never remove the element it has just made.
    created->made_by_mod = true;
    set_resource_result(ctx, created);
}

void create_button_export(std::uint8_t* rdram, plixo_context* ctx) {
    Element* parent = creation_parent(rdram, ctx);
    // The text is read before the button is made, so a text that breaks the limit ends the call
    // with nothing added to the parent. The label export keeps the same order.
    const std::string text = read_guest_string(rdram, native_arg(ctx, 2));
    set_resource_result(ctx, add_created<Button>(ctx, parent, text, static_cast<ButtonStyle>(native_arg(ctx, 3))));
}

void create_label_export(std::uint8_t* rdram, plixo_context* ctx) {
    Element* parent = creation_parent(rdram, ctx);
    const std::string text = read_guest_string(rdram, native_arg(ctx, 2));
    set_resource_result(ctx, add_created<Label>(ctx, parent, text, static_cast<LabelStyle>(native_arg(ctx, 3))));
}

void create_textinput_export(std::uint8_t* rdram, plixo_context* ctx) {
    Element* parent = creation_parent(rdram, ctx);
    // This flag is all that separates the two input exports: true here, false for the password
    // input.
    set_resource_result(ctx, add_created<TextInput>(ctx, parent, true));
}

void create_passwordinput_export(std::uint8_t* rdram, plixo_context* ctx) {
    Element* parent = creation_parent(rdram, ctx);
    set_resource_result(ctx, add_created<TextInput>(ctx, parent, false));
}

void create_labelradio_export(std::uint8_t* rdram, plixo_context* ctx) {
    Element* parent = creation_parent(rdram, ctx);
    const std::uint32_t options = native_arg(ctx, 2);
    const std::uint32_t count = native_arg(ctx, 3);
    // A count that is really a pointer or a stray value would read millions of texts.
    if (count > kMaxRadioOptions) {
        // A count equal to kMaxRadioOptions is still accepted. The message spells the limit out as
        // a number, so it has to be changed along with the constant.
        fail_export("Fatal error in mod - attempted to create a radio with more than 4096 options", __LINE__);
    }
    // Read before the radio is made: options that break the bound leave no radio half built.
    const std::vector<std::string> texts = read_guest_strings(rdram, options, count);
    // Options are added in the order of the guest array. A count of 0 is accepted and gives a
    // radio without options.
    Radio* radio = add_created<Radio>(ctx, parent);
    for (const std::string& text : texts) {
        radio->add_option(text);
    }
    set_resource_result(ctx, radio);
}

void create_slider_export(std::uint8_t* rdram, plixo_context* ctx) {
    Element* parent = creation_parent(rdram, ctx);
    Slider* slider = add_created<Slider>(ctx, parent, static_cast<SliderType>(native_arg(ctx, 2)));
    // The range first, so that the initial value meets it rather than the defaults.
    slider->set_min_value(float_arg(ctx, 3));
    // The first four arguments are used up by the context, the parent, the type and the minimum,
    // so the maximum, step and initial value come from the stack.
    slider->set_max_value(float_stack_arg(rdram, ctx, 16));
    slider->set_step_value(float_stack_arg(rdram, ctx, 20));
    slider->set_value(float_stack_arg(rdram, ctx, 24));
    set_resource_result(ctx, slider);
}

// Three conditions must hold before anything is removed: argument 0 is an element, argument 1
// names a child of it, and that child was made by a mod. Each failure is fatal with its own
// message, and the element tree is still unchanged at that point.
void destroy_element_export(std::uint8_t* rdram, plixo_context* ctx) {
    Element* parent = element_arg(
        rdram, ctx, 0,
        "Fatal error in mod - attempted to remove child from non-element or element not found in context", __LINE__);
    const Element* child = parent->find_child(native_arg(ctx, 1));
    if (child == nullptr) {
        fail_export("Fatal error in mod - attempted to remove child from wrong parent", __LINE__);
    }
    // What an element made for itself it goes on using: removing it would leave the owner with
    // a freed part.
    if (!child->made_by_mod) {
        fail_export("Fatal error in mod - attempted to remove an internal part of another element", __LINE__);
    }
    parent->remove_child(child->resource_id);
}

// Texts and input values.

void set_text_export(std::uint8_t* rdram, plixo_context* ctx) {
    Element* element = element_arg(
        rdram, ctx, 0, "Fatal error in mod - attempted to set text of non-element or element not found in context",
        __LINE__);
    element->set_text(read_guest_string(rdram, native_arg(ctx, 1)));
}

constexpr const char* kGetValueMessage =
    "Fatal error in mod - attempted to get value of non-element or element not found in context";
constexpr const char* kSetValueMessage =
    "Fatal error in mod - attempted to set value of non-element or element not found in context";

// Reading as an integer works for elements with a real value too, since input_value_as_u32
// converts it.
void get_input_value_u32_export(std::uint8_t* rdram, plixo_context* ctx) {
    const Element* element = element_arg(rdram, ctx, 0, kGetValueMessage, __LINE__);
    set_native_result(ctx, static_cast<std::int32_t>(input_value_as_u32(element->get_input_value())));
}

void get_input_value_float_export(std::uint8_t* rdram, plixo_context* ctx) {
    const Element* element = element_arg(rdram, ctx, 0, kGetValueMessage, __LINE__);
    // A float result is returned through its own function; set_native_result, used by the other
    // exports, is for integer results.
    set_guest_return_float(ctx, element->get_input_value_float());
}

// Copies the text to a new block on the guest heap and returns its address. Nothing here keeps
// that address, so the block is the mod's from then on. An empty text still gets a block of one
// byte holding the zero, so a result of 0 does not mean that the input was empty.
void get_input_text_export(std::uint8_t* rdram, plixo_context* ctx) {
    const Element* element = element_arg(
        rdram, ctx, 0,
        "Fatal error in mod - attempted to get input text of non-element or element not found in context", __LINE__);
    const std::string text = element->get_input_text();
    // With no room on the guest heap the mod gets 0 and nothing is written.
    std::uint32_t block = 0;
    // Strictly less, so that length + 1 cannot wrap. A text of 4294967295 bytes would otherwise
    // ask for a block of 0 bytes and then be copied into it.
    if (text.size() < std::numeric_limits<std::uint32_t>::max()) {
        const auto length = static_cast<std::uint32_t>(text.size());
        block = plixo::guest_alloc_address(rdram, length + 1);
        if (block != 0) {
            plixo::copy_to_rdram(rdram, block, reinterpret_cast<const std::uint8_t*>(text.data()), length);
            plixo::mem_u8(rdram, block + length) = 0;
        }
    }
    set_native_result(ctx, static_cast<std::int32_t>(block));
}

void set_input_value_u32_export(std::uint8_t* rdram, plixo_context* ctx) {
    Element* element = element_arg(rdram, ctx, 0, kSetValueMessage, __LINE__);
    // The type in the braces selects the variant's alternative: an integer here, a float in the
    // export below. The element thus gets the value in the kind the mod sent, with no conversion
    // here.
    element->set_input_value(ElementValue{native_arg(ctx, 1)});
}

void set_input_value_float_export(std::uint8_t* rdram, plixo_context* ctx) {
    Element* element = element_arg(rdram, ctx, 0, kSetValueMessage, __LINE__);
    element->set_input_value(ElementValue{float_arg(ctx, 1)});
}

void set_input_text_export(std::uint8_t* rdram, plixo_context* ctx) {
    Element* element = element_arg(
        rdram, ctx, 0,
        "Fatal error in mod - attempted to set input text of non-element or element not found in context", __LINE__);
    element->set_input_text(read_guest_string(rdram, native_arg(ctx, 1)));
}

// Callbacks and navigation: each asks for the open context before anything else.

constexpr const char* kSetNavMessage =
    "Fatal error in mod - attempted to set navigation on non-element or element not found in context";

// The callback is bound to the context open at the time of the call. Arguments 1 and 2 are handed
// on without being read or checked here.
void register_callback_export(std::uint8_t* rdram, plixo_context* ctx) {
    const ContextId context = get_current_context();
    Element* element = element_arg(
        rdram, ctx, 0,
        "Fatal error in mod - attempted to register callback on non-element or element not found in context", __LINE__);
    element->register_callback(context, native_arg(ctx, 1), native_arg(ctx, 2));
}

void set_nav_auto_export(std::uint8_t* rdram, plixo_context* ctx) {
    (void)get_current_context();
    Element* element = element_arg(rdram, ctx, 0, kSetNavMessage, __LINE__);
    element->set_nav_auto(static_cast<NavDirection>(native_arg(ctx, 1)));
}

void set_nav_none_export(std::uint8_t* rdram, plixo_context* ctx) {
    (void)get_current_context();
    Element* element = element_arg(rdram, ctx, 0, kSetNavMessage, __LINE__);
    element->set_nav_none(static_cast<NavDirection>(native_arg(ctx, 1)));
}

// Argument 0 is the element, 1 the direction and 2 the target. Both ids are checked before the
// element is changed, and the target must itself be an element. The root id in either place means
// the root of the open context.
void set_nav_export(std::uint8_t* rdram, plixo_context* ctx) {
    (void)get_current_context();
    Element* element = element_arg(rdram, ctx, 0, kSetNavMessage, __LINE__);
    const Element* target = element_arg(
        rdram, ctx, 2,
        "Fatal error in mod - attempted to set element navigation to non-element or target element not found in "
        "context",
        __LINE__);
    element->set_nav(static_cast<NavDirection>(native_arg(ctx, 1)), *target);
}

// The context rows set the fourth field to false, while the rows that create or remove resources
// leave it at ExportRow's default. A new row has to make the same choice. The name is the string
// under which the function is registered, so it must be unique across all the tables.
constexpr ExportRow kContextAndResourceRows[] = {
    {"plixoui_create_context", &create_context_export, kApiSource, false},
    {"plixoui_open_context", &open_context_export, kApiSource, false},
    {"plixoui_close_context", &close_context_export, kApiSource, false},
    {"plixoui_context_root", &context_root_export, kApiSource, false},
    {"plixoui_show_context", &show_context_export, kApiSource, false},
    {"plixoui_hide_context", &hide_context_export, kApiSource, false},
    {"plixoui_set_context_captures_input", &set_context_captures_input_export, kApiSource, false},
    {"plixoui_set_context_captures_mouse", &set_context_captures_mouse_export, kApiSource, false},
    {"plixoui_create_style", &create_style_export, kApiSource},
    {"plixoui_create_element", &create_element_export, kApiSource},
    {"plixoui_create_button", &create_button_export, kApiSource},
    {"plixoui_create_label", &create_label_export, kApiSource},
    {"plixoui_create_textinput", &create_textinput_export, kApiSource},
    {"plixoui_create_passwordinput", &create_passwordinput_export, kApiSource},
    {"plixoui_create_labelradio", &create_labelradio_export, kApiSource},
    {"plixoui_create_slider", &create_slider_export, kApiSource},
    {"plixoui_destroy_element", &destroy_element_export, kApiSource},
};

constexpr ExportRow kElementRows[] = {
    {"plixoui_set_text", &set_text_export, kApiSource},
    {"plixoui_get_input_value_u32", &get_input_value_u32_export, kApiSource},
    {"plixoui_get_input_value_float", &get_input_value_float_export, kApiSource},
    {"plixoui_get_input_text", &get_input_text_export, kApiSource},
    {"plixoui_set_input_value_u32", &set_input_value_u32_export, kApiSource},
    {"plixoui_set_input_value_float", &set_input_value_float_export, kApiSource},
    {"plixoui_set_input_text", &set_input_text_export, kApiSource},
    {"plixoui_register_callback", &register_callback_export, kApiSource},
    {"plixoui_set_nav_auto", &set_nav_auto_export, kApiSource},
    {"plixoui_set_nav_none", &set_nav_none_export, kApiSource},
    {"plixoui_set_nav", &set_nav_export, kApiSource},
};

// The style setters: one row per export, its family given by the setter's shape. The value
// arguments follow the family: length a1 (float) and a2 (Unit); automatic none; colour the
// guest colour at a1; number a1 (float); keyword or integer a1 unchanged.
using LengthSetter = void (Style::*)(float, Unit);
using AutoSetter = void (Style::*)();
using ColourSetter = void (Style::*)(const Color&);
using NumberSetter = void (Style::*)(float);
using KeywordSetter = void (*)(Style&, std::uint32_t);
using StyleSetter = std::variant<LengthSetter, AutoSetter, ColourSetter, NumberSetter, KeywordSetter>;

template <typename Setter> struct KeywordArg;
// Extracts the parameter type of a setter. The primary template has no body, so a setter that is
// const, returns something or takes another number of parameters fails to compile in keyword
// instead of being called wrongly.
template <typename T> struct KeywordArg<void (Style::*)(T)> { using type = T; };

// The 32-bit argument as the setter's enumeration, or as its number saturated to the
// parameter's range.
template <auto Setter> void keyword(Style& style, std::uint32_t value) {
    using T = typename KeywordArg<decltype(Setter)>::type;
    // The two kinds need separate branches: numeric_limits is not specialised for enumerations and
    // its max() would give the zero value, so clamping would flatten every keyword to 0. For
    // numbers the clamp avoids wrapping: with a signed 16-bit parameter, 40000 would arrive as
    // 32767 and not as a negative number.
    if constexpr (std::is_enum_v<T>) {
        (style.*Setter)(static_cast<T>(value));
    } else {
        (style.*Setter)(static_cast<T>(std::min<std::uint32_t>(value, std::numeric_limits<T>::max())));
    }
}

struct StyleSetterRow {
    const char* name;
    // The alternative held here decides which arguments the export reads. It follows from the type
    // of the function named in the row, not from anything written there.
    StyleSetter setter;
};

// A row's position is the template index of its export, so name and setter cannot drift apart and
// rows may be reordered freely. Changing a setter's signature in Style can move its row to another
// family without an error here: if (float, Unit) became (float), argument 2 would no longer be
// read. Setters with an enumeration or integer parameter go through keyword, which gives them all
// one function type.
constexpr StyleSetterRow kStyleSetters[] = {
    {"plixoui_set_visibility", &keyword<&Style::set_visibility>},
    {"plixoui_set_position", &keyword<&Style::set_position>},
    {"plixoui_set_left", &Style::set_left},
    {"plixoui_set_top", &Style::set_top},
    {"plixoui_set_right", &Style::set_right},
    {"plixoui_set_bottom", &Style::set_bottom},
    {"plixoui_set_width", &Style::set_width},
    {"plixoui_set_height", &Style::set_height},
    {"plixoui_set_width_auto", &Style::set_width_auto},
    {"plixoui_set_height_auto", &Style::set_height_auto},
    {"plixoui_set_min_width", &Style::set_min_width},
    {"plixoui_set_min_height", &Style::set_min_height},
    {"plixoui_set_max_width", &Style::set_max_width},
    {"plixoui_set_max_height", &Style::set_max_height},
    {"plixoui_set_padding", &Style::set_padding},
    {"plixoui_set_padding_left", &Style::set_padding_left},
    {"plixoui_set_padding_top", &Style::set_padding_top},
    {"plixoui_set_padding_right", &Style::set_padding_right},
    {"plixoui_set_padding_bottom", &Style::set_padding_bottom},
    {"plixoui_set_margin", &Style::set_margin},
    {"plixoui_set_margin_left", &Style::set_margin_left},
    {"plixoui_set_margin_top", &Style::set_margin_top},
    {"plixoui_set_margin_right", &Style::set_margin_right},
    {"plixoui_set_margin_bottom", &Style::set_margin_bottom},
    {"plixoui_set_margin_auto", &Style::set_margin_auto},
    {"plixoui_set_margin_left_auto", &Style::set_margin_left_auto},
    {"plixoui_set_margin_top_auto", &Style::set_margin_top_auto},
    {"plixoui_set_margin_right_auto", &Style::set_margin_right_auto},
    {"plixoui_set_margin_bottom_auto", &Style::set_margin_bottom_auto},
    {"plixoui_set_border_width", &Style::set_border_width},
    {"plixoui_set_border_left_width", &Style::set_border_left_width},
    {"plixoui_set_border_top_width", &Style::set_border_top_width},
    {"plixoui_set_border_right_width", &Style::set_border_right_width},
    {"plixoui_set_border_bottom_width", &Style::set_border_bottom_width},
    {"plixoui_set_border_radius", &Style::set_border_radius},
    {"plixoui_set_border_top_left_radius", &Style::set_border_top_left_radius},
    {"plixoui_set_border_top_right_radius", &Style::set_border_top_right_radius},
    {"plixoui_set_border_bottom_left_radius", &Style::set_border_bottom_left_radius},
    {"plixoui_set_border_bottom_right_radius", &Style::set_border_bottom_right_radius},
    {"plixoui_set_background_color", &Style::set_background_color},
    {"plixoui_set_border_color", &Style::set_border_color},
    {"plixoui_set_border_left_color", &Style::set_border_left_color},
    {"plixoui_set_border_top_color", &Style::set_border_top_color},
    {"plixoui_set_border_right_color", &Style::set_border_right_color},
    {"plixoui_set_border_bottom_color", &Style::set_border_bottom_color},
    {"plixoui_set_color", &Style::set_color},
    {"plixoui_set_cursor", &keyword<&Style::set_cursor>},
    {"plixoui_set_opacity", &Style::set_opacity},
    {"plixoui_set_display", &keyword<&Style::set_display>},
    {"plixoui_set_justify_content", &keyword<&Style::set_justify_content>},
    {"plixoui_set_flex_grow", &Style::set_flex_grow},
    {"plixoui_set_flex_shrink", &Style::set_flex_shrink},
    {"plixoui_set_flex_basis_auto", &Style::set_flex_basis_auto},
    {"plixoui_set_flex_basis", &Style::set_flex_basis},
    {"plixoui_set_flex_direction", &keyword<&Style::set_flex_direction>},
    {"plixoui_set_align_items", &keyword<&Style::set_align_items>},
    {"plixoui_set_overflow", &keyword<&Style::set_overflow>},
    {"plixoui_set_overflow_x", &keyword<&Style::set_overflow_x>},
    {"plixoui_set_overflow_y", &keyword<&Style::set_overflow_y>},
    {"plixoui_set_font_size", &Style::set_font_size},
    {"plixoui_set_letter_spacing", &Style::set_letter_spacing},
    {"plixoui_set_line_height", &Style::set_line_height},
    {"plixoui_set_font_style", &keyword<&Style::set_font_style>},
    {"plixoui_set_font_weight", &keyword<&Style::set_font_weight>},
    {"plixoui_set_text_align", &keyword<&Style::set_text_align>},
    {"plixoui_set_gap", &Style::set_gap},
    {"plixoui_set_row_gap", &Style::set_row_gap},
    {"plixoui_set_column_gap", &Style::set_column_gap},
    {"plixoui_set_drag", &keyword<&Style::set_drag>},
    {"plixoui_set_tab_index", &keyword<&Style::set_tab_index>},
};
// Catches a row dropped or added by accident; an intended change to the table must update this
// number as well.
static_assert(std::size(kStyleSetters) == 70);

// Merges several lambdas into one object with an overload for each. std::visit needs a match for
// each alternative, so a new family in StyleSetter will not compile until apply_style_setter
// handles it.
template <class... Visitors> struct Overloaded : Visitors... { using Visitors::operator()...; };

// The common body of the style exports. The resource is argument 0 in each family, and the visitor
// then reads only the arguments that family has. For a colour, argument 1 is a guest address to
// read from and not the colour itself.
void apply_style_setter(const StyleSetter& setter, std::uint8_t* rdram, plixo_context* ctx) {
    // A Style or an Element alike; the null id names nothing to set.
    Style* style = resolve_resource_arg(rdram, ctx, 0);
    if (style == nullptr) {
        fail_export("Fatal error in mod - attempted to set style of non-resource", __LINE__);
    }
    std::visit(Overloaded{
                   [&](LengthSetter set) { (style->*set)(float_arg(ctx, 1), static_cast<Unit>(native_arg(ctx, 2))); },
                   [&](AutoSetter set) { (style->*set)(); },
                   [&](ColourSetter set) { (style->*set)(read_guest_color(rdram, native_arg(ctx, 1))); },
                   [&](NumberSetter set) { (style->*set)(float_arg(ctx, 1)); },
                   [&](KeywordSetter set) { set(*style, native_arg(ctx, 1)); },
               },
               setter);
}

// An export receives only rdram and ctx and could not tell which row it serves, so each row gets
// its own function with the index fixed at compile time. With I = 0 it applies the first row,
// plixoui_set_visibility.
template <std::size_t I> void style_setter_export(std::uint8_t* rdram, plixo_context* ctx) {
    apply_style_setter(kStyleSetters[I].setter, rdram, ctx);
}

// Expands to one ExportRow for each index, pairing the row's name with the function made for the
// same index. The outer two braces are for std::array and the array inside it, the innermost for
// the row.
template <std::size_t... I> constexpr std::array<ExportRow, sizeof...(I)> style_rows(std::index_sequence<I...>) {
    return {{{kStyleSetters[I].name, &style_setter_export<I>, kApiSource}...}};
}

constexpr auto kStyleRows = style_rows(std::make_index_sequence<std::size(kStyleSetters)>());

// The row tables are passed as template arguments, so they have to stay constexpr objects at
// namespace scope.
constexpr auto kContextAndResourceExports = detail::export_entries<kContextAndResourceRows>();
constexpr auto kStyleExports = detail::export_entries<kStyleRows>();
constexpr auto kElementExports = detail::export_entries<kElementRows>();

// Joins the three tables of this file, 17 + 70 + 11 = 98 entries, with the image exports, which
// come as a ready span. Duplicate names are not looked for here; register_mod_ui_api does that.
std::vector<ModUiExport> all_exports() {
    std::vector<ModUiExport> exports;
    for (std::span<const ModUiExport> group :
         {std::span<const ModUiExport>(kContextAndResourceExports), std::span<const ModUiExport>(kStyleExports),
          std::span<const ModUiExport>(kElementExports), detail::image_exports()}) {
        exports.insert(exports.end(), group.begin(), group.end());
    }
    return exports;
}

} // namespace

std::span<const ModUiExport> mod_ui_exports() {
    // Built once, on the first call, and not changed afterwards, so the returned span and the
    // entries in it stay valid until the program ends.
    static const std::vector<ModUiExport> exports = all_exports();
    return exports;
}

void register_mod_ui_api() {
    // The export table keeps the first function of a name: a second one would be lost unseen.
    std::unordered_set<std::string_view> names;
    // The set holds views and not copies of the names, which works because the entries live in the
    // static vector behind mod_ui_exports.
    for (const ModUiExport& entry : mod_ui_exports()) {
        if (!names.insert(entry.name).second) {
            const std::string message =
                std::string("Internal error: the mod UI API export \"") + entry.name + "\" is registered twice";
            // Calls mod_api_fatal directly with its own file and function name, since registration
            // is not an export call and has no ExportScope to supply them.
            mod_api_fatal(message.c_str(), kApiSource, __LINE__, "register_mod_ui_api");
        }
        plixo::overlays::register_export(entry.name, entry.function);
    }
}

} // namespace plixoui
