/* The mini-game's view of the console library and of its own segments. */
#ifndef MINIGAME_H
#define MINIGAME_H

typedef unsigned int u32;
typedef int s32;
typedef unsigned char u8;
typedef unsigned short u16;

typedef struct {
    u32 words[0x1B0 / 4];
} __attribute__((aligned(8))) OSThread;

typedef struct {
    u32 receive_blocked, send_blocked;
    s32 valid_count, first, msg_count;
    void** msg;
} OSMesgQueue;

typedef struct {
    u32 hdr;
    OSMesgQueue* ret_queue;
    void* dram_addr;
    u32 dev_addr;
    u32 size;
} OSIoMesg;

typedef struct {
    u32 type, flags, ucode_boot, ucode_boot_size, ucode, ucode_size, ucode_data, ucode_data_size;
    u32 dram_stack, dram_stack_size, output_buff, output_buff_size, data_ptr, data_size, yield_ptr, yield_size;
} OSTask;

#define OS_MESG_BLOCK 1
#define OS_READ 0
#define OS_EVENT_DP 9

void osCreateThread(OSThread* thread, s32 id, void (*entry)(void*), void* arg, void* sp, s32 priority);
void osStartThread(OSThread* thread);
void osCreateMesgQueue(OSMesgQueue* queue, void** messages, s32 count);
s32 osSendMesg(OSMesgQueue* queue, void* message, s32 flags);
s32 osRecvMesg(OSMesgQueue* queue, void** message, s32 flags);
void osViSetEvent(OSMesgQueue* queue, void* message, u32 retrace_count);
void osMapTLB(s32 index, u32 page_mask, void* vaddr, u32 even_physical, u32 odd_physical, s32 asid);
void* osCartRomInit(void);
s32 osEPiStartDma(void* handle, OSIoMesg* request, s32 direction);
void osSpTaskStartGo(OSTask* task);
void osWritebackDCacheAll(void);
void osSetEventMesg(u32 event, OSMesgQueue* queue, void* message);
void osViSetMode(void* mode);
void osViSwapBuffer(void* framebuffer);
/* Left untranslated by the game's own list and never called. */
void mini_debug_print(const char* text);

/* loader.s */
u32 load_segment(u32 raw_rom, u32 destination, u32 compressed_size);
u32 patched_constant(void);
void idle_main(void* arg);
void frame_step(OSTask* task);

/* game.c */
u32 fetch_segment(u32 raw_rom, u32 destination, u32 compressed_size);
void start_game(u32 boot_a0);
void start_main_thread(void);
u32 call_by_address(u32 (*function)(u32), u32 x);

/* frame.c: builds, runs and shows a frame after each VI event, forever. */
void draw_frames(OSMesgQueue* vi_queue);

/* The frame's graphics microcode: synthetic words the test program registers with the
   renderer as an F3DEX2 build; the shipped program knows no such microcode. */
#define UCODE_TEXT_WORDS 0x400
#define UCODE_DATA_WORDS 0x200
#define UCODE_TEXT_PATTERN 0x7E570000u
#define UCODE_DATA_PATTERN 0x7E5D0000u
/* What a frame shows: the clear colour (RGBA16), and where the off-screen picture is copied. */
#define CLEAR_COLOR16 0x2109u
#define COPY_X 200
#define COPY_Y 150

/* The overlays, both at 0x80200000, and the segment the TLB maps at 0x50000000. */
u32 ovl_a_entry(u32 x);
u32 ovl_b_entry(u32 x);
u32 tlb_entry(u32 x);

/* The segment directory the ROM carries at offset 0x1100: overlay A, overlay B, the TLB
   segment and a data blob. */
#define DIRECTORY_ROM 0x1100
#define DIRECTORY_ENTRIES 4
typedef struct {
    u32 rom;             /* cartridge offset of the compressed segment, header included */
    u32 compressed_size; /* bytes to fetch */
    u32 size;            /* decompressed bytes */
} SegmentEntry;

#define RESULT_BLOCK ((volatile u32*)0x80500000)
#define RESULT_WORDS 12
#define RESULT_MAGIC 0x4D494E49u

#define OVERLAY_ADDRESS 0x80200000u
#define TLB_LOAD_ADDRESS 0x80280000u
#define TLB_VIRTUAL_ADDRESS 0x50000000u
#define DATA_LOAD_ADDRESS 0x80290000u

#endif
