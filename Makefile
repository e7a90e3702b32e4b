# make run          set up, build, and run the main job
# make test         set up, build, and run every test
# make check        build and run every test in an existing build folder (no set-up, no re-configure)
# make bench        set up, build, and run the benchmarks
# make asan         set up, build, and run every test under AddressSanitizer and UBSan
# make format       rewrite every source in the project's style (.clang-format)
# make format-check fail when a source is not in the project's style
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FORMAT_FILES = git ls-files -- '*.cpp' '*.hpp' '*.h' '*.c' ':!:third_party'

.PHONY: setup build run test check bench asan format format-check clean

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

check:
	@test -f $(BUILD)/build.ninja || { echo "make check: no build in $(BUILD); run make test once" >&2; exit 2; }
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	$(BUILD)/bench/vellix_bench

asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DVELLIX_SANITIZE=ON -DVELLIX_BUILD_BENCH=OFF $(CMAKE_FLAGS)"

format:
	$(FORMAT_FILES) | xargs -r clang-format -i

format-check:
	$(FORMAT_FILES) | xargs -r clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD) build-asan
