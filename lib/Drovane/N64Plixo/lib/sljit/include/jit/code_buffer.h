// The byte buffer the kit's instructions are appended to while a batch is generated. It is
// the writable view of the executable memory the code will run from, so finishing a block
// copies nothing.
#pragma once

#include <platform/executable_memory.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace jit {

// The growing byte buffer instructions are appended to. An append copies a fixed
// kMaxPiece bytes and then counts only the real length, so that putting an instruction in
// place is one unaligned store whatever its length.
//
// The buffer keeps kRoomAhead bytes ready past its end between operations, more than any
// one operation of the kit appends, so an instruction is written without a check; the room
// is made again once an operation is done (keep_room), where the writer holds no values a
// call would have to save.
//
// The bytes live in code memory, behind `front` bytes kept for whoever takes the memory
// (the block header). Code memory is backed a small chunk at a time just ahead of the write
// position: one call backs a chunk for much less than its pages' write faults would cost,
// and a small chunk is still in cache when it is written. Room reserved and never reached
// costs address space only.
class CodeBuffer {
public:
    static constexpr std::size_t kMaxPiece = 16;   // no piece the encoder appends is longer
    static constexpr std::size_t kRoomAhead = 256; // no operation of the kit appends more

    // Takes its first memory at once; throws std::bad_alloc when the system refuses.
    explicit CodeBuffer(std::size_t front = 0) : front_(front) { grow_to(kFirstCapacity); }
    ~CodeBuffer() { platform::release_code_memory(memory_); }
    CodeBuffer(const CodeBuffer&) = delete;
    CodeBuffer& operator=(const CodeBuffer&) = delete;

    std::size_t size() const { return size_; }
    const uint8_t* data() const { return data_; }
    uint8_t* data() { return data_; }
    // Room for at least `bytes` without moving.
    void reserve(std::size_t bytes) {
        if (bytes + kRoomAhead > capacity_) {
            grow_to(bytes + kRoomAhead);
        }
    }
    // Appends the first n (at most kMaxPiece) bytes of `piece`, which holds kMaxPiece bytes.
    void append_piece(const uint8_t* piece, std::size_t n) {
        std::memcpy(piece_room(), piece, kMaxPiece);
        size_ += n;
    }
    // Room for one piece at the end: the caller writes at most kMaxPiece bytes there and
    // then counts what it wrote with commit.
    uint8_t* piece_room() {
#if defined(__SANITIZE_ADDRESS__)
        // The room ahead bounds what the kit's own operations append, not outside input:
        // the sanitised test build checks it; elsewhere it costs every instruction a compare.
        assert(ready_ - size_ >= kMaxPiece && "an operation appended more than kRoomAhead bytes");
#endif
        return data_ + size_;
    }
    void commit(std::size_t n) { size_ += n; }
    // Room for `n` (at most kRoomAhead) bytes at the end, for an operation that writes more
    // than a piece at once; counted with commit, and the room made again with keep_room.
    uint8_t* operation_room([[maybe_unused]] std::size_t n) {
#if defined(__SANITIZE_ADDRESS__)
        assert(n <= kRoomAhead && ready_ - size_ >= n && "an operation appended more than kRoomAhead bytes");
#endif
        return data_ + size_;
    }
    // Makes the room ahead again: after every operation that appended.
    void keep_room() {
        if (ready_ - size_ < kRoomAhead) [[unlikely]] {
            make_room();
        }
    }
    // Appends n bytes (any number) in pieces.
    void append(const uint8_t* bytes, std::size_t n) {
        while (n > 0) {
            const std::size_t k = n < kMaxPiece ? n : kMaxPiece;
            std::memcpy(piece_room(), bytes, k);
            commit(k);
            keep_room();
            bytes += k;
            n -= k;
        }
    }
    // Drops the bytes past the first n (n at most size()).
    void truncate(std::size_t n) { size_ = n; }
    void push_back(uint8_t b) {
        uint8_t piece[kMaxPiece] = {b};
        append_piece(piece, 1);
    }
    // Hands the memory (front bytes, then the code) to the caller, who releases it. Nothing
    // may be appended afterwards.
    platform::CodeMemory take_memory();

private:
    // Bytes of code memory backed ahead of the write position at a time.
    static constexpr std::size_t kPopulateChunk = std::size_t{64} << 10;
    static constexpr std::size_t kFirstCapacity = 4096;

    // Moves the bytes to code memory of at least `capacity` bytes past the front; throws
    // std::bad_alloc when the system refuses.
    void grow_to(std::size_t capacity);
    // Makes at least kRoomAhead bytes past the end ready to write: backs the next chunk, or
    // grows when the capacity is used up.
    void make_room();

    platform::CodeMemory memory_;
    std::size_t front_ = 0;
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t ready_ = 0; // bytes past the front backed ahead of writing; at most capacity_
};

} // namespace jit
