#include "unwind_info.h"

#include <cstring>

// The unwinder's registry of dynamically created frame information (libgcc). Given the
// start of an .eh_frame section, it walks the CIE and FDE records up to the terminator.
extern "C" void __register_frame(void* begin);
extern "C" void __deregister_frame(void* begin);

namespace jit::detail {

namespace {

constexpr uint8_t kRsp = 7;
constexpr uint8_t kRbp = 6;
constexpr uint8_t kReturnAddress = 16;

constexpr uint8_t DW_CFA_advance_loc = 0x40;
constexpr uint8_t DW_CFA_offset = 0x80;
constexpr uint8_t DW_CFA_nop = 0x00;
constexpr uint8_t DW_CFA_advance_loc1 = 0x02;
constexpr uint8_t DW_CFA_advance_loc2 = 0x03;
constexpr uint8_t DW_CFA_advance_loc4 = 0x04;
constexpr uint8_t DW_CFA_remember_state = 0x0a;
constexpr uint8_t DW_CFA_restore_state = 0x0b;
constexpr uint8_t DW_CFA_def_cfa = 0x0c;
constexpr uint8_t DW_CFA_def_cfa_register = 0x0d;
constexpr uint8_t DW_CFA_def_cfa_offset = 0x0e;

// Appends to a byte vector through a pointer: room() makes sure of the space for what comes
// next, and done() trims the vector to what was written.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out), at_(out.data()) {}
    // Room for at least n more bytes.
    void room(std::size_t n) {
        const std::size_t used = size();
        if (out_.size() - used < n) {
            out_.resize(2 * out_.size() + n);
            at_ = out_.data() + used;
        }
    }
    void done() { out_.resize(size()); }
    void u8(uint8_t v) { *at_++ = v; }
    void u32(uint32_t v) {
        std::memcpy(at_, &v, 4); // little-endian, like the unwinder's host
        at_ += 4;
    }
    void u64(uint64_t v) {
        std::memcpy(at_, &v, 8);
        at_ += 8;
    }
    void bytes(const uint8_t* b, std::size_t n) {
        std::memcpy(at_, b, n);
        at_ += n;
    }
    void uleb(uint64_t v) {
        do {
            uint8_t b = v & 0x7F;
            v >>= 7;
            u8(v != 0 ? (b | 0x80) : b);
        } while (v != 0);
    }
    void sleb(int64_t v) {
        bool more = true;
        while (more) {
            uint8_t b = v & 0x7F;
            v >>= 7;
            more = !((v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40)));
            u8(more ? (b | 0x80) : b);
        }
    }
    // Moves the location from `from` to `to` (code alignment factor 1).
    void advance(uint32_t from, uint32_t to) {
        const uint32_t delta = to - from;
        if (delta == 0) {
            return;
        }
        if (delta < 64) {
            u8(static_cast<uint8_t>(DW_CFA_advance_loc | delta));
        } else if (delta <= 0xFF) {
            u8(DW_CFA_advance_loc1);
            u8(static_cast<uint8_t>(delta));
        } else if (delta <= 0xFFFF) {
            u8(DW_CFA_advance_loc2);
            u8(static_cast<uint8_t>(delta));
            u8(static_cast<uint8_t>(delta >> 8));
        } else {
            u8(DW_CFA_advance_loc4);
            u32(delta);
        }
    }
    // Starts a length-prefixed record; finish() pads it to 8 bytes and fills in the length.
    std::size_t begin() {
        const std::size_t at = size();
        u32(0);
        return at;
    }
    void finish(std::size_t at) {
        const std::size_t padding = (8 - (size() - at) % 8) % 8;
        std::memset(at_, DW_CFA_nop, padding);
        at_ += padding;
        const uint32_t length = static_cast<uint32_t>(size() - at - 4);
        std::memcpy(out_.data() + at, &length, 4);
    }
    std::size_t size() const { return static_cast<std::size_t>(at_ - out_.data()); }

private:
    std::vector<uint8_t>& out_;
    uint8_t* at_;
};

