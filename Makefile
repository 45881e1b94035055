# The two commands every new user needs: `make run` and `make test`. Both
# install what is missing first, so a fresh Debian machine needs nothing else.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test run bench asan crashtest fuzz clean screenshots

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j$(JOBS)

# Builds everything with the delivered data folder beside the program and
# starts Ferrobox from the build tree (a desktop session is needed).
run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ] && [ -z "$$QT_QPA_PLATFORM" ]; then \
	  echo "Ferrobox is a desktop program and needs a display: run 'make run' inside a desktop session" >&2; \
	  echo "(DISPLAY or WAYLAND_DISPLAY must be set). 'make screenshots' shows its windows without one." >&2; \
	  exit 1; \
	fi
	$(BUILD_DIR)/vault/ferrobox

# Every window rendered offscreen into build/screenshots/*.png.
screenshots: configure
	cmake --build $(BUILD_DIR) -j$(JOBS) --target ferrobox_screenshots
	rm -rf $(BUILD_DIR)/screenshots
	QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/vault/ferrobox_screenshots $(BUILD_DIR)/screenshots

bench: build
	$(BUILD_DIR)/bench/qdbbench

# The crash, power-loss and fault-injection tests in their long form: every
# change of a generation as the commit under test, every combination of
# unsynced writes up to 14, two hundred rounds of two writers killed at random.
crashtest: configure
	cmake --build $(BUILD_DIR) -j$(JOBS) --target durability_tests
	cd $(BUILD_DIR) && QDB_CRASHTEST=full ./tests/durability_tests

# Every fuzz target for FUZZ_SECONDS seconds each, built with clang in a
# build of its own; prints executions and findings (see fuzz/run-fuzz.sh).
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 180
fuzz:
	./scripts/install-deps.sh fuzz
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_BUILD_TYPE=Fuzz -DFERROBOX_FUZZ=ON \
		-DFERROBOX_BENCH=OFF
	cmake --build $(FUZZ_BUILD_DIR) -j$(JOBS) --target fuzz_targets
	./fuzz/run-fuzz.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

# Every test again under the address and undefined-behaviour sanitizers.
asan:
	$(MAKE) test BUILD_DIR=build-asan BUILD_TYPE=Asan

clean:
	rm -rf $(BUILD_DIR) build-asan $(FUZZ_BUILD_DIR)
