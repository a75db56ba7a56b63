# Front door of the build.  `make test` and `make demo` do all the set-up a
# fresh machine needs (scripts/install-deps.sh installs missing packages).

BUILD       ?= build
ASAN_BUILD  ?= build-asan
FUZZ_BUILD  ?= build-fuzz
APPLIANCE_BUILD ?= build-appliance
JOBS        ?= $(shell nproc)
FUZZ_SECONDS ?= 30

# The project's own builds treat warnings as errors; a plain `cmake` build
# (a packager's) does not.
WERROR      ?= -DQELO_WERROR=ON
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all deps build test test-asan demo web bench fuzz appliance abi-baseline clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# The same tests built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer.
test-asan: deps
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQELO_SANITIZE=ON $(WERROR)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure

demo: build
	examples/demo.sh $(BUILD)

# The web console on a fresh copy of the sample root ($(BUILD)/web-root, so
# the repository's copy never changes), until Ctrl-C.
WEB_ADDRESS ?= 127.0.0.1
WEB_PORT    ?= 8080
web: build
	rm -rf $(BUILD)/web-root
	cp -Rp examples/root $(BUILD)/web-root
	chmod 600 $(BUILD)/web-root/etc/shadow
	@echo "qeloftp console: http://$(WEB_ADDRESS):$(WEB_PORT)/ on the sample root $(BUILD)/web-root"
	@echo "log in as admin with the password admin-secret (the sample root's administrator); Ctrl-C stops it"
	$(BUILD)/bin/qeloftp-web --root $(BUILD)/web-root --address $(WEB_ADDRESS) --port $(WEB_PORT)

bench: build
	@mkdir -p $(BUILD)/bench-results
	@for bench in $(BUILD)/bench/*_bench; do \
	  name=$$(basename $$bench); \
	  echo "== $$name"; \
	  $$bench --benchmark_out=$(BUILD)/bench-results/$$name.json --benchmark_out_format=json || exit 1; \
	done
	@echo "== whole processes: qeloftpctl against one-liners (roots generated once in $(BUILD)/bench-data/)"
	@$(BUILD)/bench/process_table
	@echo "JSON results: $(BUILD)/bench-results/"

# Coverage-guided fuzzing of the text parsers (clang's libFuzzer).
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR) \
	  -DQELO_FUZZ=ON -DQELO_BUILD_TESTS=OFF -DQELO_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@for fuzzer in $(FUZZ_BUILD)/fuzz/*_fuzz; do \
	  name=$$(basename $$fuzzer); \
	  echo "== $$name"; \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$name; \
	  $$fuzzer -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus/$$name || exit 1; \
	done

# The appliance build: fixed paths used exactly as written, no QELO_ROOT.
appliance: deps
	cmake -S . -B $(APPLIANCE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELO_FIXED_ROOT=ON $(WERROR) \
	  -DQELO_BUILD_TESTS=OFF -DQELO_BUILD_BENCH=OFF
	cmake --build $(APPLIANCE_BUILD) -j $(JOBS)
	@if grep -q QELO_ROOT $(APPLIANCE_BUILD)/libqeloftp.so.6 $(APPLIANCE_BUILD)/libqelocore.so.6 \
	    $(APPLIANCE_BUILD)/libqelosdk.so.6; then \
	  echo "the appliance build still reads QELO_ROOT"; exit 1; \
	fi
	@echo "appliance build: fixed paths, no QELO_ROOT lookup"

# Rewrites the ABI baseline tests/abi/libqeloftp.abi from the RelWithDebInfo
# build, for a change of the library's interface that is meant; commit it with
# that change.  scripts/check-abi.sh BUILD_DIR compares a build with it.
abi-baseline: build
	scripts/check-abi.sh --update $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(APPLIANCE_BUILD)
