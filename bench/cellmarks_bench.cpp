// SPDX-License-Identifier: MIT
// diacritic_to_num against two plain baselines, side by side on the same
// inputs: a switch with one case range per run, and a binary search over the
// runs. Each method is measured twice: inlined into the loop (the lookup is
// built into this program with link-time optimisation, so it inlines just as
// the baselines do), and called out of line, as a C program linking the
// library calls it. Every result goes through DoNotOptimize, and the inputs
// come from fixed seeds at run time, so nothing folds away.

#include "cellmarks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// The baselines' own copy of the mark runs, independent of the library; the
// start-up check below proves that all three methods agree.
#define MARK_RUNS(X) \
    X(0x0305, 0x0305) X(0x030D, 0x030E) X(0x0310, 0x0310) X(0x0312, 0x0312) \
    X(0x033D, 0x033F) X(0x0346, 0x0346) X(0x034A, 0x034C) X(0x0350, 0x0352) \
    X(0x0357, 0x0357) X(0x035B, 0x035B) X(0x0363, 0x036F) X(0x0483, 0x0487) \
    X(0x0592, 0x0595) X(0x0597, 0x0599) X(0x059C, 0x05A1) X(0x05A8, 0x05A9) \
    X(0x05AB, 0x05AC) X(0x05AF, 0x05AF) X(0x05C4, 0x05C4) X(0x0610, 0x0617) \
    X(0x0657, 0x065B) X(0x065D, 0x065E) X(0x06D6, 0x06DC) X(0x06DF, 0x06E2) \
    X(0x06E4, 0x06E4) X(0x06E7, 0x06E8) X(0x06EB, 0x06EC) X(0x0730, 0x0730) \
    X(0x0732, 0x0733) X(0x0735, 0x0736) X(0x073A, 0x073A) X(0x073D, 0x073D) \
    X(0x073F, 0x0741) X(0x0743, 0x0743) X(0x0745, 0x0745) X(0x0747, 0x0747) \
    X(0x0749, 0x074A) X(0x07EB, 0x07F1) X(0x07F3, 0x07F3) X(0x0816, 0x0819) \
    X(0x081B, 0x0823) X(0x0825, 0x0827) X(0x0829, 0x082D) X(0x0951, 0x0951) \
    X(0x0953, 0x0954) X(0x0F82, 0x0F83) X(0x0F86, 0x0F87) X(0x135D, 0x135F) \
    X(0x17DD, 0x17DD) X(0x193A, 0x193A) X(0x1A17, 0x1A17) X(0x1A75, 0x1A7C) \
    X(0x1B6B, 0x1B6B) X(0x1B6D, 0x1B73) X(0x1CD0, 0x1CD2) X(0x1CDA, 0x1CDB) \
    X(0x1CE0, 0x1CE0) X(0x1DC0, 0x1DC1) X(0x1DC3, 0x1DC9) X(0x1DCB, 0x1DCC) \
    X(0x1DD1, 0x1DE6) X(0x1DFE, 0x1DFE) X(0x20D0, 0x20D1) X(0x20D4, 0x20D7) \
    X(0x20DB, 0x20DC) X(0x20E1, 0x20E1) X(0x20E7, 0x20E7) X(0x20E9, 0x20E9) \
    X(0x20F0, 0x20F0) X(0x2CEF, 0x2CF1) X(0x2DE0, 0x2DFF) X(0xA66F, 0xA66F) \
    X(0xA67C, 0xA67D) X(0xA6F0, 0xA6F1) X(0xA8E0, 0xA8F1) X(0xAAB0, 0xAAB0) \
    X(0xAAB2, 0xAAB3) X(0xAAB7, 0xAAB8) X(0xAABE, 0xAABF) X(0xAAC1, 0xAAC1) \
    X(0xFE20, 0xFE26) X(0x10A0F, 0x10A0F) X(0x10A38, 0x10A38) X(0x1D185, 0x1D189) \
    X(0x1D1AA, 0x1D1AD) X(0x1D242, 0x1D244) \

struct run {
    uint32_t first;
    uint32_t last;
};

constexpr run runs[] = {
#define AS_RUN(first, last) {first, last},
    MARK_RUNS(AS_RUN)
#undef AS_RUN
};

constexpr unsigned run_count = sizeof runs / sizeof runs[0];

// first - number for the run starting at first: the constant the switch
// subtracts inside that run.
consteval uint32_t offset_of(uint32_t first)
{
    uint32_t number = 1;
    for (const run &r : runs) {
        if (r.first == first)
            return first - number;
        number += r.last - r.first + 1;
    }
    throw "not a run start";
}

uint16_t by_switch(uint32_t code)
{
    switch (code) {
#define AS_CASE(first, last) \
    case first ... last: return static_cast<uint16_t>(code - offset_of(first));
        MARK_RUNS(AS_CASE)
#undef AS_CASE
    default:
        return 0;
    }
}

