/* The mini-game's frames: each builds an F3DEX2 display list, runs it as a graphics task and
   shows the finished framebuffer through the VI.

   Before each frame the CPU paints the off-screen picture's pixels black, so only a picture the
   frame itself drew can show where it is copied. A frame draws, in this order: a 32x32 picture
   into an off-screen framebuffer (yellow with a magenta top-left quarter), 384 pixels wide at
   one of the addresses where the renderer takes texture loads from a copy on the GPU; the depth buffer cleared and the shown framebuffer cleared to the
   clear colour; under a perspective matrix with depth, a flat red triangle, a shaded triangle
   that the red one partly hides (it lies further away) and a triangle textured from a
   checkerboard; the off-screen picture copied into the frame with a texture rectangle; a green
   fill bar. */
#include "minigame.h"

/* RDRAM the frames use, above everything else the game loads. */
#define FRAMEBUFFER_0 0x80600000u
#define FRAMEBUFFER_1 0x80626000u
#define DEPTH_BUFFER 0x8064C000u
#define OFFSCREEN 0x80382000u
#define OFFSCREEN_WIDTH 384u

typedef struct {
    u32 w0, w1;
} Gfx;

static Gfx display_list[160] __attribute__((aligned(8)));
static u32 ucode_text[UCODE_TEXT_WORDS] __attribute__((aligned(16)));
static u32 ucode_data[UCODE_DATA_WORDS] __attribute__((aligned(16)));
static u32 dram_stack[0x100] __attribute__((aligned(16)));
static u32 projection[16] __attribute__((aligned(8)));
static u32 modelview[16] __attribute__((aligned(8)));
static u32 viewport[4] __attribute__((aligned(8)));
static u32 vertices[9 * 4] __attribute__((aligned(8)));
static u16 checker[16 * 16] __attribute__((aligned(8)));
static u32 vi_mode[20] __attribute__((aligned(8)));
static OSTask frame_task;
static OSMesgQueue dp_queue;
static void* dp_messages[1];

/* A matrix of s15.16 numbers in the console's layout: the integer halves, then the fractions. */
static void set_matrix(u32* out, const s32* m) {
    int i;
    for (i = 0; i < 8; i++) {
        out[i] = ((u32)m[2 * i] & 0xFFFF0000u) | ((u32)m[2 * i + 1] >> 16);
        out[8 + i] = ((u32)m[2 * i] << 16) | ((u32)m[2 * i + 1] & 0xFFFFu);
    }
}

static void set_vertex(int index, s32 x, s32 y, s32 z, s32 s, s32 t, u32 rgba) {
    u32* v = &vertices[index * 4];
    v[0] = ((u32)x << 16) | ((u32)y & 0xFFFFu);
    v[1] = (u32)z << 16;
    v[2] = ((u32)s << 16) | ((u32)t & 0xFFFFu);
    v[3] = rgba;
}

static void prepare(void) {
    /* guPerspective: 60 degrees, 4:3, near 10, far 1000, rows of s15.16. */
    static const s32 perspective[16] = {85133, 0, 0, 0, 0, 113512, 0, 0, 0, 0, -66860, -65536, 0, 0, -1323959, 0};
    static const s32 identity[16] = {65536, 0, 0, 0, 0, 65536, 0, 0, 0, 0, 65536, 0, 0, 0, 0, 65536};
    /* NTSC, 320x240, 16-bit, resampled and anti-aliased, without gamma: the window shows the
       framebuffer's colours as drawn. The type byte leads the first word. */
    static const u32 lan1[20] = {2u << 24,   0x3112,     320,   0x03E52239, 0x20D,      0xC15,      0x0C150C15,
                                 0x006C02EC, 0x200,      0,     0x280,      0x400,      0x002501FF, 0x000E0204,
                                 2,          0x280,      0x400, 0x002501FF, 0x000E0204, 2};
    int i;
    for (i = 0; i < UCODE_TEXT_WORDS; i++) {
        ucode_text[i] = UCODE_TEXT_PATTERN + (u32)i;
    }
    for (i = 0; i < UCODE_DATA_WORDS; i++) {
        ucode_data[i] = UCODE_DATA_PATTERN + (u32)i;
    }
    for (i = 0; i < 20; i++) {
        vi_mode[i] = lan1[i];
    }
    set_matrix(projection, perspective);
    set_matrix(modelview, identity);
    /* Scale and translation, two fraction bits each: the 320x240 screen, depth 0..0x3FF. */
    viewport[0] = (640u << 16) | 480u;
    viewport[1] = 511u << 16;
    viewport[2] = (640u << 16) | 480u;
    viewport[3] = 511u << 16;
    /* A flat red triangle in front, a shaded one behind it (drawn later, so only the depth test
       keeps the red one in front where they overlap), a textured one to the right. */
    set_vertex(0, -120, -70, -200, 0, 0, 0xFF0000FFu);
    set_vertex(1, -20, -70, -200, 0, 0, 0xFF0000FFu);
    set_vertex(2, -70, 50, -200, 0, 0, 0xFF0000FFu);
    set_vertex(3, -110, -40, -300, 0, 0, 0x00FF00FFu);
    set_vertex(4, -10, -40, -300, 0, 0, 0x0000FFFFu);
    set_vertex(5, -60, 80, -300, 0, 0, 0xFFFFFFFFu);
    set_vertex(6, 30, -70, -200, 0, 16 << 5, 0xFFFFFFFFu);
    set_vertex(7, 130, -70, -200, 16 << 5, 16 << 5, 0xFFFFFFFFu);
    set_vertex(8, 80, 50, -200, 8 << 5, 0, 0xFFFFFFFFu);
    for (i = 0; i < 16 * 16; i++) {
        checker[i] = (((i >> 2) ^ (i >> 6)) & 1) ? 0xFFFFu : 0x003Fu; /* white and blue */
    }
    osWritebackDCacheAll();
}

