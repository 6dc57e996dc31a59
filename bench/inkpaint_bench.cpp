// inkpaint's frame composition and copy into a framebuffer-sized buffer, beside a plain copy of
// the same 614400 bytes. bench/run.sh divides each figure by the plain copy's.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "imgbuf.h"

namespace {

std::vector<unsigned char>& framebuffer() {
    static std::vector<unsigned char> memory(kFrameSize);
    return memory;
}

void BM_PlainCopy(benchmark::State& state) {
    std::vector<unsigned char> source(kFrameSize, 0x5A);
    unsigned char* target = framebuffer().data();
    for (auto _ : state) {
        std::memcpy(target, source.data(), kFrameSize);
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameSize);
}

void BM_GrayAndCopy(benchmark::State& state) {
    mmapaddr = framebuffer().data();
    int level = 0;
    for (auto _ : state) {
        makegray(level += 16);
        write_img_to_fb();
        benchmark::DoNotOptimize(mmapaddr);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameSize);
}

// Arguments: rotation, driver mode code (1: 2 levels, 2: 16 levels, 3: 4 levels).
void BM_PatternAndCopy(benchmark::State& state) {
    mmapaddr = framebuffer().data();
    const int rotation = static_cast<int>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    for (auto _ : state) {
        makepattern(rotation, mode);
        write_img_to_fb();
        benchmark::DoNotOptimize(mmapaddr);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameSize);
}

}  // namespace

BENCHMARK(BM_PlainCopy);
BENCHMARK(BM_GrayAndCopy);
BENCHMARK(BM_PatternAndCopy)->Args({0, 2})->Args({1, 2})->Args({0, 3})->Args({1, 1});

BENCHMARK_MAIN();
