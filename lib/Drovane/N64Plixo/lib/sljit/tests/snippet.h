// Code generated from one builder, run as void(uint64_t* io), for the kit's tests.
#pragma once

#include "jit/compiler.h"

#include <cstdint>
#include <functional>

namespace jit::testing {

// One function: S0 points at the io words; every scratch and floating-point register, five
// saved registers and 32 bytes of locals.
class Snippet {
public:
    explicit Snippet(const std::function<void(Compiler&)>& body) {
        start_ = c_.emit_label();
        c_.enter({.args = 1, .scratches = 7, .fscratches = kFloatCount, .saveds = 5, .local_size = 32});
        body(c_);
        c_.return_void();
        code_ = c_.generate_code();
    }
    ~Snippet() { free_code(code_); }
    Snippet(const Snippet&) = delete;
    Snippet& operator=(const Snippet&) = delete;
    void operator()(uint64_t* io) const { reinterpret_cast<void (*)(uint64_t*)>(c_.label_addr(start_))(io); }
    Compiler& compiler() { return c_; }
    const Compiler& compiler() const { return c_; }
    bool ok() const { return code_ != nullptr; }

private:
    Compiler c_;
    Label start_;
    void* code_ = nullptr;
};

} // namespace jit::testing
