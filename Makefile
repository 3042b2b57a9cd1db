# Short entry points: `make demo` builds and tunes the bundled examples in a scratch copy,
# `make test` builds and runs every test twice (plain and with the sanitizers).
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= 2
CMAKE_GEN  := -G Ninja

.PHONY: all build demo test test-plain test-asan examples clean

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

test: test-plain test-asan

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZOK_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Writes the bundled example samples anew (they are committed).
examples: build
	$(BUILD)/make_examples examples

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
