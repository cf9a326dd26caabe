// Runs the two XZ Embedded builds, Debian's sources as they are and the
// image's patched copy, on the same input in the same way, and records what
// each call returned and where it left the buffers: the equality tests and
// the differential fuzz target compare the two records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xz_equality {

enum class Build { pristine, patched };

// XZ_SINGLE, and the two multi-call modes XZ_PREALLOC and XZ_DYNALLOC.
enum class Mode { single, preallocated, dynamic };

struct Plan {
    Mode mode = Mode::single;
    // Multi-call: the dictionary limit given to xz_dec_init.
    uint32_t dict_max = 0;
    // Single-call: the size of the output buffer. Multi-call: the run stops
    // once the output has grown past it.
    size_t output_size = 0;
    // Multi-call: each call sees the next input chunk and a fresh output
    // chunk of 1 to largest_chunk bytes, drawn from chunk_seed, or of
    // exactly largest_chunk bytes when chunk_seed is 0.
    uint32_t largest_chunk = 1;
    uint32_t chunk_seed = 0;
};

// What one xz_dec_run call returned and the stream positions it reached:
// bytes of input consumed and of output written since the run began.
struct Call {
    int result;
    size_t in_pos;
    size_t out_pos;
    bool operator==(const Call &) const = default;
};

struct Outcome {
    std::vector<Call> calls;
    // Single-call: the whole output buffer, also where nothing was written.
    // Multi-call: everything the calls wrote.
    std::vector<uint8_t> output;
    bool operator==(const Outcome &) const = default;
};

Outcome decode(Build build, const std::vector<uint8_t> &input, const Plan &plan);

// Where two outcomes first part, for a failure message.
std::string first_difference(const Outcome &a, const Outcome &b);

}  // namespace xz_equality
