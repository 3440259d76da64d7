// SPDX-License-Identifier: MIT
#include "cellmarks.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Every code point, and values past the last one: the marks must come out
// numbered 1, 2, ... in code point order, and nothing else may be non-zero.
TEST(DiacriticToNum, SweepNumbersTheMarksInOrder)
{
    unsigned marks = 0;
    for (uint32_t code = 0; code <= 0x10FFFF; ++code) {
        uint16_t n = diacritic_to_num(code);
        if (n == 0)
            continue;
        ++marks;
        ASSERT_EQ(n, marks) << "at U+" << std::hex << std::uppercase << code;
    }
    EXPECT_EQ(marks, 297u);

    for (uint32_t code : {0x110000u, 0x7FFFFFFFu, 0xFFFFFFFFu})
        EXPECT_EQ(diacritic_to_num(code), 0) << std::hex << code;
}

// Published numbers at run starts, and the neighbours that must give 0.
TEST(DiacriticToNum, KnownNumbersAndNeighbours)
{
    struct {
        uint32_t code;
        uint16_t number;
    } const cases[] = {
        {0x0305, 1},    {0x0363, 18},   {0x0483, 31},   {0x0610, 55},
        {0x0730, 86},   {0x0951, 130},  {0x1DC0, 165},  {0x1DD1, 176},
        {0x20D0, 199},  {0x2DE0, 214},  {0xA8E0, 251},  {0xFE20, 277},
        {0x10A0F, 284}, {0x1D185, 286}, {0x1D242, 295}, {0x1D244, 297},
        {0x036F, 30},   {0x0953, 131},  {0x2DFF, 245},  {0xA66F, 246},
        {0x10A38, 285},
        {0x0306, 0},    {0x0370, 0},    {0x0952, 0},    {0x10A10, 0},
        {0x1D245, 0},   {0x0041, 0},    {0x0000, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(diacritic_to_num(c.code), c.number)
            << "U+" << std::hex << std::uppercase << c.code;
}

} // namespace
