// The byte buffer the kit's instructions are appended to while a batch is generated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace jit {

// The growing byte buffer instructions are appended to. An append copies a fixed
// kMaxPiece bytes and then counts only the real length, so that putting an instruction in
// place is one unaligned store whatever its length: the buffer keeps kMaxPiece bytes of room
// past its end for that.
class CodeBuffer {
public:
    static constexpr std::size_t kMaxPiece = 16; // no piece the encoder appends is longer

    CodeBuffer() = default;
    ~CodeBuffer() { std::free(data_); }
    CodeBuffer(const CodeBuffer&) = delete;
    CodeBuffer& operator=(const CodeBuffer&) = delete;

    std::size_t size() const { return size_; }
    const uint8_t* data() const { return data_; }
    uint8_t* data() { return data_; }
    // Room for at least `bytes` without moving.
    void reserve(std::size_t bytes) {
        if (bytes + kMaxPiece > capacity_) {
            grow_to(bytes + kMaxPiece);
        }
    }
    // Appends the first n (at most kMaxPiece) bytes of `piece`, which holds kMaxPiece bytes.
    void append_piece(const uint8_t* piece, std::size_t n) {
        if (capacity_ - size_ < kMaxPiece) {
            grow_to(2 * capacity_ + 4096);
        }
        std::memcpy(data_ + size_, piece, kMaxPiece);
        size_ += n;
    }
    void push_back(uint8_t b) {
        uint8_t piece[kMaxPiece] = {b};
        append_piece(piece, 1);
    }

private:
    void grow_to(std::size_t capacity) {
        auto* grown = static_cast<uint8_t*>(std::realloc(data_, capacity));
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        data_ = grown;
        capacity_ = capacity;
    }

    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace jit
