// The native-code generator: turns the translator's operations into x86-64 code through the
// JIT kit. One generator translates one batch of functions; nothing runs until finish, which
// makes the whole batch one executable block owned by a LiveCodeModule.
//
// Generated functions have the plixo_func shape and keep, in the kit's saved registers, S0
// the RDRAM base biased by +0x80000000 (so S0 + a sign-extended KSEG0 address is the host
// address; only functions that reach guest memory or call out set it up) and S1 the
// context's address + 128. The guest registers a function uses most live in host
// registers for the whole function (register_cache.h decides which, and where they are
// written back and reloaded); R0-R3 and FR0 are scratch. The locals keep a register jump's
// operand across its delay slot, and hi, lo and the condition bit when they live in memory.
#pragma once

#include <N64Plixo/generator.h>
#include <N64Plixo/live_code_module.h>

#include <jit/compiler.h>
#include <plixo/plixo_context.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <unordered_map>
#include <vector>

namespace N64Plixo {

struct LiveGeneratorSetup {
    uint32_t base_event_index = 0; // added to every event number of emit_event_trigger
    void (*cop0_status_write)(plixo_context* ctx, uint32_t value) = nullptr;
    uint64_t (*cop0_status_read)(plixo_context* ctx) = nullptr;
    void (*switch_error)(const char* function_name, uint32_t jump_vram, uint32_t table_vram) = nullptr;
    void (*do_break)(uint32_t vram) = nullptr;
    plixo_func* (*get_function)(uint32_t vram) = nullptr;
    void (*syscall_handler)(uint8_t* rdram, plixo_context* ctx, uint32_t vram) = nullptr; // may be empty
    void (*pause_self)(uint8_t* rdram) = nullptr;
    void (*trigger_event)(uint8_t* rdram, plixo_context* ctx, uint32_t event_index) = nullptr;
    // Current addresses of sections, read by the code each time it runs: they must stay put
    // for as long as the code lives.
    const int32_t* reference_section_addresses = nullptr;
    const int32_t* section_addresses = nullptr;
    void (*run_hook)(uint8_t* rdram, plixo_context* ctx, uintptr_t slot) = nullptr; // may be empty
    std::unordered_map<std::size_t, uintptr_t> entry_hooks;                         // function index -> hook slot
    std::unordered_map<std::size_t, uintptr_t> return_hooks;                        // function index -> hook slot
    // When not empty, maps a jump table's section index to its index in section_addresses
    // (low 16 bits of the entry).
    std::vector<uint64_t> section_index_map;
    // Maps addresses outside KSEG0 before memory accesses; may be empty.
    uint64_t (*address_translator)(uint64_t vram) = nullptr;
    // Direct calls of ignored or native functions go through get_function.
    bool call_replaced_by_lookup = false;
};

struct LiveGeneratorState;
struct RecordedOp;
struct OpEffects;
class EntitySet;
struct MemoryAccess;
enum class RecordedKind : uint8_t;

class LiveGenerator final : public Generator {
public:
    LiveGenerator(std::size_t function_count, const LiveGeneratorSetup& setup);
    ~LiveGenerator() override;
    LiveGenerator(const LiveGenerator&) = delete;
    LiveGenerator& operator=(const LiveGenerator&) = delete;

    // Generates the batch into `out`. The generator takes no further operations afterwards.
    void finish(LiveCodeModule& out);
    // Set by any operation that cannot be expressed; the batch then produces nothing.
    bool failed() const { return failed_; }

