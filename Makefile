# make demo: set up, build the module, run the examples.   make test: set up, build
# everything, run every test.   make bench: run every benchmark (after make bench-deps).
# Everything Python lives in the project's virtual environment $(VENV), made by
# $(PYTHON); the module is installed there, so `$(VENV)/bin/python` imports it.
PYTHON ?= python3
VENV ?= .venv
BUILD ?= build/release
ASAN_BUILD ?= build/asan
JOBS ?= $(shell nproc)

VPY := $(VENV)/bin/python
# The environment's cmake, ctest and ninja come first.
IN_VENV := PATH="$(abspath $(VENV))/bin:$$PATH"

.PHONY: deps module build demo test test-cpp test-python test-asan bench bench-deps clean

deps:
	@PYTHON="$(PYTHON)" VENV="$(VENV)" BUILD="$(BUILD)" bash tools/install-deps.sh

# One build tree, driven by scikit-build-core: the extension module (installed
# into the environment), the C++ test suites and the benchmark programs, which
# are built here so that they keep compiling, and run only by hand. `module`
# builds the extension alone, which is all the examples need.
INSTALL = CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(IN_VENV) $(VPY) -m pip install --no-build-isolation --no-deps -q \
	--root-user-action=ignore . --config-settings=build-dir=$(BUILD)
module: deps
	$(INSTALL) --config-settings=cmake.define.ZELK_TESTS=OFF --config-settings=cmake.define.ZELK_BENCH=OFF

build: deps
	$(INSTALL) --config-settings=cmake.define.ZELK_TESTS=ON --config-settings=cmake.define.ZELK_BENCH=ON \
	    --config-settings=cmake.define.ZELK_WERROR=ON

demo: module
	@for f in examples/*.py; do echo "== $$f"; $(VPY) $$f || exit 1; done

test-cpp:
	$(IN_VENV) ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-python:
	$(VPY) -m pytest -q tests/python

test: build
	$(MAKE) --no-print-directory test-cpp
	$(MAKE) --no-print-directory test-python

# AddressSanitizer + UndefinedBehaviorSanitizer over the C++ tests and pytest.
# Sanitized frames are far larger: the integrator's deepest bounded recursion
# (log(x)*log(x + 1) by parts) needs 16-32 MB of stack there, under 1 MB in a
# release build, so pytest gets a 64 MB stack.
test-asan: deps
	$(IN_VENV) cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_SANITIZE=ON \
	    -DPython_EXECUTABLE=$(abspath $(VPY))
	$(IN_VENV) cmake --build $(ASAN_BUILD) -j$(JOBS)
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 LSAN_OPTIONS=suppressions=$(abspath tools/lsan.supp) \
	    $(IN_VENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)
	ulimit -s 65536 && LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
	    ZELK_ASAN=1 ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    PYTHONPATH=$(ASAN_BUILD) $(VPY) -m pytest -q -p no:cacheprovider tests/python

# ThreadSanitizer over the parallel Groebner tests is a manual check: it needs
# a oneTBB built with -fsanitize=thread, which no package provides. With a
# deb-src line for bookworm: `apt-get source onetbb`, then in its tree
#   cmake -S . -B <tbb-build> -G Ninja -DCMAKE_POLICY_VERSION_MINIMUM=3.5 -DTBB_SANITIZE=thread \
#       -DTBB_TEST=OFF -DTBB_STRICT=OFF -DTBBMALLOC_BUILD=OFF -DCMAKE_INSTALL_PREFIX=<prefix>
#   cmake --build <tbb-build> && cmake --install <tbb-build>
# and here
#   cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_PYTHON=OFF \
#       -DZELK_TSAN=ON -DZELK_TSAN_TBB_PREFIX=<prefix>
#   cmake --build build/tsan --target poly_core_tests poly_groebner_tests
#   build/tsan/tests/cpp/poly_core_tests --gtest_filter='Pool*'
#   build/tsan/tests/cpp/poly_groebner_tests --gtest_filter='F5*:PackedMatrix*:MultiModular*'

# Every benchmark in bench/, the long ones at their --quick size (about 40
# minutes; BENCH_FULL=1 runs the full sizes, a few hours), then one table of
# the rows they recorded, also written to bench/RESULTS.md with the commit,
# the machine and the load average during the run; BENCH_NOTE="..." adds a
# sentence about the run.
bench: build
	$(VPY) bench/run_all.py $(if $(BENCH_FULL),--full) $(if $(BENCH_NOTE),--note="$(BENCH_NOTE)")

# Peers that the benchmarks in bench/ compare against, into the same environment.
bench-deps:
	@PYTHON="$(PYTHON)" VENV="$(VENV)" BUILD="$(BUILD)" bash tools/install-deps.sh bench

clean:
	rm -rf build
