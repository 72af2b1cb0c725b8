/*
 * Keeps the process-wide save type and derives from it which kinds of save memory are allowed. It
 * is atomic, so threads need no lock.
 */
#include "plixo/save_type.h"

#include <atomic>

namespace plixo {
namespace {

std::atomic<SaveType> current_save_type{SaveType::None};

} // namespace

void set_save_type(SaveType type) {
    current_save_type.store(type);
}

SaveType get_save_type() {
    return current_save_type.load();
}

bool eeprom_allowed() {
    // Loaded once, so every comparison judges the same value even if another thread changes it.
    const SaveType type = get_save_type();
    return type == SaveType::Eep4k || type == SaveType::Eep16k || type == SaveType::AllowAll;
}

bool sram_allowed() {
    const SaveType type = get_save_type();
    return type == SaveType::Sram || type == SaveType::AllowAll;
}

bool flashram_allowed() {
    const SaveType type = get_save_type();
    return type == SaveType::Flashram || type == SaveType::AllowAll;
}

} // namespace plixo
