# Front end: installs what is missing, configures the two CMake builds
# (the image for ARM, the tests and tools for the host) and runs them.
#
#   make run                      build the image around the test kernel and boot it under QEMU
#   make image KERNEL=f OUT=img   build the image around your own kernel file
#   make test                     build everything and run every test
#   make bench                    print the benchmark figures

TARGET_BUILD := build/target
HOST_BUILD := build/host
JOBS ?= $(shell nproc)
OUT ?= tovix.img
QEMU_TIMEOUT ?= 120

.PHONY: deps target host image run test bench clean

deps:
	@tools/install-deps >/dev/null

target: deps
	@cmake -S . -B $(TARGET_BUILD) --toolchain cmake/arm-none-eabi.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(TARGET_BUILD) -j $(JOBS)

host: target
	@cmake -S . -B $(HOST_BUILD) -DCMAKE_BUILD_TYPE=Release -DTOVIX_TARGET_BUILD=$(abspath $(TARGET_BUILD)) >/dev/null
	@cmake --build $(HOST_BUILD) -j $(JOBS)

ifdef KERNEL
image: target
	tools/build-image $(KERNEL) $(OUT) $$(cat $(TARGET_BUILD)/image-objects.txt)
else
image: target
	cp $(TARGET_BUILD)/tovix.img $(OUT)
endif

run: target
	timeout $(QEMU_TIMEOUT) qemu-system-arm -M virt -cpu cortex-a15 -m 1G -nographic \
	  -semihosting-config enable=on,target=native -kernel $(TARGET_BUILD)/tovix.img

test: host
	cd $(HOST_BUILD) && ctest --output-on-failure -j $(JOBS)

bench: host
	/usr/bin/python3 tools/bench --target-build $(TARGET_BUILD) --host-build $(HOST_BUILD)

clean:
	rm -rf build