    void emit_binary_operation(const BinaryOperation& operation, const DecodedInstruction& instr) override;
    void emit_unary_operation(const UnaryOperation& operation, const DecodedInstruction& instr) override;
    void emit_store_operation(const StoreOperation& operation, const DecodedInstruction& instr) override;
    void emit_function_start(std::string_view function_name, std::size_t function_index) override;
    void emit_function_end() override;
    void emit_lookup_call(uint32_t target_vram) override;
    void emit_lookup_call_register(uint32_t reg) override;
    void emit_jump_register_copy(uint32_t jump_vram, uint32_t reg) override;
    void emit_symbol_call(const Context& context, uint16_t section_index, std::size_t symbol_index,
                          uint32_t section_offset) override;
    void emit_direct_call(const Context& context, std::size_t function_index) override;
    void emit_named_call(std::string_view function_name) override;
    void emit_goto(std::string_view label) override;
    void emit_label(std::string_view label) override;
    void emit_jump_table_addend(const JumpTable& table, uint32_t reg) override;
    void emit_branch_open(const BranchCondition& condition, const DecodedInstruction& instr) override;
    void emit_branch_end() override;
    void emit_switch(const Context& context, const JumpTable& table, uint32_t reg) override;
    void emit_case(uint32_t case_index, std::string_view target_label) override;
    void emit_switch_default(uint32_t jump_vram, uint32_t table_vram) override;
    void emit_switch_end() override;
    void emit_return(const Context& context, std::size_t function_index) override;
    void emit_fr_check(uint32_t fpr) override;
    void emit_nan_check(uint32_t fpr, bool is_double) override;
    void emit_status_read(uint32_t reg) override;
    void emit_status_write(uint32_t reg) override;
    void emit_get_cop1_cs(uint32_t reg) override;
    void emit_set_cop1_cs(uint32_t reg) override;
    void emit_mul_div(mips::InstrId instruction, uint32_t reg1, uint32_t reg2) override;
    void emit_syscall(uint32_t instr_vram) override;
    void emit_break(uint32_t instr_vram) override;
    void emit_pause_self() override;
    void emit_event_trigger(uint32_t event_index) override;
    void emit_comment(std::string_view comment) override;
    bool writes_text() const override { return false; }

private:
    // Recording: operations are kept until the function ends, then planned and emitted.
    RecordedOp& record(RecordedKind kind);
    void emit_recorded_function();
    void emit_operation(std::size_t index);
    // A branch_open; emitted after its delay slot when the slot runs first (slot_runs_first).
    void emit_branch_code(std::size_t index);
    // Sign-extends the registers left as low words (low_word_operation) that the operation at
    // `index` needs whole (low_words_to_extend), and before a jump those its target does not
    // take as low words.
    void extend_narrow_registers(std::size_t index, const OpEffects& fx);
    void extend_low_words(const EntitySet& registers);
    void emit_switch_code(const RecordedOp& op);
    // A branch on a compare's result that compares the operands itself, or uses the flags
    // the compare just before it left.
    void emit_fused_branch(const RecordedOp& compare, std::size_t index, bool flags_set);
    // The width a branch's compare of these operands looks at: 32 bits when it reads a low
    // word and every register it reads holds a sign-extended word; else 64, with the narrow
    // operands extended first.
    jit::Size branch_compare_size(const OperandPair& ops, const DecodedInstruction& instr);
    // When the branch at `index` has nothing in its code but a jump to a label (and delay
    // slots nothing reads), the index of that jump, else 0: the branch then jumps to the
    // label itself, and neither the jump nor the dead slots are emitted.
    std::size_t branch_only_jumps(std::size_t index) const;
    // Whether the goto at `index` would land on the next instruction: its label follows, with
    // nothing but labels and left-out operations in between. It is then not emitted.
    bool jumps_to_next(std::size_t index) const;
    // Records the branch's jump: the skip over its code, or the jump to its label.
    template <typename MakeJump> void record_branch_jump(std::size_t index, jit::Cond skip, MakeJump&& make_jump);
    void emit_cold_paths();

    // Operands at the operation being emitted: a host register for an entity the function
    // keeps in one, an immediate for an integer register whose value is known, else the
    // context slot (or the function's stack slot for hi, lo and the condition bit). An odd
    // single register as a 32-bit word is reached through f_odd, loaded into `odd_scratch`
    // first. Sets failed_ (and returns 0) for kinds no operand stands for.
    inline jit::Operand read_operand(OperandKind kind, const DecodedInstruction& instr, jit::Reg odd_scratch);
    inline jit::Operand write_operand(OperandKind kind, const DecodedInstruction& instr, jit::Reg odd_scratch);
    jit::Operand operand_of(OperandKind kind, const DecodedInstruction& instr, jit::Reg odd_scratch, bool read);
    // Integer register n as read now; register 0 reads as 0.
    inline jit::Operand read_gpr(uint32_t reg);
    inline jit::Operand write_gpr(uint32_t reg);
    // Where an entity lives: its home register when cached, else its memory (also while the
    // current operation overwrites its home register).
    inline jit::Operand entity_operand(uint32_t entity) const;
    inline jit::Operand home_operand(uint32_t entity) const;
    // dst := the sign extension of the low 32 bits of src.
    void set_sign_extended_word(jit::Operand dst, jit::Reg src);
    inline jit::Operand memory_home(uint32_t entity) const;
    // memory_home := home_operand, and back.
    inline void write_back(uint32_t entity);
    inline void reload(uint32_t entity);
    template <bool kToMemory> inline void move_home(uint32_t entity);
    // The plan's write-backs before the current operation's call or exit, and the reloads
    // after its call.
    void before_call();
    void after_call();
    // after_call for a direct call of `callee`: notes the reloads the callee may make
    // unnecessary (see finish).
    void after_direct_call(uint32_t callee);
    // What the function just planned does to the guest registers itself (own_effects).
    void note_own_effects();
    // Works out, over the batch's direct calls, which integer registers each function leaves
    // as it found them in the context and which give sp back, binds the direct calls (those
    // that counted on sp wrongly through a checking entry), blanks the reloads after direct
    // calls that this makes unnecessary, and lists per function the registers its callers
    // now rely on it keeping.
    void resolve_call_contracts(std::vector<uint32_t>& kept_for_callers);
    // An entry that calls function `callee` and then checks sp as its callers' stack
    // accesses would have.
    jit::Label emit_stack_checking_entry(std::size_t callee);

