// Throughput of the codec against OpenSSL's EVP_EncodeBlock and
// EVP_DecodeBlock on the same inputs, and the ratio ours / OpenSSL for each
// size and direction (above 1 means ours is faster).
#include "base64.h"
#include "base64_limits.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::uint8_t> random_bytes(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    std::mt19937 generator(42);
    std::uniform_int_distribution<int> value(0, std::numeric_limits<std::uint8_t>::max());
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(value(generator));
    }
    return bytes;
}

// Base64 text of exactly `size` symbols with no whitespace or padding: valid
// for both decoders, and EVP_DecodeBlock has nothing to trim.
std::vector<std::uint8_t> random_text(std::size_t size)
{
    const std::vector<std::uint8_t> bytes = random_bytes(decoded_length(size));
    std::vector<std::uint8_t> text(size);
    base64_encode(bytes.data(), static_cast<std::uint32_t>(bytes.size()), text.data());
    return text;
}

// One call of a codec over `size` input bytes; returns the count it reports.
using codec_call = long (*)(const std::uint8_t* input, std::size_t size, std::uint8_t* output);

long encode_ours(const std::uint8_t* input, std::size_t size, std::uint8_t* output)
{
    return base64_encode(input, static_cast<std::uint32_t>(size), output);
}

long encode_openssl(const std::uint8_t* input, std::size_t size, std::uint8_t* output)
{
    return EVP_EncodeBlock(output, input, static_cast<int>(size));
}

long decode_ours(const std::uint8_t* input, std::size_t size, std::uint8_t* output)
{
    return base64_decode(input, static_cast<std::uint32_t>(size), output);
}

long decode_openssl(const std::uint8_t* input, std::size_t size, std::uint8_t* output)
{
    return EVP_DecodeBlock(output, input, static_cast<int>(size));
}

// Runs `call` over `input` into an area of `output_size` bytes; the count it
// must report shows that it did the whole work.
void measure(benchmark::State& state, codec_call call, const std::vector<std::uint8_t>& input,
             std::size_t output_size, long expected)
{
    std::vector<std::uint8_t> output(output_size);
    for (auto _ : state) {
        const long count = call(input.data(), input.size(), output.data());
        benchmark::DoNotOptimize(count);
        benchmark::ClobberMemory();
    }
    if (call(input.data(), input.size(), output.data()) != expected) {
        state.SkipWithError("the codec did not do the whole work");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.size()));
}

// Encoding reads `size` bytes and writes their text (EVP_EncodeBlock adds a NUL).
void encode(benchmark::State& state, codec_call call)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::size_t symbols = encoded_length(size);
    measure(state, call, random_bytes(size), symbols + 1, static_cast<long>(symbols));
}

// Decoding reads `size` symbols and writes their bytes.
void decode(benchmark::State& state, codec_call call)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::size_t bytes = decoded_length(size);
    measure(state, call, random_text(size), bytes, static_cast<long>(bytes));
}

// Input sizes per direction. The first is what the tools really see: the
// longest token each accepts.
struct direction {
    const char* name;
    void (*run)(benchmark::State&, codec_call);
    codec_call ours;
    codec_call openssl;
    std::vector<std::int64_t> sizes;
};
const direction directions[] = {
    {"encode",
     encode,
     encode_ours,
     encode_openssl,
     {std::int64_t{encrypt_longest_token}, 1 << 10, 1 << 16, 1 << 20}},
    {"decode",
     decode,
     decode_ours,
     decode_openssl,
     {std::int64_t{decrypt_longest_token}, 1 << 10, 1 << 16, 1 << 20}},
};

void register_all()
{
    for (const direction& d : directions) {
        for (const auto& [side, call] :
             {std::pair{"/ours", d.ours}, std::pair{"/openssl", d.openssl}}) {
            const std::string name = std::string(d.name) + side;
            auto* registered = benchmark::RegisterBenchmark(name.c_str(), d.run, call);
            for (const std::int64_t size : d.sizes) {
                registered->Arg(size);
            }
        }
    }
}

// The console shows each benchmark's aggregates; the ratios compare the best
// repetition of each side (the least disturbed by this shared machine's
// neighbours) and, beside them, the medians.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    // Plain text: the report usually ends up in a log or a README.
    ratio_reporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& reports) override
    {
        std::vector<Run> shown;
        for (const Run& run : reports) {
            const auto rate = run.counters.find("bytes_per_second");
            if (run.error_occurred || rate == run.counters.end()) {
                shown.push_back(run);
                continue;
            }
            rates& kept = rates_[{run.run_name.function_name, run.run_name.args}];
            if (run.run_type == Run::RT_Iteration) {
                kept.best = std::max(kept.best, rate->second.value);
                kept.single = rate->second.value;
            } else if (run.aggregate_name == "median") {
                kept.median = rate->second.value;
            }
            if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) {
                shown.push_back(run);
            }
        }
        if (!shown.empty()) {
            ConsoleReporter::ReportRuns(shown);
        }
    }

    void print_ratios() const
    {
        std::printf("\nthroughput ratio ours / OpenSSL (goal: at least 1.00), best and median"
                    " of the repetitions\n");
        std::printf("%-10s %8s %12s %14s %8s %12s %14s %8s\n", "direction", "size", "best MiB/s",
                    "OpenSSL best", "ratio", "median MiB/s", "OpenSSL median", "ratio");
        const double mib = 1024.0 * 1024.0;
        for (const direction& d : directions) {
            for (const std::int64_t size : d.sizes) {
                const std::string args = std::to_string(size);
                const auto ours = rates_.find({std::string(d.name) + "/ours", args});
                const auto reference = rates_.find({std::string(d.name) + "/openssl", args});
                if (ours == rates_.end() || reference == rates_.end()) {
                    continue;
                }
                const double our_median =
                    ours->second.median > 0 ? ours->second.median : ours->second.single;
                const double their_median = reference->second.median > 0 ? reference->second.median
                                                                         : reference->second.single;
                std::printf("%-10s %8s %12.1f %14.1f %8.2f %12.1f %14.1f %8.2f\n", d.name,
                            args.c_str(), ours->second.best / mib, reference->second.best / mib,
                            ours->second.best / reference->second.best, our_median / mib,
                            their_median / mib, our_median / their_median);
            }
        }
    }

private:
    struct rates {
        double best = 0;    // fastest repetition, bytes per second
        double median = 0;  // 0 without repetitions
        double single = 0;  // the last repetition
    };
    std::map<std::pair<std::string, std::string>, rates> rates_;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    register_all();
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.print_ratios();
    return 0;
}
