# Front end: installs what is missing (tools/install-deps), configures the
# CMake builds (CMakePresets.json: the image for ARM, the tests and tools
# for the host) and runs them. `make help` lists the targets and variables.

BUILD ?= build
TARGET_BUILD ?= $(BUILD)/target
HOST_BUILD ?= $(BUILD)/host
RUN_BUILD ?= $(BUILD)/run
JOBS ?= $(shell nproc)
OUT ?= tovix.img
QEMU_TIMEOUT ?= 120
LABELS ?=
TESTS ?=

# cmake --build runs make below this one: show the build, not the
# directories it enters.
MAKEFLAGS += --no-print-directory

RUN_IMAGE = $(if $(KERNEL),$(RUN_BUILD)/tovix.img,$(TARGET_BUILD)/tovix.img)
BUILD_IMAGE = tools/build-image --objects-from "$(TARGET_BUILD)/image-objects.txt"

.DEFAULT_GOAL := all
.PHONY: all help deps target host image run test bench clean

all: target
	@echo "make: the image around the test kernel is $(TARGET_BUILD)/tovix.img (make help for more)"

help:
	@echo 'Targets:'
	@echo '  make                build the image around the bundled test kernel ($(TARGET_BUILD)/tovix.img)'
	@echo '  make run            boot that image under QEMU virt; with KERNEL=file, an image around that file'
	@echo '  make image          build OUT around KERNEL (without KERNEL: a copy of the test kernel'"'"'s image)'
	@echo '  make test           build everything and run every test (LABELS, TESTS choose some)'
	@echo '  make bench          print the benchmark figures'
	@echo '  make deps           install the Debian packages and fetch the library sources'
	@echo '  make target, host   only configure and build the image build, or the host build'
	@echo '  make clean          remove $(BUILD)'
	@echo 'Variables:'
	@echo '  KERNEL=file         the kernel to build into the image (make image, make run)'
	@echo '  OUT=file            the image that make image writes, with OUT.elf beside it (default: $(OUT))'
	@echo '  BUILD=dir           where the builds go (default: build)'
	@echo '  JOBS=n              parallel build and test jobs (default: $(JOBS))'
	@echo '  QEMU_TIMEOUT=s      how long make run lets QEMU run, 0 for no limit (default: $(QEMU_TIMEOUT))'
	@echo '  LABELS=regex        make test runs the tests labelled so: host, qemu, aavmf, uboot, fuzz'
	@echo '  TESTS=regex         make test runs the tests whose names match'

deps:
	@tools/install-deps

# Configured once (cmake --build configures again when a CMakeLists changes).
target: deps
	@[ -f "$(TARGET_BUILD)/CMakeCache.txt" ] || cmake --preset target -B "$(TARGET_BUILD)" >/dev/null
	@cmake --build "$(TARGET_BUILD)" -j $(JOBS)

host: target
	@[ -f "$(HOST_BUILD)/CMakeCache.txt" ] || \
	  cmake --preset host -B "$(HOST_BUILD)" -DTOVIX_TARGET_BUILD="$$(cd "$(TARGET_BUILD)" && pwd)" >/dev/null
	@cmake --build "$(HOST_BUILD)" -j $(JOBS)

image: target
ifdef KERNEL
	@$(BUILD_IMAGE) "$(KERNEL)" "$(OUT)"
else
	@cp "$(TARGET_BUILD)/tovix.img.elf" "$(OUT).elf"
	@cp "$(TARGET_BUILD)/tovix.img" "$(OUT)"
endif

run: target
ifdef KERNEL
	@mkdir -p "$(RUN_BUILD)"
	@$(BUILD_IMAGE) "$(KERNEL)" "$(RUN_IMAGE)"
endif
	timeout --foreground $(QEMU_TIMEOUT) qemu-system-arm -M virt -cpu cortex-a15 -m 1G -nographic \
	  -semihosting-config enable=on,target=native -kernel "$(RUN_IMAGE)"

test: host
	@cd "$(HOST_BUILD)" && ctest --output-on-failure -j $(JOBS) $(if $(LABELS),-L '$(LABELS)') $(if $(TESTS),-R '$(TESTS)')

bench: host
	@tools/bench --target-build "$(TARGET_BUILD)" --host-build "$(HOST_BUILD)"

clean:
	rm -rf "$(BUILD)"
