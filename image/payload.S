/* The payload: one XZ stream, then its decompressed length as four
 * little-endian bytes at whatever alignment the stream leaves.
 * PAYLOAD_FILE and PAYLOAD_LENGTH come from the image build. */
	.section .payload, "a", %progbits
	.global payload_start, payload_length, payload_end
payload_start:
	.incbin PAYLOAD_FILE
payload_length:
	.byte (PAYLOAD_LENGTH) & 0xff, ((PAYLOAD_LENGTH) >> 8) & 0xff
	.byte ((PAYLOAD_LENGTH) >> 16) & 0xff, ((PAYLOAD_LENGTH) >> 24) & 0xff
payload_end:
