// SPDX-License-Identifier: MIT
// diacritic_to_num: a two-level table built at compile time from the runs
// below. The high bits of the code point pick a block through a byte index;
// the low bits pick the number inside the block. Blocks without marks all
// share block 0, which is zero, and so does everything past the last mark.
// No branches, two loads, and only constant data in .rodata.

#include "cellmarks.h"

namespace {

struct run {
    uint32_t first;
    uint32_t last;
};

// The mark table as runs of consecutive code points. A mark's number is its
// 1-based position across the runs in this order.
constexpr run runs[] = {
    {0x0305, 0x0305},   {0x030D, 0x030E},   {0x0310, 0x0310},   {0x0312, 0x0312},
    {0x033D, 0x033F},   {0x0346, 0x0346},   {0x034A, 0x034C},   {0x0350, 0x0352},
    {0x0357, 0x0357},   {0x035B, 0x035B},   {0x0363, 0x036F},   {0x0483, 0x0487},
    {0x0592, 0x0595},   {0x0597, 0x0599},   {0x059C, 0x05A1},   {0x05A8, 0x05A9},
    {0x05AB, 0x05AC},   {0x05AF, 0x05AF},   {0x05C4, 0x05C4},   {0x0610, 0x0617},
    {0x0657, 0x065B},   {0x065D, 0x065E},   {0x06D6, 0x06DC},   {0x06DF, 0x06E2},
    {0x06E4, 0x06E4},   {0x06E7, 0x06E8},   {0x06EB, 0x06EC},   {0x0730, 0x0730},
    {0x0732, 0x0733},   {0x0735, 0x0736},   {0x073A, 0x073A},   {0x073D, 0x073D},
    {0x073F, 0x0741},   {0x0743, 0x0743},   {0x0745, 0x0745},   {0x0747, 0x0747},
    {0x0749, 0x074A},   {0x07EB, 0x07F1},   {0x07F3, 0x07F3},   {0x0816, 0x0819},
    {0x081B, 0x0823},   {0x0825, 0x0827},   {0x0829, 0x082D},   {0x0951, 0x0951},
    {0x0953, 0x0954},   {0x0F82, 0x0F83},   {0x0F86, 0x0F87},   {0x135D, 0x135F},
    {0x17DD, 0x17DD},   {0x193A, 0x193A},   {0x1A17, 0x1A17},   {0x1A75, 0x1A7C},
    {0x1B6B, 0x1B6B},   {0x1B6D, 0x1B73},   {0x1CD0, 0x1CD2},   {0x1CDA, 0x1CDB},
    {0x1CE0, 0x1CE0},   {0x1DC0, 0x1DC1},   {0x1DC3, 0x1DC9},   {0x1DCB, 0x1DCC},
    {0x1DD1, 0x1DE6},   {0x1DFE, 0x1DFE},   {0x20D0, 0x20D1},   {0x20D4, 0x20D7},
    {0x20DB, 0x20DC},   {0x20E1, 0x20E1},   {0x20E7, 0x20E7},   {0x20E9, 0x20E9},
    {0x20F0, 0x20F0},   {0x2CEF, 0x2CF1},   {0x2DE0, 0x2DFF},   {0xA66F, 0xA66F},
    {0xA67C, 0xA67D},   {0xA6F0, 0xA6F1},   {0xA8E0, 0xA8F1},   {0xAAB0, 0xAAB0},
    {0xAAB2, 0xAAB3},   {0xAAB7, 0xAAB8},   {0xAABE, 0xAABF},   {0xAAC1, 0xAAC1},
    {0xFE20, 0xFE26},   {0x10A0F, 0x10A0F}, {0x10A38, 0x10A38}, {0x1D185, 0x1D189},
    {0x1D1AA, 0x1D1AD}, {0x1D242, 0x1D244},
};

constexpr unsigned run_count = sizeof runs / sizeof runs[0];

consteval unsigned mark_count() {
    unsigned n = 0;
    for (const run &r : runs)
        n += r.last - r.first + 1;
    return n;
}

// Strictly ascending, and no two runs touch: otherwise the run count and the
// numbering would not mean what they say.
consteval bool runs_ascending() {
    for (unsigned i = 0; i < run_count; ++i) {
        if (runs[i].first > runs[i].last)
            return false;
        if (i > 0 && runs[i - 1].last + 1 >= runs[i].first)
            return false;
    }
    return true;
}

static_assert(run_count == 86);
static_assert(mark_count() == 297);
static_assert(runs_ascending());

constexpr unsigned block_bits = 6;
constexpr uint32_t block_size = 1u << block_bits;
constexpr uint32_t block_mask = block_size - 1;

// Index entries cover the code points up to the block holding the last mark;
// one more entry, reached by clamping, stands for everything above.
constexpr uint32_t index_size = (runs[run_count - 1].last >> block_bits) + 1;

consteval unsigned block_count() {
    unsigned n = 1; // the shared empty block
    uint32_t previous = 0;
    for (const run &r : runs) {
        for (uint32_t cp = r.first; cp <= r.last; ++cp) {
            uint32_t hi = cp >> block_bits;
            if (hi != previous)
                ++n;
            previous = hi;
        }
    }
    return n;
}

static_assert(block_count() <= 256, "block numbers must fit the byte index");

struct tables {
    uint8_t index[index_size + 1];
    uint16_t blocks[block_count()][block_size];
};

consteval tables build() {
    tables t{};
    uint16_t number = 0;
    uint8_t next_block = 1;
    for (const run &r : runs) {
        for (uint32_t cp = r.first; cp <= r.last; ++cp) {
            uint32_t hi = cp >> block_bits;
            if (t.index[hi] == 0)
                t.index[hi] = next_block++;
            t.blocks[t.index[hi]][cp & block_mask] = ++number;
        }
    }
    return t;
}

constexpr tables table = build();

constexpr uint16_t lookup(uint32_t code) {
    uint32_t hi = code >> block_bits;
    hi = hi < index_size ? hi : index_size;
    return table.blocks[table.index[hi]][code & block_mask];
}

// The built table against the runs, over every code point it covers and the
// first beyond: each mark gets the next number, everything else 0.
consteval bool table_matches_runs() {
    unsigned next_run = 0;
    uint16_t number = 0;
    for (uint32_t cp = 0; cp <= index_size * block_size; ++cp) {
        uint16_t expected = 0;
        if (next_run < run_count && cp >= runs[next_run].first) {
            expected = ++number;
            if (cp == runs[next_run].last)
                ++next_run;
        }
        if (lookup(cp) != expected)
            return false;
    }
    return next_run == run_count && number == 297;
}

static_assert(table_matches_runs());

// Numbers at some run starts, as published with the table.
static_assert(lookup(0x0305) == 1);
static_assert(lookup(0x0363) == 18);
static_assert(lookup(0x0483) == 31);
static_assert(lookup(0x0610) == 55);
static_assert(lookup(0x0730) == 86);
static_assert(lookup(0x0951) == 130);
static_assert(lookup(0x1DC0) == 165);
static_assert(lookup(0x1DD1) == 176);
static_assert(lookup(0x20D0) == 199);
static_assert(lookup(0x2DE0) == 214);
static_assert(lookup(0xA8E0) == 251);
static_assert(lookup(0xFE20) == 277);
static_assert(lookup(0x10A0F) == 284);
static_assert(lookup(0x1D185) == 286);
static_assert(lookup(0x1D242) == 295);
static_assert(lookup(0x1D244) == 297);

} // namespace

extern "C" uint16_t diacritic_to_num(uint32_t code) { return lookup(code); }
