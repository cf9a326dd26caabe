// The image's patched XZ Embedded decodes exactly as Debian's sources do:
// streams made by xz-utils, intact and damaged (bits flipped, cut short), in
// single-call mode and in both multi-call modes with chunks of 1 byte up to
// 4 KiB, give the same results, positions and output.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/host/xz_equality/decoders.h"

extern "C" {
#include "xz.h"
}

namespace {

using xz_equality::Build;
using xz_equality::decode;
using xz_equality::Mode;
using xz_equality::Outcome;
using xz_equality::Plan;

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.good()) << path;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string stream_path(const std::string &name) { return std::string(TOVIX_XZ_EQUALITY_STREAMS) + "/" + name + ".xz"; }

std::string plain_path(const std::string &name) {
    return std::string(TOVIX_XZ_EQUALITY_STREAMS) + "/" + name.substr(name.find('-') + 1) + ".bin";
}

// Both builds, one run; returns the pristine build's outcome.
Outcome expect_same(const std::vector<uint8_t> &input, const Plan &plan, const std::string &what) {
    const Outcome pristine = decode(Build::pristine, input, plan);
    const Outcome patched = decode(Build::patched, input, plan);
    EXPECT_TRUE(pristine == patched) << what << ": " << xz_equality::first_difference(pristine, patched);
    return pristine;
}

std::string describe(const Plan &plan) {
    const char *mode = plan.mode == Mode::single ? "single-call" : plan.mode == Mode::preallocated ? "preallocated"
                                                                                                  : "dynamic";
    return std::string(mode) + ", dict_max " + std::to_string(plan.dict_max) + ", output " +
           std::to_string(plan.output_size) + ", chunks up to " + std::to_string(plan.largest_chunk) + " seed " +
           std::to_string(plan.chunk_seed);
}

// Multi-call runs: a 4 KiB dictionary that the small-dictionary streams wrap
// (the others exceed it and stop at their block header), one that fits every
// stream, and chunks that are fixed at 1 byte or 4 KiB or vary.
std::vector<Plan> multi_call_runs(size_t output_cap) {
    std::vector<Plan> runs;
    for (const Mode mode : {Mode::preallocated, Mode::dynamic}) {
        const uint32_t dict_max = mode == Mode::preallocated ? 4096 : 64u << 20;
        for (const auto &[largest, seed] : {std::pair<uint32_t, uint32_t>{1, 0}, {4096, 0}, {4096, 1}, {16, 2}})
            runs.push_back({mode, dict_max, output_cap, largest, seed});
    }
    return runs;
}

class Streams : public testing::TestWithParam<const char *> {};

TEST_P(Streams, IntactStreamsDecodeAlike) {
    const std::string name = GetParam();
    const std::vector<uint8_t> stream = read_file(stream_path(name));
    const std::vector<uint8_t> plain = read_file(plain_path(name));
    ASSERT_FALSE(stream.empty());

    // Single-call: an exact output buffer, one byte short, and one larger.
    for (const size_t size : {plain.size(), plain.size() - 1, plain.size() + 4096}) {
        const Plan plan{Mode::single, 0, size};
        const Outcome outcome = expect_same(stream, plan, describe(plan));
        if (size >= plain.size()) {
            ASSERT_EQ(outcome.calls.back().result, XZ_STREAM_END) << describe(plan);
            EXPECT_TRUE(std::equal(plain.begin(), plain.end(), outcome.output.begin())) << describe(plan);
        }
    }
    for (const Plan &plan : multi_call_runs(plain.size() + 4096)) {
        const Outcome outcome = expect_same(stream, plan, describe(plan));
        if (plan.mode == Mode::dynamic) {
            EXPECT_EQ(outcome.calls.back().result, XZ_STREAM_END) << describe(plan);
            EXPECT_TRUE(outcome.output == plain) << describe(plan);
        }
    }
}

TEST_P(Streams, DamagedStreamsDecodeAlike) {
    const std::string name = GetParam();
    const std::vector<uint8_t> stream = read_file(stream_path(name));
    const size_t plain_size = read_file(plain_path(name)).size();
    ASSERT_GT(stream.size(), 64u);

    std::vector<std::pair<std::string, std::vector<uint8_t>>> damaged;
    // One bit flipped: in the stream and block headers, then spread over the
    // compressed data, the index and the footer.
    std::vector<size_t> flips = {0, 7, 12, 13, 15, 17, 20, 23, 24, 25, 26, 27, 28, 30};
    for (size_t k = 1; k < 40; ++k) flips.push_back(k * (stream.size() - 1) / 40);
    for (size_t back = 1; back <= 40; back += 3) flips.push_back(stream.size() - back);
    for (size_t i = 0; i < flips.size(); ++i) {
        std::vector<uint8_t> copy = stream;
        copy[flips[i]] ^= static_cast<uint8_t>(1u << (i % 8));
        damaged.emplace_back("bit " + std::to_string(i % 8) + " of byte " + std::to_string(flips[i]), copy);
    }
    // Cut short.
    for (const size_t length : {size_t{1}, size_t{12}, size_t{13}, size_t{30}, stream.size() / 3, stream.size() / 2,
                                stream.size() - 13, stream.size() - 1}) {
        damaged.emplace_back("first " + std::to_string(length) + " bytes",
                             std::vector<uint8_t>(stream.begin(), stream.begin() + length));
    }

    const std::vector<Plan> runs = {{Mode::single, 0, plain_size},
                                   {Mode::preallocated, 4096, plain_size + 4096, 4096, 3},
                                   {Mode::dynamic, 64u << 20, plain_size + 4096, 64, 4}};
    for (const auto &[what, input] : damaged)
        for (const Plan &plan : runs) expect_same(input, plan, name + ", " + what + ", " + describe(plan));
}

INSTANTIATE_TEST_SUITE_P(XzEquality, Streams,
                         testing::Values("image-mixed", "image-code", "wrapping-mixed", "wrapping-code",
                                         "literal_bits-mixed", "literal_bits-code", "position_bits-mixed",
                                         "position_bits-code", "blocks-mixed", "blocks-code", "fast-mixed",
                                         "fast-code"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             for (char &c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