// The most a record can take: the CIE; an FDE without its epilogues (header, the frame set-up
// and five saved registers, each after an advance of at most five bytes, and the padding);
// one epilogue (two advances, four bytes of rules and two of state).
constexpr std::size_t kCieRoom = 64;
constexpr std::size_t kFdeRoom = 128;
constexpr std::size_t kEpilogueRoom = 24;

} // namespace

std::vector<uint8_t> build_eh_frame(uintptr_t code, const std::vector<CfiFunction>& functions,
                                    const std::vector<CfiEpilogue>& epilogues) {
    std::vector<uint8_t> out(kCieRoom + functions.size() * 64 + epilogues.size() * 16);
    Writer w(out);
    w.room(kCieRoom);

    // CIE: augmentation "zR" with absolute 8-byte addresses in the FDEs, since the code and
    // this data may lie more than 2 GiB apart. On entry the CFA is rsp + 8 and the return
    // address sits just below it.
    const std::size_t cie = w.begin();
    w.u32(0); // CIE id
    w.u8(1);  // version
    w.u8('z');
    w.u8('R');
    w.u8(0);
    w.uleb(1);  // code alignment factor
    w.sleb(-8); // data alignment factor
    w.u8(kReturnAddress);
    w.uleb(1);  // augmentation data length
    w.u8(0x00); // DW_EH_PE_absptr
    w.u8(DW_CFA_def_cfa);
    w.uleb(kRsp);
    w.uleb(8);
    w.u8(DW_CFA_offset | kReturnAddress);
    w.uleb(1);
    w.finish(cie);

    for (const CfiFunction& f : functions) {
        w.room(kFdeRoom + f.epilogue_count * kEpilogueRoom);
        const std::size_t fde = w.begin();
        w.u32(static_cast<uint32_t>(w.size() - cie)); // distance back to the CIE
        w.u64(code + f.start);
        w.u64(f.end - f.start);
        w.uleb(0); // no augmentation data
        // push rbp; mov rbp, rsp: from there on the CFA is rbp + 16.
        static constexpr uint8_t kFrameSetUp[] = {
            DW_CFA_advance_loc | 1, DW_CFA_def_cfa_offset,   16,  DW_CFA_offset | kRbp, 2,
            DW_CFA_advance_loc | 3, DW_CFA_def_cfa_register, kRbp};
        w.bytes(kFrameSetUp, sizeof kFrameSetUp);
        uint32_t at = f.start + 4;
        for (uint8_t i = 0; i < f.saved_count; ++i) {
            w.advance(at, f.saved_push_end[i]);
            at = f.saved_push_end[i];
            w.u8(static_cast<uint8_t>(DW_CFA_offset | f.saved_dwarf[i]));
            w.u8(static_cast<uint8_t>(3u + i));
        }
        for (uint32_t e = f.first_epilogue; e < f.first_epilogue + f.epilogue_count; ++e) {
            const CfiEpilogue& epilogue = epilogues[e];
            w.advance(at, epilogue.start);
            w.u8(DW_CFA_remember_state);
            w.u8(DW_CFA_def_cfa);
            w.uleb(kRsp);
            w.uleb(8);
            w.advance(epilogue.start, epilogue.end);
            w.u8(DW_CFA_restore_state);
            at = epilogue.end;
        }
        w.finish(fde);
    }
    w.room(4);
    w.u32(0); // terminator
    w.done();
    return out;
}

uint8_t* register_eh_frame(const std::vector<uint8_t>& data) {
    if (data.size() <= 4) {
        return nullptr;
    }
    auto* copy = new uint8_t[data.size()];
    std::memcpy(copy, data.data(), data.size());
    __register_frame(copy);
    return copy;
}

void deregister_eh_frame(uint8_t* registered) {
    if (registered == nullptr) {
        return;
    }
    __deregister_frame(registered);
    delete[] registered;
}

} // namespace jit::detail
