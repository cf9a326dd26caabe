#include "boot/decompressor.h"

#include "boot/fatal.h"
#include "boot/pointer_table.h"
#include "image/layout.h"

extern "C" {
#include "xz.h"
}

namespace {

// What each result of xz_dec_run means to the user; null means success.
const char *message_for(xz_ret result) {
    switch (result) {
        case XZ_STREAM_END: return nullptr;
        case XZ_MEM_ERROR: return "XZ decompressor ran out of memory";
        case XZ_FORMAT_ERROR: return "Input is not in the XZ format (wrong magic bytes)";
        case XZ_OPTIONS_ERROR:
            return "Input was encoded with settings that are not supported by this XZ decoder";
        case XZ_DATA_ERROR:
        case XZ_BUF_ERROR: return "XZ-compressed data is corrupt";
        default: return "Bug in the XZ decompressor";
    }
}

// payload_length: the word behind the stream.
size_t payload_length() { return image::read_length_word(pointer_table.payload_end - 4); }

}  // namespace

extern "C" int32_t unpack_xz_payload(const uint8_t *input, size_t input_size, uint8_t *output,
                                     size_t output_size, xz_error_callback on_error) {
    xz_crc32_init();
    xz_dec *decoder = xz_dec_init(XZ_SINGLE, 0);
    if (decoder == nullptr) {
        on_error(message_for(XZ_MEM_ERROR));
        return -1;
    }
    xz_buf buffer{};
    buffer.in = input;
    buffer.in_size = input_size;
    buffer.out = output;
    // Bounded: a stream that yields more than the length word says is damaged,
    // and the bytes past the kernel's end may be the running image.
    buffer.out_size = output_size;
    const xz_ret result = xz_dec_run(decoder, &buffer);
    // Free before reporting, so the heap is empty whatever the callback does.
    xz_dec_end(decoder);
    const char *message = message_for(result);
    if (message == nullptr) return 0;
    on_error(message);
    return -1;
}

extern "C" int32_t unpack_kernel(uintptr_t output, uintptr_t heap_start, uintptr_t heap_end,
                                 uint32_t machine_number) {
    *pointer_table.kernel_output = output;
    *pointer_table.heap_start = heap_start;
    *pointer_table.heap_end = heap_end;
    *pointer_table.machine_number = machine_number;
    put_text("Uncompressing Tovix...");
    const uint8_t *start = pointer_table.payload_start;
    const size_t size = static_cast<size_t>(pointer_table.payload_end - start);
    if (unpack_xz_payload(start, size, reinterpret_cast<uint8_t *>(output), payload_length(),
                          pointer_table.halt_with_message) != 0) {
        halt_with_message("decompressor returned an error");
    }
    put_text(" done, booting the kernel.\n");
    return 0;
}