    // t := the unbiased RDRAM base.
    void load_rdram(jit::Reg t);
    // t := the context's address.
    void load_context(jit::Reg t);
    // R0 := the unbiased RDRAM base, R1 := the context: the arguments of every guest call.
    void load_rdram_and_context();
    // t := the current address of a section (sign-extended), read when the code runs.
    void load_section_address(jit::Reg t, const int32_t* addresses, uint32_t section);
    // Calls get_function(R0) and the function it returns.
    void emit_call_by_lookup();
    void emit_hook_call(uintptr_t slot);

    // The data operations (live_data_operations.cpp).
    void emit_binary_code(const RecordedOp& op);
    void emit_unary_code(const RecordedOp& op);
    void emit_store_code(const RecordedOp& op);
    // `hi_unread`: nothing reads the hi a mult or multu writes (it is left as it was).
    void emit_mul_div_code(const RecordedOp& op, bool hi_unread = false);
    // t := the relocated address of the instruction's relocation.
    void load_reloc_address(jit::Reg t, const DecodedInstruction& instr);
    // Makes `access` at guest address base + offset (XOR `xor_bits`, for halfwords and
    // bytes): an address known now that lies in KSEG0 directly; a word or doubleword through
    // the base register, with a check of the address and the translated access out of line;
    // anything else through R0, which holds the translated address.
    void emit_memory_access(jit::Operand base, jit::Operand offset, bool relocated, const DecodedInstruction& instr,
                            int32_t xor_bits, const MemoryAccess& access);
    // R0 := the guest address base + offset, translated when it lies outside KSEG0.
    void load_guest_address(jit::Operand base, jit::Operand offset, bool relocated, const DecodedInstruction& instr);
    bool address_known_now(jit::Operand base, jit::Operand offset, bool relocated, int64_t& address) const;
    // An access at sp + a small non-negative offset, made after one check of sp.
    bool stack_access(const DecodedInstruction& instr, bool relocated, jit::Operand offset) const;
    // Maps the guest address in R0 through the address translator when the set-up has one;
    // the rare call happens out of line and keeps every register.
    void emit_address_translation();
    // The batch's one copy of the translator call that the out-of-line paths call: keeps
    // every register that may hold a value around address_translator(R0). Emitted by finish.
    void emit_address_translation_stub();
    // The batch's reports of a stack outside KSEG0, which the functions' failed stack checks
    // call with sp + kStackCheckBias in R0, and of an address error, which their translation
    // entries jump to with the address in R0; both with the index of the function's name in
    // R1. Emitted by finish.
    void emit_error_stubs();
    void emit_load(BinaryOpKind op, jit::Operand output, jit::Operand a, jit::Operand b, bool relocated,
                   const DecodedInstruction& instr, bool output_is_word);
    void emit_unaligned_load(BinaryOpKind op, jit::Operand output, jit::Operand old_value);
    void emit_unaligned_store(StoreOpKind op, jit::Operand value);
    void emit_division(mips::InstrId instruction, jit::Operand a, jit::Operand b, jit::Operand hi, jit::Operand lo);
    void fail() { failed_ = true; }

    std::unique_ptr<jit::Compiler> compiler_;
    LiveGeneratorSetup setup_;
    std::unique_ptr<LiveGeneratorState> state_;
    bool failed_ = false;
};

// Runs the function translator with a live generator. The text stream receives nothing from
// the generator. False when the function could not be translated.
bool translate_function_live(LiveGenerator& generator, const Context& context, std::size_t function_index,
                             std::ostream& output, std::span<std::vector<uint32_t>> static_funcs,
                             bool tag_reference_relocs);

} // namespace N64Plixo
