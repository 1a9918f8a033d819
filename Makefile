# Front door. `make test` installs what is missing, checks the formatting,
# builds, and runs every test: the suite, the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the end-to-end tests under valgrind, and a short
# run of every fuzzer.

BUILD        ?= build
SANITIZE_DIR ?= build-sanitize
TSAN_DIR     ?= build-tsan
FUZZ_DIR     ?= build-fuzz
BENCH_DIR    ?= build-bench
JOBS         ?= $(shell nproc)
FUZZ_MINUTES ?= 60
FUZZ_JOBS    ?= 6
TEXT         ?= Hello from velto.
OUT          ?= hello.wav
PREFIX       ?= /usr/local

CMAKE_GENERATOR := -G Ninja
# The interpreter the build chose (the CMake cache variable VELTO_PYTHON).
PYTHON = $(shell sed -n 's/^VELTO_PYTHON:FILEPATH=//p' $(BUILD)/CMakeCache.txt)

.PHONY: all bootstrap build install test check check-python check-sanitize check-tsan check-valgrind fuzz-build fuzz-smoke fuzz-phonemizer sandbox-survey bench speak wheel tidy format format-check clean

all: build

bootstrap:
	./scripts/bootstrap

build: bootstrap
	cmake -S . -B $(BUILD) $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: format-check tidy check-python check check-sanitize check-tsan check-valgrind fuzz-smoke

check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE valgrind

check-sanitize: bootstrap
	cmake -S . -B $(SANITIZE_DIR) $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DVELTO_SANITIZE=address,undefined
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) -LE nosanitize

# The Python package typed strictly (Debian's mypy, no cache left behind) and
# its sources and tests free of pyflakes findings.
check-python: bootstrap
	mypy --strict --cache-dir=/dev/null bindings/python/velto bindings/python/_build/velto_build.py
	pyflakes3 bindings/python tests/python_ctypes_test.py

# The library and the programs and tests that use threads (sd_velto speaks
# beside its command reader), under clang's ThreadSanitizer.
# The phonemizer helper is the plain build's: it runs in a process of its
# own, in a sandbox that admits no sanitizer runtime but the ones it knows.
# One thread per model run: ONNX Runtime's own pools lock in ways the
# sanitizer cannot see into (it is not built with it).
check-tsan: build
	CC=clang CXX=clang++ cmake -S . -B $(TSAN_DIR) $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVELTO_SANITIZE=thread
	cmake --build $(TSAN_DIR) -j $(JOBS) --target concurrency_test stream_events_test sd_velto velto_cli
	VELTO_PHONEMIZER=$(CURDIR)/$(BUILD)/velto-phonemizer VELTO_NUM_THREADS=1 \
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
	ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS) -R '^(Concurrency|StreamEvents)\.|^sd_velto_protocol$$'

# Each end-to-end executable runs once, whole, under valgrind (tests/CMakeLists.txt).
check-valgrind: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L valgrind

fuzz-build: bootstrap
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVELTO_BUILD_TESTS=OFF -DVELTO_BUILD_VOICE=OFF -DVELTO_BUILD_FUZZERS=ON -DVELTO_SANITIZE=address,undefined
	cmake --build $(FUZZ_DIR) -j $(JOBS)

# A fixed number of inputs from a fixed seed for every fuzzer; any finding fails it.
fuzz-smoke: fuzz-build
	ctest --test-dir $(FUZZ_DIR) --output-on-failure -L fuzz

# Not in CI: espeak-ng in every voice over the survey corpus, under the
# helper's allow-list and under its logging filter; the calls the list lacks
# are read from the kernel's log (as root). CI runs a sample of voices.
sandbox-survey: build
	VELTO_SURVEY_VOICES=all $(BUILD)/tests/phonemizer_sandbox_survey_test

# Not in CI: FUZZ_MINUTES of open-ended fuzzing of espeak-ng behind the guard
# and the phonemizer helper in FUZZ_JOBS processes; helper deaths are listed
# per voice, the inputs kept in $(FUZZ_DIR)/phonemizer-campaign/findings.
fuzz-phonemizer: fuzz-build
	./fuzz/fuzz_phonemizer.sh $(FUZZ_DIR) $(FUZZ_MINUTES) $(FUZZ_JOBS)

bench: bootstrap
	cmake -S . -B $(BENCH_DIR) $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=Release -DVELTO_BUILD_TESTS=OFF -DVELTO_BUILD_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	ctest --test-dir $(BENCH_DIR) --output-on-failure -L bench

speak: build
	$(BUILD)/velto "$(TEXT)" -o "$(OUT)"

# The library with its header, velto.pc and CMake package, ONNX Runtime
# beside it, the phonemizer helper, the velto command and the bundled voice,
# under PREFIX (DESTDIR is obeyed too). The installed tree finds its parts
# relative to itself, so any PREFIX works without rebuilding.
install: build
	cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Python package as one wheel, $(BUILD)/python/velto-*.whl, carrying the
# library, ONNX Runtime, the phonemizer helper and the bundled voice.
wheel: build
	$(PYTHON) bindings/python/_build/velto_build.py --build-dir $(BUILD) --require-native

# clang-tidy (.clang-tidy: every finding is an error) over the library's,
# the command's and the speech-dispatcher module's sources, with the flags of the plain build.
tidy: build
	run-clang-tidy -quiet -p $(BUILD) -j $(JOBS) '$(CURDIR)/(src|tools/velto|tools/sd_velto)/.*\.cpp$$'

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h' '*.c')

format-check: bootstrap
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h' '*.c')

clean:
	rm -rf $(BUILD) $(SANITIZE_DIR) $(FUZZ_DIR) $(BENCH_DIR)
