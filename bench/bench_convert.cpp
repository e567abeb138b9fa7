// SPDX-License-Identifier: MIT
// The conversion in process, on images already in memory, in bytes of input
// per second for each size and track count, with the default options and with
// -ro (running status, Note Off as Note On); and the variable-length quantity
// codec alone. Each iteration maps its images afresh, as a run of the tool
// does; with --warm_heap they come from memory that earlier iterations have
// already touched, which leaves out the cost of first touch.
#include "bench/smf_generator.hpp"
#include "convert/convert.hpp"
#include "convert/state.hpp"
#include "midifile/events.hpp"

#include <benchmark/benchmark.h>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <vector>

namespace
{

constexpr uint32_t MIB = 1024 * 1024;
constexpr uint32_t VARLEN_COUNT = 1 << 20;

// The input of the benchmarks now running; one file at a time is kept.
const std::vector<uint8_t>& input_file(uint32_t size_mib, int track_count)
{
    static std::vector<uint8_t> file;
    static uint32_t file_mib = 0;
    static int file_tracks = 0;
    if (size_mib != file_mib || track_count != file_tracks) {
        file = make_large_file(size_mib * MIB, track_count, LARGE_FILE_SEED);
        file_mib = size_mib;
        file_tracks = track_count;
    }
    return file;
}

void set_options(Conversion& conversion, bool running_status_and_note_off_as_on, int threads)
{
    conversion.request.every_status = running_status_and_note_off_as_on ? 0 : 1;
    conversion.request.note_off_as_on = running_status_and_note_off_as_on ? 1 : 0;
    conversion.request.merge_threads = static_cast<uint16_t>(threads);
}

// Arguments: size in MiB, track count, 1 for -ro, and the merge's threads.
void convert(benchmark::State& state)
{
    const bool ro = state.range(2) != 0;
    const auto threads = static_cast<int>(state.range(3));
    const std::vector<uint8_t>& file =
        input_file(static_cast<uint32_t>(state.range(0)), static_cast<int>(state.range(1)));
    const auto size = static_cast<uint32_t>(file.size());
    uint32_t output_length = 0;
    while (state.KeepRunning()) {
        Conversion conversion;
        set_options(conversion, ro, threads);
        if (convert_image(conversion, file.data(), size) != 0) {
            state.SkipWithError("the conversion failed");
            break;
        }
        output_length = conversion.output.output_length;
        benchmark::DoNotOptimize(conversion.output.output_image.get());
        state.PauseTiming();
        release_images(conversion);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    state.counters["input_rate"] = benchmark::Counter(
        size, benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
    state.counters["output_per_input"] = static_cast<double>(output_length) / size;
}
// Both option sets of one input run one after the other, so that each input
// is generated once; on one thread and, merged in windows, on 8.
void add_convert_arguments(benchmark::internal::Benchmark* benchmark)
{
    for (const int size_mib : {1, 16, 64}) {
        for (const int track_count : {2, 16, 63}) {
            for (const int threads : {1, 8}) {
                benchmark->Args({size_mib, track_count, 0, threads});
                benchmark->Args({size_mib, track_count, 1, threads});
            }
        }
    }
}
BENCHMARK(convert)
    ->Apply(add_convert_arguments)
    ->ArgNames({"MiB", "tracks", "ro", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Quantities as a merge meets them: delta-times, many of them 0 and most of
// one byte, and lengths; width 0 mixes them, 1 to 4 gives them all that width.
std::vector<uint32_t> varlen_values(int width)
{
    static const uint32_t WIDTH_FIRST[] = {0, 0, 0x80, 0x4000, 0x200000};
    static const uint32_t WIDTH_LAST[] = {0, 0x7F, 0x3FFF, 0x1FFFFF, MAX_VARLEN};
    std::vector<uint32_t> values(VARLEN_COUNT);
    uint32_t seed = 12345;
    for (uint32_t& value : values) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t draw = (seed >> 8) % 100;
        int value_width = width;
        if (width == 0) {
            value_width = draw < 85 ? 1 : draw < 98 ? 2 : 3;
        }
        const uint32_t first = WIDTH_FIRST[value_width];
        value = first + (seed >> 4) % (WIDTH_LAST[value_width] - first + 1);
        if (width == 0 && draw < 35) {
            value = 0;
        }
    }
    return values;
}

std::vector<uint8_t> encode_values(const std::vector<uint32_t>& values)
{
    std::vector<uint8_t> bytes(values.size() * 4);
    uint8_t* pos = bytes.data();
    for (const uint32_t value : values) {
        pos = write_varlen_at(pos, value);
    }
    bytes.resize(static_cast<size_t>(pos - bytes.data()));
    return bytes;
}

// read_varlen_at over a megaquantity; argument: the width, 0 for the mix.
void decode_varlen(benchmark::State& state)
{
    const std::vector<uint8_t> bytes =
        encode_values(varlen_values(static_cast<int>(state.range(0))));
    const uint8_t* end = bytes.data() + bytes.size();
    while (state.KeepRunning()) {
        uint32_t sum = 0;
        for (const uint8_t* pos = bytes.data(); pos != nullptr && pos != end;) {
            uint32_t value = 0;
            pos = read_varlen_at(pos, end, &value);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * VARLEN_COUNT);
}
BENCHMARK(decode_varlen)->DenseRange(0, 4)->ArgName("width");

// write_varlen_at over a megaquantity; argument: the width, 0 for the mix.
void encode_varlen(benchmark::State& state)
{
    const std::vector<uint32_t> values = varlen_values(static_cast<int>(state.range(0)));
    std::vector<uint8_t> bytes(values.size() * 4);
    size_t written = 0;
    while (state.KeepRunning()) {
        uint8_t* pos = bytes.data();
        for (const uint32_t value : values) {
            pos = write_varlen_at(pos, value);
        }
        written = static_cast<size_t>(pos - bytes.data());
        benchmark::DoNotOptimize(bytes.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(written));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * VARLEN_COUNT);
}
BENCHMARK(encode_varlen)->DenseRange(0, 4)->ArgName("width");

// Every image is mapped afresh and first touched, as in a run of the tool. A
// fixed threshold (glibc's own starting value) keeps malloc from raising it
// after the first free and handing later images out of memory already touched.
void map_every_image_afresh()
{
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

// Freed images stay in the heap and are handed out again, already touched.
void keep_freed_memory()
{
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

// Takes --warm_heap out of the arguments; true when it was there.
bool take_warm_heap_flag(int* argc, char** argv)
{
    bool found = false;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], "--warm_heap") == 0) {
            found = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    return found;
}

int run_benchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (take_warm_heap_flag(&argc, argv)) {
        keep_freed_memory();
    } else {
        map_every_image_afresh();
    }
    // The merge prints a progress line per KiB of output to stdout, which goes
    // to /dev/null; the report keeps the console through a stream of its own.
    std::ofstream console("/dev/stdout", std::ios::app);
    std::streambuf* const standard_output = std::cout.rdbuf();
    if (console) {
        std::cout.rdbuf(console.rdbuf());
    }
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        return 1;
    }
    const int status = run_benchmarks(argc, argv);
    std::cout.flush();
    std::cout.rdbuf(standard_output); // console goes away before std::cout does
    return status;
}
