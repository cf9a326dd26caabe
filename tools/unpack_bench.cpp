// Decodes an .xz file with the image's own decompressor (XZ Embedded with the
// image's heap, CRC-32 table and string routines), built natively, so that
// tools/bench can time it against xz -dc on the same file.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "boot/decompressor.h"
#include "image/layout.h"
#include "tests/host/data_section_fixture.h"

namespace {

void report(const char *message) { std::fprintf(stderr, "unpack-bench: %s\n", message); }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: unpack-bench FILE.xz DECOMPRESSED_SIZE\n");
        return 2;
    }
    // Read in one piece and decode into memory that is not cleared first, as
    // xz -dc would: only the decode is to be compared.
    std::FILE *file = std::fopen(argv[1], "rb");
    if (file == nullptr) return 1;
    std::fseek(file, 0, SEEK_END);
    std::vector<uint8_t> input(static_cast<size_t>(std::ftell(file)));
    std::rewind(file);
    if (std::fread(input.data(), 1, input.size(), file) != input.size()) return 1;
    std::fclose(file);
    const size_t size = std::stoul(argv[2]);
    std::unique_ptr<uint8_t, decltype(&std::free)> output(static_cast<uint8_t *>(std::malloc(size)), std::free);
    std::vector<uint8_t> heap(image::heap_size);
    test::reset_data_section();
    test::globals.heap_start = reinterpret_cast<boot::address>(heap.data());
    test::globals.heap_end = test::globals.heap_start + heap.size();
    if (unpack_xz_payload(input.data(), input.size(), output.get(), size, report) != 0) return 1;
    // Touch the result so that the decode cannot be thought dead.
    unsigned sum = 0;
    for (size_t i = 0; i < size; i += 4096) sum += output.get()[i];
    return sum == 0xffffffffu ? 3 : 0;
}
