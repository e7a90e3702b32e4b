# make run   set up, build, and run the main job
# make test  set up, build, and run every test
# make bench set up, build, and run the benchmarks
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup build run test bench asan clean

setup:
	bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run:
	bash scripts/setup.sh --corpus
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target vellix vellix-mcp
	bash scripts/run-main.sh $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	$(BUILD)/bench/vellix_bench

asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DVELLIX_SANITIZE=ON -DVELLIX_BUILD_BENCH=OFF"

clean:
	rm -rf $(BUILD) build-asan
