# KOVA top-level build. `make` builds the three trees and stages the
# installed layout in build/dist (`make stage` alone does the same);
# `make test` runs every test; `make demo` runs the demo; `make bench`
# prints the benchmark figures; `make install PREFIX=dir` installs KOVA;
# `make dist` writes the release archives and KOVA's own setup.exe into
# build/release. BUILD=dir picks another build folder (each has its own
# Wine prefix).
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
export KOVA_THIRD_PARTY := $(B)/third-party
# The one place of the version is CMakeLists.txt.
VERSION := $(shell sed -n 's/^set.KOVA_VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
PREFIX ?= /usr/local

.PHONY: all bootstrap host win64 win32 stage install dist asan test demo bench fuzz fuzz-build fuzz-long clean

all: stage

bootstrap:
	@scripts/bootstrap

$(B)/host/build.ninja: | bootstrap
	cmake -S . -B $(B)/host $(CMAKE_GEN) -DKOVA_TARGET=host -DCMAKE_BUILD_TYPE=Release

$(B)/win64/build.ninja: | bootstrap
	cmake -S . -B $(B)/win64 $(CMAKE_GEN) -DKOVA_TARGET=win64 \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-win64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DKOVA_HOST_BUILD=$(B)/host -DKOVA_THIRD_PARTY=$(KOVA_THIRD_PARTY)

$(B)/win32/build.ninja: | bootstrap
	cmake -S . -B $(B)/win32 $(CMAKE_GEN) -DKOVA_TARGET=win32 \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-win32.cmake -DCMAKE_BUILD_TYPE=Release

host: $(B)/host/build.ninja
	cmake --build $(B)/host -j $(JOBS)

win64: $(B)/win64/build.ninja host
	cmake --build $(B)/win64 -j $(JOBS)

win32: $(B)/win32/build.ninja
	cmake --build $(B)/win32 -j $(JOBS) --target kova_stub kova_stub_lzma kova_plugins

# The installed layout, staged in build/dist: kovac, the stubs, the plug-in
# and SDK folders, docs and examples (scripts/stage).
stage: host win64 win32
	@scripts/stage $(DIST) $(B)/host/kovac $(B)/win64/kova-x64.exe $(B)/win32/kova-x86.exe \
	  $(B)/win64/plugins $(B)/win32/plugins
	@cd $(DIST)/share/kova/stubs && echo "stubs:" $$(for s in kova-x64 kova-x86 kova-x64-lzma kova-x86-lzma; do \
	  echo "$$s.exe $$(stat -c %s $$s.exe) bytes"; done | paste -sd, | sed 's/,/, /g')"; kovac.exe $$(stat -c %s $(B)/win64/kovac.exe) bytes"

# Installs the staged layout under PREFIX (bin/kovac, share/kova/...,
# share/doc/kova); kovac finds its stubs relative to itself.
install: stage
	@mkdir -p "$(DESTDIR)$(PREFIX)"
	@cp -R --no-preserve=ownership "$(DIST)/." "$(DESTDIR)$(PREFIX)/"
	@echo "installed KOVA $(VERSION) under $(DESTDIR)$(PREFIX)"

# Release archives, reproducible from the commit (scripts/dist):
# kova-VERSION-linux-x86_64.tar.gz, kova-VERSION-windows-x64.zip and
# kova-VERSION-setup.exe (the Windows archive as a KOVA installer).
dist: stage
	@scripts/dist --version $(VERSION) --out $(B)/release --stage $(DIST) \
	  --kovac-exe $(B)/win64/kovac.exe

# Every test: host unit tests, Windows tests under Wine, end-to-end tests
# of built installers under Wine, the host unit tests again built with
# AddressSanitizer and UBSan (build/asan), and a bounded fuzzing run. The
# Wine server that the run keeps up is ended however the run ends (also
# when it is interrupted).
test: stage asan fuzz-build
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

demo: stage
	@scripts/demo

bench: stage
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
	rm -rf $(B)/host $(B)/win64 $(B)/win32 $(B)/asan $(B)/fuzz $(B)/fuzz-cov $(DIST) $(B)/release
