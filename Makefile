# make run          set up, build, and run the main job
# make test         set up, build, and run every test
# make check        build and run every test in an existing build folder (no set-up, no re-configure)
# make bench        set up, build, and run the benchmarks
# make asan         set up, build with clang, and run every test under AddressSanitizer and UBSan
# make fuzz         set up, build the libFuzzer targets with clang, run each FUZZ_SECONDS (default 60)
# make fuzz-smoke   the same, each target replaying its seeds and running 10 seconds (CI)
# The sanitizer build and the fuzz build are one clang build folder (build-asan): every library
# is compiled once with ASan, UBSan and libFuzzer's coverage, and the tests and the fuzz targets
# link the same objects.
# make format       rewrite every source in the project's style (.clang-format)
# make format-check fail when a source is not in the project's style
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
SAN_BUILD ?= build-asan
FUZZ_BUILD ?= $(SAN_BUILD)
FUZZ_SECONDS ?= 60
FORMAT_FILES = git ls-files -- '*.cpp' '*.hpp' '*.h' '*.c' ':!:third_party'

.PHONY: setup build run test check bench san-configure asan fuzz-build fuzz fuzz-smoke format format-check clean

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

# The benchmarks are on by default, except under CI=true (CI runs none): ask for them here.
bench: setup
	cmake -S . -B $(BUILD) -G Ninja -DVELLIX_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/bench/vellix_bench

# The clang build is configured the same way for both uses; warnings stay warnings there (the
# g++ build is the one that holds them as errors).
san-configure: setup
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DVELLIX_FUZZ=ON -DCMAKE_BUILD_TYPE=Fuzz \
	  -DVELLIX_BUILD_BENCH=OFF -DVELLIX_WERROR=OFF $(CMAKE_FLAGS)

asan: san-configure
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS)

fuzz-build: san-configure
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

fuzz: fuzz-build
	bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-smoke: fuzz-build
	bash fuzz/run.sh $(FUZZ_BUILD) 10

format:
	$(FORMAT_FILES) | xargs -r clang-format -i

format-check:
	$(FORMAT_FILES) | xargs -r clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD)
