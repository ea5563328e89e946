# A thin front over CMakePresets.json: each tree is configured from the preset
# of its name into $(BUILD)/<name>, built, and tested through ctest. Every
# target does its own set-up on a fresh Debian 12 machine. `make help` lists
# the targets and settings.
BUILD ?= build
DEPS  ?= $(CURDIR)/build/deps
JOBS  ?= $(shell nproc)
V     ?= 0
FULL  ?= 0
B     := $(abspath $(BUILD))

# cmake --build and the Windows-tree fixture of the end-to-end cases both
# take their parallelism from here.
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)

# Quiet unless V=1: a step's output goes to its log, shown in full if it fails.
ifeq ($(V),1)
  logged =
else
  logged = >$(B)/$(1).log 2>&1 || { cat $(B)/$(1).log; echo "make: $(1) failed (log $(B)/$(1).log)" >&2; exit 1; }
endif

# $(call tree,<preset>): configure and build one tree.
define tree
	@mkdir -p $(B)
	@echo "== $(1): configure and build ($(B)/$(1))"
	@cmake --preset $(1) -B $(B)/$(1) -DQM_DEPS_DIR=$(DEPS) $(call logged,$(1).configure)
	@cmake --build $(B)/$(1) $(call logged,$(1).build)
endef

.PHONY: all help setup win windows native asan tsan fuzzbuild test demo bench fuzz dist clean

all: win native

help:
	@echo "make [target] [JOBS=n] [BUILD=dir] [DEPS=dir] [V=1]"
	@echo
	@echo "  test       build every tree, then every test through ctest: native unit tests,"
	@echo "             fuzz-corpus replays and the Wine end-to-end cases, then the unit tests"
	@echo "             under ASan+UBSan and TSan; one summary line per tree"
	@echo "  demo       the module at work in the simulated game under Wine"
	@echo "  bench      hook installation timed under Wine, then the Google Benchmark suites, in a"
	@echo "             few minutes; FULL=1 for more runs and repetitions (about an hour)"
	@echo "  fuzz       each libFuzzer target for FUZZ_SECONDS (default 60) seconds"
	@echo "  dist       the release archive, made in the Windows tree (build/win)"
	@echo "  win        the Windows tree only (windows is the same)"
	@echo "  native     the native tree (and the Windows tree its end-to-end cases run)"
	@echo "  asan tsan  the sanitizer trees"
	@echo "  fuzzbuild  the libFuzzer tree"
	@echo "  setup      install missing Debian packages and fetch the third-party sources"
	@echo "  clean      remove the build trees (not the fetched sources)"
	@echo
	@echo "  JOBS=n     parallel compile and test jobs (default: $(JOBS))"
	@echo "  BUILD=dir  build root; each tree is dir/<preset> (default: build)"
	@echo "  DEPS=dir   fetched third-party sources (default: build/deps)"
	@echo "  V=1        show every build and test line instead of the logs' summaries"
	@echo
	@echo "Without make: scripts/setup.sh once, then e.g. cmake --workflow --preset native,"
	@echo "or cmake --preset win && cmake --build --preset win && ctest --preset native."

setup:
	@mkdir -p $(B)
	@QM_DEPS_DIR=$(DEPS) bash scripts/setup.sh

win windows: setup
	$(call tree,win)

native: setup win
	$(call tree,native)

asan: setup
	$(call tree,asan)

tsan: setup
	$(call tree,tsan)

fuzzbuild: setup
	$(call tree,fuzz)

test: native asan tsan
	@bash scripts/run-tests.sh $(B) $(JOBS) $(V)

demo: native
	@bash scripts/demo.sh $(B)

bench: native
	@QM_BENCH_FULL=$(FULL) bash scripts/bench.sh $(B)

fuzz: fuzzbuild
	@bash scripts/fuzz.sh $(B) $${FUZZ_SECONDS:-60}

# Every build of the Windows tree makes the archive; this names it and lists it.
dist: win
	@zip="$$(cat $(B)/win/dist/archive.txt)" && echo "dist: $$zip" && unzip -l "$$zip" | sed 's/^/  /'

clean:
	rm -rf $(B)/win $(B)/native $(B)/asan $(B)/tsan $(B)/fuzz $(B)/*.log
