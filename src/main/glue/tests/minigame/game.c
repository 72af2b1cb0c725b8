/* The mini-game: threads, message queues, the VI event, segment loads through the loader,
   overlays sharing one address, a segment reached through the TLB, and a result block. */
#include "minigame.h"

static OSThread idle_thread;
static OSThread main_thread;
static OSThread worker_thread;
static u8 idle_stack[0x800] __attribute__((aligned(16)));
static u8 main_stack[0x2000] __attribute__((aligned(16)));
static u8 worker_stack[0x1000] __attribute__((aligned(16)));

static OSMesgQueue vi_queue, work_queue, reply_queue, dma_queue;
static void* vi_messages[4];
static void* work_messages[4];
static void* reply_messages[1];
static void* dma_messages[1];

static SegmentEntry directory[DIRECTORY_ENTRIES];
/* Holds the compressed bytes of one segment at a time, so a segment's size rounded up to 8 must
   fit in 0x4000 bytes. */
static u8 staging[0x4000] __attribute__((aligned(16)));
static OSTask task;
static void* cart;

/* Blocks until the DMA's message arrives in dma_queue, so the request can live on this stack. Both
   cart and dma_queue must be set up before the first call. */
static void read_rom(u32 rom, void* destination, u32 size) {
    OSIoMesg request;
    void* done;
    request.hdr = 0;
    request.ret_queue = &dma_queue;
    request.dram_addr = destination;
    request.dev_addr = rom;
    request.size = size;
    osEPiStartDma(cart, &request, OS_READ);
    osRecvMesg(&dma_queue, &done, OS_MESG_BLOCK);
}

/* The segment format of the cartridge: a 4-byte header, then groups of a flag byte and up
   to eight literals or back-references, until a back-reference of distance 0. */
static u32 decompress(const u8* source, u8* destination) {
    u8* out = destination;
    source += 4;
    for (;;) {
        u32 flags = *source++;
        int bit;
        for (bit = 7; bit >= 0; bit--) {
            /* Flag bits are taken from the top down: 0 is a literal, 1 a back-reference. */
            if (((flags >> bit) & 1) == 0) {
                *out++ = *source++;
            } else {
                u32 distance = ((u32)(source[0] >> 4) << 8) | source[1];
                u32 length;
                /* The end may come in the middle of a group; its remaining flag bits are then
                   ignored. */
                if (distance == 0) {
                    return (u32)(out - destination);
                }
                /* The low nibble holds the length: 1 to 15 mean 2 to 16 bytes, while 0 takes a
                   third byte for 17 to 272. The bytes 30 10 04 copy 0x15 bytes from 0x310 back. */
                if (source[0] & 0x0F) {
                    length = (source[0] & 0x0F) + 1;
                    source += 2;
                } else {
                    length = source[2] + 0x11;
                    source += 3;
                }
                /* Copies forward a byte at a time because the length may exceed the distance:
                   distance 1 repeats the last byte written. */
                while (length-- != 0) {
                    *out = *(out - distance);
                    out++;
                }
            }
        }
    }
}

u32 fetch_segment(u32 raw_rom, u32 destination, u32 compressed_size) {
    /* The mask removes the 0x10000000 that load() adds to the ROM offset. The size is rounded up
       to whole 8-byte units, so 0x13 becomes 0x18. */
    read_rom(raw_rom & 0x0FFFFFFF, staging, (compressed_size + 7) & ~7u);
    return decompress(staging, (u8*)destination);
}

static void worker_main(void* arg) {
    u32 sum = (u32)arg;
    void* message;
    int i;
    for (i = 0; i < 3; i++) {
        osRecvMesg(&work_queue, &message, OS_MESG_BLOCK);
        sum += (u32)message;
    }
    osSendMesg(&reply_queue, (void*)sum, OS_MESG_BLOCK);
    /* The reply is sent once; after it the thread keeps emptying its queue and never returns. */
    for (;;) {
        osRecvMesg(&work_queue, &message, OS_MESG_BLOCK);
    }
}

