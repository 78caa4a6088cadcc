# KOVA top-level build. `make` builds the three trees and assembles
# build/dist; `make test` runs every test; `make demo` runs the demo;
# `make bench` prints the benchmark figures. BUILD=dir picks another build
# folder (each has its own Wine prefix).
BUILD ?= build
B := $(abspath $(BUILD))
DIST := $(B)/dist
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja -Wno-dev
# ccache, where installed, makes rebuilds in several work trees cheap.
CMAKE_GEN += $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR ?= $(abspath $(CURDIR)/..)

export KOVA_WINEPREFIX := $(B)/wineprefix
export KOVA_DIST := $(DIST)
export KOVA_WIN64 := $(B)/win64
export KOVA_HOST := $(B)/host

.PHONY: all bootstrap host win64 win32 dist asan test demo bench fuzz fuzz-build fuzz-long clean

all: dist

bootstrap:
	@scripts/bootstrap

$(B)/host/build.ninja: | bootstrap
	cmake -S . -B $(B)/host $(CMAKE_GEN) -DKOVA_TARGET=host -DCMAKE_BUILD_TYPE=Release

$(B)/win64/build.ninja: | bootstrap
	cmake -S . -B $(B)/win64 $(CMAKE_GEN) -DKOVA_TARGET=win64 \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-win64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DKOVA_HOST_BUILD=$(B)/host

$(B)/win32/build.ninja: | bootstrap
	cmake -S . -B $(B)/win32 $(CMAKE_GEN) -DKOVA_TARGET=win32 \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-win32.cmake -DCMAKE_BUILD_TYPE=Release

host: $(B)/host/build.ninja
	cmake --build $(B)/host -j $(JOBS)

win64: $(B)/win64/build.ninja host
	cmake --build $(B)/win64 -j $(JOBS)

win32: $(B)/win32/build.ninja
	cmake --build $(B)/win32 -j $(JOBS) --target kova_stub

dist: host win64 win32
	@mkdir -p $(DIST)/bin $(DIST)/share/kova/stubs
	@if [ -f $(B)/host/kovac ]; then cp $(B)/host/kovac $(DIST)/bin/; fi
	@cp $(B)/win64/kova-x64.exe $(B)/win32/kova-x86.exe $(DIST)/share/kova/stubs/
	@if [ -d lang ]; then mkdir -p $(DIST)/share/kova && cp -r lang $(DIST)/share/kova/; fi
	@echo "stubs: kova-x64.exe $$(stat -c %s $(DIST)/share/kova/stubs/kova-x64.exe) bytes," \
	      "kova-x86.exe $$(stat -c %s $(DIST)/share/kova/stubs/kova-x86.exe) bytes"

# Every test: host unit tests, Windows tests under Wine, end-to-end tests
# of built installers under Wine, the host unit tests again built with
# AddressSanitizer and UBSan (build/asan), and a bounded fuzzing run. The
# Wine server that the run keeps up is ended however the run ends (also
# when it is interrupted).
test: dist asan fuzz-build
	@trap 'scripts/wine-session stop' EXIT INT TERM HUP; \
	scripts/wine-session start; \
	status=0; \
	(cd $(B)/host && ctest --output-on-failure -j $(JOBS)) || status=1; \
	(cd $(B)/win64 && ctest --output-on-failure -j $(JOBS)) || status=1; \
	scripts/wine-session stop; \
	echo "== host unit tests with AddressSanitizer and UBSan (build/asan)"; \
	(cd $(B)/asan && ctest --output-on-failure -j $(JOBS) -L unit) || status=1; \
	scripts/fuzz $(B)/fuzz $(FUZZ_RUNS) $(FUZZ_SECONDS) || status=1; \
	exit $$status

# The host tree built with AddressSanitizer and UBSan (unit tests only).
$(B)/asan/build.ninja: | bootstrap
	cmake -S . -B $(B)/asan $(CMAKE_GEN) -DKOVA_TARGET=host -DKOVA_SANITIZE=ON \
	  -DCMAKE_BUILD_TYPE=Release

asan: $(B)/asan/build.ninja
	cmake --build $(B)/asan -j $(JOBS)

demo: dist
	@scripts/demo

bench: dist
	@scripts/bench

# Fuzzing: `make fuzz` runs every target for FUZZ_RUNS inputs (at most
# FUZZ_SECONDS each); `make fuzz-long` runs each for FUZZ_SECONDS (or
# FUZZ_RUNS inputs, 0: unbounded) on one core, keeping the corpus in
# build/fuzz-corpus, and reports inputs executed and line coverage.
# FUZZ_TARGETS="fuzz_script fuzz_engine" runs only those.
FUZZ_RUNS ?= 20000
FUZZ_SECONDS ?= 25
FUZZ_CMAKE = CC=clang CXX=clang++ cmake -S tests/fuzz $(CMAKE_GEN)
fuzz-build: | bootstrap
	@$(FUZZ_CMAKE) -B $(B)/fuzz >/dev/null
	@cmake --build $(B)/fuzz -j $(JOBS) >/dev/null

fuzz: fuzz-build
	@scripts/fuzz $(B)/fuzz $(FUZZ_RUNS) $(FUZZ_SECONDS)

export FUZZ_TARGETS
fuzz-long: fuzz-build
	@$(FUZZ_CMAKE) -B $(B)/fuzz-cov -DKOVA_FUZZ_COVERAGE=ON >/dev/null
	@cmake --build $(B)/fuzz-cov -j $(JOBS) >/dev/null
	@scripts/fuzz --long $(B)/fuzz $(B)/fuzz-cov $(if $(filter command line,$(origin FUZZ_RUNS)),$(FUZZ_RUNS),0) \
	  $(if $(filter command line environment,$(origin FUZZ_SECONDS)),$(FUZZ_SECONDS),600)

clean:
	rm -rf $(B)/host $(B)/win64 $(B)/win32 $(B)/asan $(B)/fuzz $(B)/fuzz-cov $(DIST)