static Gfx* g;

static void cmd(u32 w0, u32 w1) {
    g->w0 = w0;
    g->w1 = w1;
    g++;
}

#define PHYSICAL(address) ((u32)(address) & 0x1FFFFFFFu)
#define RECT_X(x) ((u32)(x) * 4u << 12)
#define RECT_Y(y) ((u32)(y) * 4u)

static void color_image(u32 address, u32 width) {
    cmd(0xFF000000u | (0u << 21) | (2u << 19) | (width - 1), PHYSICAL(address));
}

static void set_cycle(u32 cycle) {
    cmd(0xE3000A01u, cycle << 20);
}

static void set_render_mode(u32 mode) {
    cmd(0xE200001Cu, mode);
}

static void fill(u32 color16, u32 ulx, u32 uly, u32 lrx, u32 lry) {
    cmd(0xE7000000u, 0);
    cmd(0xF7000000u, color16 << 16 | color16);
    cmd(0xF6000000u | RECT_X(lrx) | RECT_Y(lry), RECT_X(ulx) | RECT_Y(uly));
}

static void scissor(u32 width, u32 height) {
    cmd(0xED000000u, RECT_X(width) | RECT_Y(height));
}

/* Loads `width` x `height` RGBA16 texels at `address` into tile 0 by a block load; `dxt` is
   2048 over the 64-bit words of a line. */
static void load_texture(u32 address, u32 width, u32 height, u32 dxt) {
    const u32 words_per_line = width * 2 / 8;
    cmd(0xFD000000u | (0u << 21) | (2u << 19), PHYSICAL(address));
    cmd(0xF5000000u | (2u << 19), 7u << 24);
    cmd(0xE6000000u, 0);
    cmd(0xF3000000u, (7u << 24) | ((width * height - 1) << 12) | dxt);
    cmd(0xE7000000u, 0);
    cmd(0xF5000000u | (2u << 19) | (words_per_line << 9), 0);
    cmd(0xF2000000u, ((width - 1) * 4) << 12 | (height - 1) * 4);
}

/* Loads the top-left 32x32 RGBA16 pixels of the off-screen framebuffer into tile 0 by a tile
   load, as a game reads back part of a picture it drew. */
static void load_offscreen(void) {
    const u32 line = 32u * 2u / 8u;
    cmd(0xFD000000u | (0u << 21) | (2u << 19) | (OFFSCREEN_WIDTH - 1), PHYSICAL(OFFSCREEN));
    cmd(0xF5000000u | (2u << 19) | (line << 9), 7u << 24);
    cmd(0xE6000000u, 0);
    cmd(0xF4000000u, (7u << 24) | (31u * 4u) << 12 | 31u * 4u);
    cmd(0xE7000000u, 0);
    cmd(0xF5000000u | (2u << 19) | (line << 9), 0);
    cmd(0xF2000000u, (31u * 4u) << 12 | 31u * 4u);
}

#define COMBINE_SHADE_W0 (0xFC000000u | 15u << 20 | 31u << 15 | 7u << 12 | 7u << 9 | 15u << 5 | 31u)
#define COMBINE_W1(d) (15u << 28 | 15u << 24 | 7u << 21 | 7u << 18 | (d) << 15 | 7u << 12 | 6u << 9 | (d) << 6 | 7u << 3 | 6u)
#define RENDER_ZB_OPAQUE 0x0F0A2230u
#define RENDER_OPAQUE 0x0F0A2200u
#define GEOMETRY_ZBUFFER 0x1u
#define GEOMETRY_SHADE 0x4u
#define GEOMETRY_SMOOTH 0x00200000u

