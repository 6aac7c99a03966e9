# make demo: set up, build, run the tour.   make test: set up, build, run every test.
PYTHON ?= python3
BUILD ?= build/release
ASAN_BUILD ?= build/asan
JOBS ?= $(shell nproc)

.PHONY: deps build demo test test-cpp test-python test-asan bench-deps clean

deps:
	@PYTHON=$(PYTHON) bash tools/install-deps.sh

# One build tree, driven by scikit-build-core: the extension module (installed
# into the interpreter) and the C++ test suites.
build: deps
	$(PYTHON) -m pip install --no-build-isolation --no-deps -q --root-user-action=ignore . \
	    -Cbuild-dir=$(BUILD) -Ccmake.define.ZELK_TESTS=ON

demo: build
	$(PYTHON) examples/tour.py

test-cpp:
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-python:
	$(PYTHON) -m pytest -q tests/python

test: build
	$(MAKE) --no-print-directory test-cpp
	$(MAKE) --no-print-directory test-python

# AddressSanitizer + UndefinedBehaviorSanitizer over the C++ tests and pytest.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)
	LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
	    ZELK_ASAN=1 ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    PYTHONPATH=$(ASAN_BUILD) $(PYTHON) -m pytest -q -p no:cacheprovider tests/python

# Peers that the benchmarks in bench/ compare against.
bench-deps: deps
	$(PYTHON) -m pip install -q symengine gmpy2 python-flint sympy mpmath

clean:
	rm -rf build
