/*
 * Runs one of two builds of the XZ decoder over an input and records what it did, so that the two
 * can be compared call by call and byte by byte. decode() picks the build's functions, fills the
 * CRC table, creates a decoder and drives it either in one call or in chunks. Both drivers place
 * their buffers at the end of heap blocks and log the result and positions of each call.
 * first_difference() then reduces two such records to one line of text. The CRC functions here are
 * shared by both builds.
 */
#include "tests/host/xz_equality/decoders.h"

#include <algorithm>
#include <memory>

extern "C" {
#include "xz.h"

// The two builds' entry points, renamed by xz_config.h.
xz_dec *pristine_xz_dec_init(xz_mode mode, uint32_t dict_max);
xz_ret pristine_xz_dec_run(xz_dec *s, xz_buf *b);
void pristine_xz_dec_end(xz_dec *s);
xz_dec *patched_xz_dec_init(xz_mode mode, uint32_t dict_max);
xz_ret patched_xz_dec_run(xz_dec *s, xz_buf *b);
void patched_xz_dec_end(xz_dec *s);
}

namespace {

// Zero until xz_crc32_init() fills it, so that must run before any checksum is taken.
uint32_t crc32_table[256];

struct Api {
    xz_dec *(*init)(xz_mode, uint32_t);
    xz_ret (*run)(xz_dec *, xz_buf *);
    void (*end)(xz_dec *);
};

// The three functions stay together because a decoder must be run and ended by the build that
// created it.
Api api_of(xz_equality::Build build) {
    if (build == xz_equality::Build::pristine)
        return {pristine_xz_dec_init, pristine_xz_dec_run, pristine_xz_dec_end};
    return {patched_xz_dec_init, patched_xz_dec_run, patched_xz_dec_end};
}

xz_mode xz_mode_of(xz_equality::Mode mode) {
    switch (mode) {
        case xz_equality::Mode::single: return XZ_SINGLE;
        case xz_equality::Mode::preallocated: return XZ_PREALLOC;
        case xz_equality::Mode::dynamic: return XZ_DYNALLOC;
    }
    return XZ_SINGLE;
}

// Chunk sizes: fixed, or drawn by a xorshift generator.
class Chunks {
   public:
    // A largest size of 0 is raised to 1, which keeps the modulus in next() from being zero.
    Chunks(uint32_t largest, uint32_t seed) : largest_(std::max<uint32_t>(largest, 1)), state_(seed) {}
    size_t largest() const { return largest_; }
    size_t next() {
        // A seed of 0 selects the fixed size. A xorshift state that is not zero never becomes
        // zero, so a drawn sequence does not turn into a fixed one.
        if (state_ == 0) return largest_;
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        // Yields 1 to largest_, never 0. Seed 1 makes the state 270369; with a largest size of 16
        // that gives 1 + 1 = 2.
        return 1 + state_ % largest_;
    }

   private:
    uint32_t largest_;
    uint32_t state_;
};

// A heap block whose last bytes serve as a buffer: a read or write past the
// buffer's end then leaves the block, for the sanitizer to catch.
class Block {
   public:
    explicit Block(size_t capacity) : capacity_(capacity), bytes_(new uint8_t[capacity == 0 ? 1 : capacity]) {}
    // The size must not exceed the capacity. With a capacity of 16, a size of 5 starts at byte 11
    // and ends with the block.
    uint8_t *tail(size_t size) { return bytes_.get() + capacity_ - size; }

