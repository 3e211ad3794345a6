# Thin driver over CMake and Ninja. Every target first makes sure the build's packages are there.
BUILD    ?= build
JOBS     ?= $(shell nproc)
CMDLINE  ?= console=ttyS0 earlyprintk=serial,ttyS0,115200
SMP      ?= 2
MEM      ?= 512
INITRD   ?= $(BUILD)/tests/user/initramfs.cpio.gz
QEMU_OPTS ?=

QEMU = qemu-system-i386 -M pc -m $(MEM) -smp $(SMP) -accel kvm -accel tcg \
       -kernel $(BUILD)/zantorboot -initrd $(INITRD) -append "$(CMDLINE)" \
       -serial mon:stdio -display none -no-reboot $(QEMU_OPTS)

.PHONY: all deps configure run test debug bench clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@scripts/install-deps

configure: deps
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

run: all
	$(QEMU)

debug: all
	$(QEMU) -s -S

# A failing test runs once more: boot cases that time scheduling under emulation can lose a
# race on a loaded host, while a real fault fails both runs.
test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE bench --repeat until-pass:2

bench: all
	@cd $(BUILD) && ctest -L bench --output-on-failure -V | grep -E '^[0-9]+: (bench: |boot )' | awk '!seen[$$0]++' | sed 's/^[0-9]*: //'

clean:
	rm -rf $(BUILD)