static void build_frame(u32 framebuffer) {
    g = display_list;
    /* The off-screen picture. */
    color_image(OFFSCREEN, OFFSCREEN_WIDTH);
    scissor(32, 32);
    set_cycle(3);
    set_render_mode(0);
    fill(0xFFC1u, 0, 0, 31, 31);  /* yellow */
    fill(0xF83Fu, 0, 0, 15, 15);  /* magenta */
    /* Depth and colour cleared. */
    cmd(0xE7000000u, 0);
    color_image(DEPTH_BUFFER, 320);
    scissor(320, 240);
    fill(0xFFFCu, 0, 0, 319, 239);
    cmd(0xE7000000u, 0);
    color_image(framebuffer, 320);
    cmd(0xFE000000u, PHYSICAL(DEPTH_BUFFER));
    fill(CLEAR_COLOR16, 0, 0, 319, 239);
    /* The triangles. */
    cmd(0xE7000000u, 0);
    set_cycle(0);
    cmd(0xE3000C00u, 1u << 19); /* perspective-correct texture coordinates */
    set_render_mode(RENDER_ZB_OPAQUE);
    cmd(0xDC080008u, PHYSICAL(viewport));
    cmd(0xDA380007u, PHYSICAL(projection)); /* projection, load, no push */
    cmd(0xDA380003u, PHYSICAL(modelview));  /* model view, load, no push */
    cmd(0xD9000000u, GEOMETRY_ZBUFFER | GEOMETRY_SHADE | GEOMETRY_SMOOTH);
    cmd(COMBINE_SHADE_W0, COMBINE_W1(4u));
    cmd(0x01000000u | 6u << 12 | 6u << 1, PHYSICAL(vertices));
    cmd(0x05000000u | 0u << 16 | 2u << 8 | 4u, 0);
    cmd(0x05000000u | 6u << 16 | 8u << 8 | 10u, 0);
    load_texture((u32)checker, 16, 16, 512);
    /* Texturing on (tile 0) before the textured vertices: the RSP scales their texture
       coordinates as it loads them. */
    cmd(0xD7000002u, 0xFFFFFFFFu);
    cmd(0x01000000u | 3u << 12 | 9u << 1, PHYSICAL(&vertices[6 * 4]));
    cmd(0xE7000000u, 0);
    cmd(COMBINE_SHADE_W0, COMBINE_W1(1u));
    cmd(0x05000000u | 12u << 16 | 14u << 8 | 16u, 0);
    cmd(0xD7000000u, 0);
    /* The off-screen picture copied at (200, 150). */
    cmd(0xE7000000u, 0);
    set_cycle(2);
    set_render_mode(0);
    load_offscreen();
    cmd(0xE4000000u | RECT_X(COPY_X + 31) | RECT_Y(COPY_Y + 31), RECT_X(COPY_X) | RECT_Y(COPY_Y));
    cmd(0xE1000000u, 0);
    cmd(0xF1000000u, (4u << 10) << 16 | (1u << 10));
    /* The green bar. */
    cmd(0xE7000000u, 0);
    set_cycle(3);
    fill(0x07C1u, 20, 210, 299, 219);
    cmd(0xE9000000u, 0);
    cmd(0xDF000000u, 0);
}

/* What the CPU leaves in the off-screen picture before a frame draws it. */
static void scribble_offscreen(void) {
    u16* pixels = (u16*)OFFSCREEN;
    u32 x;
    u32 y;
    for (y = 0; y < 32; y++) {
        for (x = 0; x < 32; x++) {
            pixels[y * OFFSCREEN_WIDTH + x] = 0x0001u;
        }
    }
}

void draw_frames(OSMesgQueue* vi_queue) {
    void* message;
    u32 frame = 0;
    prepare();
    osCreateMesgQueue(&dp_queue, dp_messages, 1);
    osSetEventMesg(OS_EVENT_DP, &dp_queue, (void*)0x4450);
    osViSetMode(vi_mode);
    for (;;) {
        const u32 framebuffer = (frame & 1) ? FRAMEBUFFER_1 : FRAMEBUFFER_0;
        scribble_offscreen();
        build_frame(framebuffer);
        osWritebackDCacheAll();
        frame_task.type = 1;
        frame_task.flags = 0;
        frame_task.ucode = (u32)ucode_text;
        frame_task.ucode_size = sizeof(ucode_text);
        frame_task.ucode_data = (u32)ucode_data;
        frame_task.ucode_data_size = sizeof(ucode_data);
        frame_task.dram_stack = (u32)dram_stack;
        frame_task.dram_stack_size = sizeof(dram_stack);
        frame_task.data_ptr = (u32)display_list;
        frame_task.data_size = (u32)((u8*)g - (u8*)display_list);
        /* The game's once-a-frame point, with the frame's graphics task. */
        frame_step(&frame_task);
        osSpTaskStartGo(&frame_task);
        osRecvMesg(&dp_queue, &message, OS_MESG_BLOCK);
        osViSwapBuffer((void*)framebuffer);
        osRecvMesg(vi_queue, &message, OS_MESG_BLOCK);
        frame++;
    }
}