   private:
    size_t capacity_;
    std::unique_ptr<uint8_t[]> bytes_;
};

// Fresh heap memory has no defined content; a fixed filler makes untouched bytes equal for both
// builds.
constexpr uint8_t unwritten = 0xa5;

xz_equality::Outcome single_call(const Api &api, xz_dec *decoder, const std::vector<uint8_t> &input,
                                 size_t output_size) {
    xz_equality::Outcome outcome;
    Block in_block(input.size());
    Block out_block(output_size);
    uint8_t *in = in_block.tail(input.size());
    uint8_t *out = out_block.tail(output_size);
    std::copy(input.begin(), input.end(), in);
    std::fill(out, out + output_size, unwritten);
    xz_buf b{in, 0, input.size(), out, 0, output_size};
    const xz_ret result = api.run(decoder, &b);
    outcome.calls.push_back({result, b.in_pos, b.out_pos});
    // Keeps the whole buffer, not just the part up to out_pos, so stray writes behind the reported
    // position are compared too.
    outcome.output.assign(out, out + output_size);
    return outcome;
}

xz_equality::Outcome multi_call(const Api &api, xz_dec *decoder, const std::vector<uint8_t> &input,
                                const xz_equality::Plan &plan) {
    xz_equality::Outcome outcome;
    Chunks chunks(plan.largest_chunk, plan.chunk_seed);
    Block in_block(chunks.largest());
    Block out_block(chunks.largest());
    size_t in_done = 0;
    // The decoder itself ends a run that makes no progress (XZ_BUF_ERROR on
    // the second such call); the bound only stops a fault.
    const size_t most_calls = 4 * (input.size() + plan.output_size) + 16;
    // The output may pass output_size by part of a chunk before the loop stops, so a decoder that
    // produces too much is noticed.
    while (outcome.calls.size() < most_calls && outcome.output.size() <= plan.output_size) {
        // Each call sees the next input chunk anew, at the end of its block,
        // and writes into a fresh output chunk.
        const size_t in_size = std::min(chunks.next(), input.size() - in_done);
        // Once the input is used up in_size is 0, but output room is still offered, so the decoder
        // can hand over what it holds.
        const size_t out_size = chunks.next();
        uint8_t *in = in_block.tail(in_size);
        uint8_t *out = out_block.tail(out_size);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(in_done), in_size, in);
        std::fill(out, out + out_size, unwritten);
        xz_buf b{in, 0, in_size, out, 0, out_size};
        const xz_ret result = api.run(decoder, &b);
        // Advances by what was consumed, not by what was offered; the remaining bytes are
        // presented again in the next call.
        in_done += b.in_pos;
        outcome.output.insert(outcome.output.end(), out, out + b.out_pos);
        // Positions are logged as running totals, since those in the buffer restart at 0 with each
        // call.
        outcome.calls.push_back({result, in_done, outcome.output.size()});
        if (result != XZ_OK) break;
    }
    return outcome;
}

}  // namespace

extern "C" void xz_crc32_init(void) {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        // One step per bit of the index, lowest bit first, as the reflected CRC-32 polynomial
        // needs.
        for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1) != 0 ? 0xEDB88320u : 0);
        crc32_table[i] = r;
    }
}

// The inversions on entry and exit cancel between calls, so a result can be passed back in to
// continue over the next piece; a new checksum starts from 0.
extern "C" uint32_t xz_crc32(const uint8_t *buf, size_t size, uint32_t crc) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = crc32_table[(crc ^ buf[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

namespace xz_equality {

Outcome decode(Build build, const std::vector<uint8_t> &input, const Plan &plan) {
    const Api api = api_of(build);
    xz_crc32_init();
    xz_dec *decoder = api.init(xz_mode_of(plan.mode), plan.dict_max);
    // A failed creation is recorded as a single call with no output, so two builds that both
    // refuse compare as equal.
    if (decoder == nullptr) return Outcome{{{XZ_MEM_ERROR, 0, 0}}, {}};
    Outcome outcome = plan.mode == Mode::single ? single_call(api, decoder, input, plan.output_size)
                                               : multi_call(api, decoder, input, plan);
    api.end(decoder);
    return outcome;
}

// Checks the shared calls first, then their number, then the output, so the earliest divergence is
// the one reported. The text "none" means equal.
std::string first_difference(const Outcome &a, const Outcome &b) {
    for (size_t i = 0; i < std::min(a.calls.size(), b.calls.size()); ++i) {
        const Call &x = a.calls[i];
        const Call &y = b.calls[i];
        if (x == y) continue;
        return "call " + std::to_string(i) + ": result " + std::to_string(x.result) + " / " +
               std::to_string(y.result) + ", in_pos " + std::to_string(x.in_pos) + " / " +
               std::to_string(y.in_pos) + ", out_pos " + std::to_string(x.out_pos) + " / " +
               std::to_string(y.out_pos);
    }
    if (a.calls.size() != b.calls.size())
        return std::to_string(a.calls.size()) + " / " + std::to_string(b.calls.size()) + " calls";
    // The form with both ends copes with unequal lengths: if 10 bytes are a prefix of 12, the
    // report is "output byte 10 of 10 / 12".
    const auto [x, y] = std::mismatch(a.output.begin(), a.output.end(), b.output.begin(), b.output.end());
    if (x != a.output.end() || y != b.output.end())
        return "output byte " + std::to_string(x - a.output.begin()) + " of " + std::to_string(a.output.size()) +
               " / " + std::to_string(b.output.size());
    return "none";
}

}  // namespace xz_equality
