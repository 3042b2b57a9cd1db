# Short entry points: `make demo` builds and tunes the bundled examples in a scratch copy,
# `make test` builds and runs every test (plain, with the sanitizers, the Release build), tests
# the build without GoogleTest, the installation, the Debian package and runs the fuzz targets
# briefly; `make install PREFIX=...` and `make package` (a .deb in the build directory).
#
# `make test CXX=clang++` builds with another compiler, in build directories named after it
# (build-clang, build-asan-clang, ...); the fuzz targets are always built with clang++.
# Warnings are errors in the test builds (ZOK_WERROR); `WERROR=OFF` turns that off, and `make
# build` or `make demo` on a fresh build directory leave warnings as warnings.
ifneq ($(filter environment command line,$(origin CXX)),)
  COMPILER := -DCMAKE_CXX_COMPILER=$(CXX)
  SUFFIX   := -$(subst +,,$(notdir $(CXX)))
endif
BUILD         ?= build$(SUFFIX)
ASAN_BUILD    ?= build-asan$(SUFFIX)
RELEASE_BUILD ?= build-release$(SUFFIX)
NOGTEST_BUILD ?= build-nogtest$(SUFFIX)
JOBS          ?= 2
CMAKE_GEN     := -G Ninja
PREFIX        ?= /usr/local
WERROR        ?=
TEST_TARGETS  := test test-plain test-asan test-release test-nogtest test-install test-package fuzz
# Passed only when set, so that a build directory keeps what a test build chose.
CONFIGURE      = $(CMAKE_GEN) $(COMPILER) $(if $(WERROR),-DZOK_WERROR=$(WERROR))

.PHONY: all build demo install package examples clean $(TEST_TARGETS)

$(TEST_TARGETS): WERROR = ON

all: build

build:
	cmake -S . -B $(BUILD) $(CONFIGURE) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	rm -rf $(BUILD)/demo && mkdir -p $(BUILD)/demo && cp examples/*.wav $(BUILD)/demo/
	cd $(BUILD)/demo && ../zok '*.wav'
	cd $(BUILD)/demo && ../zok '*.wav' /w
	cd $(BUILD)/demo && ../zok '*.wav'
	cd $(BUILD)/demo && ../zok 'piano*' /s:-12

test: test-plain test-asan test-release test-nogtest test-install test-package fuzz

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN_BUILD) $(CONFIGURE) -DCMAKE_BUILD_TYPE=Debug -DZOK_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# What a packager builds: full optimisation, where compilers warn most.
test-release:
	cmake -S . -B $(RELEASE_BUILD) $(CONFIGURE) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	ctest --test-dir $(RELEASE_BUILD) --output-on-failure -j $(JOBS)

# Without GoogleTest zok still configures and builds, the tests left out.
test-nogtest:
	sh tests/install/no_gtest_test.sh $(NOGTEST_BUILD) $(CONFIGURE)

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
	FUZZ_BUILD=$(FUZZ_BUILD) FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) WERROR=$(WERROR) \
	  fuzz/run_fuzz.sh

# Writes the bundled example samples anew (they are committed).
examples: build
	$(BUILD)/make_examples examples

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(RELEASE_BUILD) $(NOGTEST_BUILD) $(FUZZ_BUILD)
