# Every target does its own set-up on a fresh Debian 12 machine.
BUILD ?= build
DEPS  ?= $(CURDIR)/build/deps
JOBS  ?= $(shell nproc)
B     := $(abspath $(BUILD))
CMAKE_COMMON := -DQM_DEPS_DIR=$(DEPS)

.PHONY: all setup windows native asan tsan fuzzbuild test demo bench fuzz dist clean

all: windows native

setup:
	@mkdir -p $(B)
	@bash scripts/setup.sh

windows: setup
	@cmake --preset windows -B $(B)/win $(CMAKE_COMMON) >$(B)/win.configure.log 2>&1 || (cat $(B)/win.configure.log; exit 1)
	@cmake --build $(B)/win -j $(JOBS)

native: setup windows
	@cmake --preset native -B $(B)/native $(CMAKE_COMMON) -DQM_WIN_BUILD_DIR=$(B)/win >$(B)/native.configure.log 2>&1 || (cat $(B)/native.configure.log; exit 1)
	@cmake --build $(B)/native -j $(JOBS)

asan: setup
	@cmake --preset asan -B $(B)/asan $(CMAKE_COMMON) >$(B)/asan.configure.log 2>&1 || (cat $(B)/asan.configure.log; exit 1)
	@cmake --build $(B)/asan -j $(JOBS)

tsan: setup
	@cmake --preset tsan -B $(B)/tsan $(CMAKE_COMMON) >$(B)/tsan.configure.log 2>&1 || (cat $(B)/tsan.configure.log; exit 1)
	@cmake --build $(B)/tsan -j $(JOBS)

fuzzbuild: setup
	@cmake --preset fuzz -B $(B)/fuzz $(CMAKE_COMMON) >$(B)/fuzz.configure.log 2>&1 || (cat $(B)/fuzz.configure.log; exit 1)
	@cmake --build $(B)/fuzz -j $(JOBS)

# Native unit tests and the Windows end-to-end tests under Wine, then the same
# unit tests under ASan+UBSan and under TSan.
test: native asan tsan
	@bash scripts/run-tests.sh $(B) $(JOBS)

demo: native
	@bash scripts/demo.sh $(B)

bench: native
	@bash scripts/bench.sh $(B)

fuzz: fuzzbuild
	@bash scripts/fuzz.sh $(B) $${FUZZ_SECONDS:-60}

dist: windows
	@bash scripts/dist.sh $(B)

clean:
	rm -rf $(B)/win $(B)/native $(B)/asan $(B)/tsan $(B)/fuzz