static u32 load(int entry, u32 destination) {
    return load_segment(0x10000000u | directory[entry].rom, destination, directory[entry].compressed_size);
}

static void game_main(void* arg) {
    volatile u32* result = RESULT_BLOCK;
    /* A volatile pointer makes the compiler call through a register. A direct jal keeps the top
       four address bits and could not get from 0x8xxxxxxx to 0x50000000. */
    u32 (*volatile through_tlb)(u32) = tlb_entry;
    void* message;
    u32 vi_ok = 0;
    int i;

    osCreateMesgQueue(&vi_queue, vi_messages, 4);
    osCreateMesgQueue(&work_queue, work_messages, 4);
    osCreateMesgQueue(&reply_queue, reply_messages, 1);
    osCreateMesgQueue(&dma_queue, dma_messages, 1);
    osViSetEvent(&vi_queue, (void*)0x56, 1);

    /* Stacks grow downwards, so the thread is given the address just past its array. */
    osCreateThread(&worker_thread, 3, worker_main, (void*)1000, worker_stack + sizeof(worker_stack), 12);
    osStartThread(&worker_thread);
    for (i = 1; i <= 3; i++) {
        osSendMesg(&work_queue, (void*)(i * 10), OS_MESG_BLOCK);
    }
    osRecvMesg(&reply_queue, &message, OS_MESG_BLOCK);
    result[6] = (u32)message;

    for (i = 0; i < 2; i++) {
        osRecvMesg(&vi_queue, &message, OS_MESG_BLOCK);
        vi_ok += message == (void*)0x56;
    }
    result[7] = vi_ok;
    result[2] = patched_constant();

    cart = osCartRomInit();
    read_rom(DIRECTORY_ROM, directory, sizeof(directory));
    osWritebackDCacheAll();

    result[9] = load(0, OVERLAY_ADDRESS);
    result[3] = ovl_a_entry(7);
    /* Overwrites overlay A, so every call into A has to come before this load. */
    result[10] = load(1, OVERLAY_ADDRESS);
    result[4] = ovl_b_entry(7);
    load(2, TLB_LOAD_ADDRESS);
    /* Page mask 0 maps a pair of 4 KiB pages: 0x50000000 to physical 0x280000 and 0x50001000 to
       0x281000. The mapping must exist before through_tlb is called. */
    osMapTLB(0, 0, (void*)TLB_VIRTUAL_ADDRESS, TLB_LOAD_ADDRESS & 0x1FFFFFFF, (TLB_LOAD_ADDRESS & 0x1FFFFFFF) + 0x1000,
             -1);
    result[5] = through_tlb(5);
    result[8] = through_tlb(6);
    result[11] = load(3, DATA_LOAD_ADDRESS);
    /* Written after all the other words, so a reader that finds the magic finds a complete block. */
    result[0] = RESULT_MAGIC;

    task.type = 1;
    task.data_ptr = (u32)result;
    task.data_size = RESULT_WORDS * 4;
    osSpTaskStartGo(&task);
    draw_frames(&vi_queue);
}

/* Calls a function its caller names by address, which may be an address the TLB maps. The
   game never calls it; tests do, through the translated code. */
u32 call_by_address(u32 (*function)(u32), u32 x) {
    return function(x) + 1;
}

void start_main_thread(void) {
    osCreateThread(&main_thread, 2, game_main, 0, main_stack + sizeof(main_stack), 10);
    osStartThread(&main_thread);
}

void start_game(u32 boot_a0) {
    /* Stored before any thread is started; game_main fills the other eleven words. */
    RESULT_BLOCK[1] = boot_a0;
    osCreateThread(&idle_thread, 1, idle_main, 0, idle_stack + sizeof(idle_stack), 1);
    osStartThread(&idle_thread);
}