struct search_tables {
    uint32_t first[run_count];
    uint32_t last[run_count];
    uint16_t start[run_count]; // number of each run's first mark
};

consteval search_tables make_search_tables()
{
    search_tables t{};
    uint16_t number = 1;
    for (unsigned i = 0; i < run_count; ++i) {
        t.first[i] = runs[i].first;
        t.last[i] = runs[i].last;
        t.start[i] = number;
        number += static_cast<uint16_t>(runs[i].last - runs[i].first + 1);
    }
    return t;
}

constexpr search_tables search = make_search_tables();

uint16_t by_binary_search(uint32_t code)
{
    const uint32_t *after = std::upper_bound(search.first, search.first + run_count, code);
    if (after == search.first)
        return 0;
    unsigned i = static_cast<unsigned>(after - search.first) - 1;
    if (code > search.last[i])
        return 0;
    return static_cast<uint16_t>(search.start[i] + (code - search.first[i]));
}

using lookup_fn = uint16_t (*)(uint32_t);

template <lookup_fn fn>
[[gnu::noinline]] uint16_t called(uint32_t code)
{
    return fn(code);
}

template <lookup_fn fn>
void run_lookups(benchmark::State &state, const std::vector<uint32_t> *codes)
{
    for (auto _ : state)
        for (uint32_t code : *codes)
            benchmark::DoNotOptimize(fn(code));
    state.counters["per_call"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(codes->size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

using bench_fn = void (*)(benchmark::State &, const std::vector<uint32_t> *);

struct method {
    const char *name;
    lookup_fn fn;
    bench_fn inlined;
    bench_fn out_of_line;
};

template <lookup_fn fn>
constexpr method make_method(const char *name)
{
    return {name, fn, run_lookups<fn>, run_lookups<called<fn>>};
}

const method methods[] = {
    make_method<diacritic_to_num>("table"),
    make_method<by_switch>("switch"),
    make_method<by_binary_search>("binary_search"),
};

// Small enough to stay in the first-level cache, so that the lookups and
// not the input stream are measured.
constexpr size_t input_size = 4096;

std::vector<uint32_t> random_below_20000()
{
    std::mt19937 rng(20240601);
    std::uniform_int_distribution<uint32_t> dist(0, 0x1FFFF);
    std::vector<uint32_t> v(input_size);
    for (uint32_t &x : v)
        x = dist(rng);
    return v;
}

std::vector<uint32_t> random_members()
{
    std::vector<uint32_t> marks;
    for (const run &r : runs)
        for (uint32_t cp = r.first; cp <= r.last; ++cp)
            marks.push_back(cp);
    std::mt19937 rng(20240602);
    std::uniform_int_distribution<size_t> dist(0, marks.size() - 1);
    std::vector<uint32_t> v(input_size);
    for (uint32_t &x : v)
        x = marks[dist(rng)];
    return v;
}

std::vector<uint32_t> ascii_text()
{
    static const char text[] =
        "The quick brown fox jumps over the lazy dog. Pack my box with five "
        "dozen liquor jugs! How vexingly quick daft zebras jump; 0123456789 "
        "(a+b)*c = d/e - f, \"quoted\" and [bracketed] text_with_underscores.\n";
    std::vector<uint32_t> v(input_size);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<unsigned char>(text[i % (sizeof text - 1)]);
    return v;
}

struct input {
    const char *name;
    std::vector<uint32_t> codes;
};

// A speed comparison between methods that disagree would mean nothing.
bool methods_agree(const std::vector<input> &inputs)
{
    auto check = [](uint32_t code) {
        uint16_t want = diacritic_to_num(code);
        for (const method &m : methods) {
            uint16_t got = m.fn(code);
            if (got != want) {
                std::fprintf(stderr, "%s gives %u for U+%04X, the library %u\n", m.name,
                             static_cast<unsigned>(got), static_cast<unsigned>(code),
                             static_cast<unsigned>(want));
                return false;
            }
        }
        return true;
    };
    for (uint32_t code = 0; code <= 0x110000; ++code)
        if (!check(code))
            return false;
    for (const input &in : inputs)
        for (uint32_t code : in.codes)
            if (!check(code))
                return false;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    static const std::vector<input> inputs = {
        {"random_below_20000", random_below_20000()},
        {"members", random_members()},
        {"ascii_text", ascii_text()},
    };
    if (!methods_agree(inputs))
        return 1;

    for (const input &in : inputs) {
        for (const method &m : methods) {
            std::string name = std::string(in.name) + "/inlined/" + m.name;
            benchmark::RegisterBenchmark(name.c_str(), m.inlined, &in.codes);
        }
        for (const method &m : methods) {
            std::string name = std::string(in.name) + "/called/" + m.name;
            benchmark::RegisterBenchmark(name.c_str(), m.out_of_line, &in.codes);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
