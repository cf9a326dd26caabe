// Differential fuzzing of the image's patched XZ Embedded against Debian's
// sources as they are: any input, decoded by both in single-call mode and in
// a multi-call mode, must give the same results, positions and output.
//
// Input: six bytes of plan, then the stream. Plan byte 0 picks the mode
// (single-call; multi-call with a preallocated 4 KiB dictionary, which
// wraps; multi-call with the dictionary allocated as the stream asks, up to
// 1 MiB), byte 1 the largest chunk (1 byte to 4 KiB), bytes 2-3 the seed of
// the chunk sizes (0: every chunk the largest), bytes 4-5 the output size
// less one (up to 16 KiB).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/host/xz_equality/decoders.h"

namespace {

constexpr size_t plan_size = 6;
// Four times the wrapping dictionary, and small enough that a run with
// 1-byte chunks stays quick.
constexpr size_t largest_output = 16 * 1024;

xz_equality::Plan plan_of(const uint8_t *p) {
    xz_equality::Plan plan;
    plan.mode = static_cast<xz_equality::Mode>(p[0] % 3);
    plan.dict_max = plan.mode == xz_equality::Mode::preallocated ? 4096 : 1u << 20;
    plan.largest_chunk = 1u << (p[1] % 13);
    plan.chunk_seed = static_cast<uint32_t>(p[2] | p[3] << 8);
    plan.output_size = static_cast<size_t>(p[4] | p[5] << 8) % largest_output + 1;
    return plan;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < plan_size) return 0;
    const xz_equality::Plan plan = plan_of(data);
    const std::vector<uint8_t> stream(data + plan_size, data + size);
    const xz_equality::Outcome pristine = xz_equality::decode(xz_equality::Build::pristine, stream, plan);
    const xz_equality::Outcome patched = xz_equality::decode(xz_equality::Build::patched, stream, plan);
    if (!(pristine == patched))
        std::fprintf(stderr, "the builds differ: %s\n", xz_equality::first_difference(pristine, patched).c_str());
    FUZZ_CHECK(pristine == patched);
    return 0;
}
