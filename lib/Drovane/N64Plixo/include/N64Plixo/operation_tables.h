// The four constant tables that map ordinary MIPS instructions to generator operations.
// An instruction id is a key of at most one table; instructions that need control flow or
// coprocessor access of their own are not in any.
#pragma once

#include <N64Plixo/mips/instr_id.h>
#include <N64Plixo/operations.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace N64Plixo {

template <typename Record, std::size_t RowCount> class OperationTable {
public:
    struct Row {
        mips::InstrId id;
        Record operation;
    };

    // Built at compile time; a duplicate key does not compile.
    consteval explicit OperationTable(const std::array<Row, RowCount>& rows) : rows_(rows) {
        index_.fill(no_row);
        for (std::size_t i = 0; i < RowCount; ++i) {
            const std::size_t key = mips::index_of(rows[i].id);
            if (index_[key] != no_row) {
                throw "instruction listed twice in one operation table";
            }
            index_[key] = static_cast<uint8_t>(i);
        }
    }

    // The row of `id`, or null when this table does not cover the instruction.
    const Record* find(mips::InstrId id) const noexcept {
        const std::size_t key = mips::index_of(id);
        if (key >= index_.size() || index_[key] == no_row) {
            return nullptr;
        }
        return &rows_[index_[key]].operation;
    }

    std::span<const Row> rows() const noexcept { return rows_; }
    static constexpr std::size_t size() noexcept { return RowCount; }

private:
    static_assert(RowCount < 0xFF, "row indices are stored in a byte");
    static constexpr uint8_t no_row = 0xFF;

    std::array<Row, RowCount> rows_;
    std::array<uint8_t, mips::instr_id_count> index_{};
};

using UnaryOperationTable = OperationTable<UnaryOperation, 35>;
using BinaryOperationTable = OperationTable<BinaryOperation, 92>;
using BranchConditionTable = OperationTable<BranchCondition, 20>;
using StoreOperationTable = OperationTable<StoreOperation, 10>;

// Constant-initialised: usable from any thread at any time, including static initialisers.
extern const UnaryOperationTable unary_operation_table;
extern const BinaryOperationTable binary_operation_table;
extern const BranchConditionTable branch_condition_table;
extern const StoreOperationTable store_operation_table;

} // namespace N64Plixo
