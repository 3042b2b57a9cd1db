# Short entry points: `make demo` builds and tunes the bundled examples in a scratch copy,
# `make test` builds and runs every test twice (plain and with the sanitizers), tests the
# installation and the Debian package and runs the fuzz targets briefly; `make install
# PREFIX=...` and `make package` (a .deb in the build directory).
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= 2
CMAKE_GEN  := -G Ninja
PREFIX     ?= /usr/local

.PHONY: all build demo test test-plain test-asan test-install test-package install package \
	examples fuzz clean

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	rm -rf $(BUILD)/demo && mkdir -p $(BUILD)/demo && cp examples/*.wav $(BUILD)/demo/
	cd $(BUILD)/demo && ../zok '*.wav'
	cd $(BUILD)/demo && ../zok '*.wav' /w
	cd $(BUILD)/demo && ../zok '*.wav'
	cd $(BUILD)/demo && ../zok 'piano*' /s:-12

test: test-plain test-asan test-install test-package fuzz

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZOK_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# PREFIX/lib/zok/zok with RTE.TXT, the link PREFIX/bin/zok, the manual page. DESTDIR is honoured.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The .deb of the plain build, written into $(BUILD).
package: build
	rm -f $(BUILD)/zok_*.deb
	cd $(BUILD) && cpack -G DEB >/dev/null
	@ls $(BUILD)/zok_*.deb

# `make install` into a scratch prefix; the installed program runs from another directory.
test-install: build
	@set -e; prefix=$$(mktemp -d); trap 'rm -rf "$$prefix"' EXIT; \
	$(MAKE) --no-print-directory install PREFIX="$$prefix" >/dev/null; \
	out=$$(cd / && "$$prefix/bin/zok" --version); \
	test "$$out" = "$$($(BUILD)/zok --version)" || { echo "installed zok: $$out"; exit 1; }; \
	test -f "$$prefix/lib/zok/RTE.TXT" && test -f "$$prefix/share/man/man1/zok.1.gz"; \
	echo "install test passed"

test-package: package
	sh tests/install/package_test.sh $(BUILD)

# The fuzz targets, built with clang in $(FUZZ_BUILD), each run for FUZZ_SECONDS on its seeds;
# fails on any finding.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz:
	FUZZ_BUILD=$(FUZZ_BUILD) FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) fuzz/run_fuzz.sh

# Writes the bundled example samples anew (they are committed).
examples: build
	$(BUILD)/make_examples examples

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
