# Front door: `make run` watches one thread end, `make test` proves both builds.
# The checks behind them: lint, sanitize, fuzz, valgrind, hardening, stress.
PRESETS := native i386
RUNS ?= 500
FUZZ_SECONDS ?= 60
VALGRIND_RUNS ?= 5
MAKEFLAGS += --no-print-directory

.PHONY: run test deps build clean lint sanitize fuzz valgrind hardening stress

run:
	@scripts/install-deps
	@cmake --preset native >/dev/null
	@cmake --build --preset native --target exitwatch
	@scripts/run-once build/native/exitwatch

deps:
	@scripts/install-deps

build: deps
	@for p in $(PRESETS); do cmake --preset $$p >/dev/null && cmake --build --preset $$p -j 2 || exit 1; done

test: build
	@for p in $(PRESETS); do echo "== tests: $$p"; ctest --preset $$p || exit 1; done

# clang-tidy (checks in .clang-tidy) and cppcheck over the program; any finding fails.
lint: deps
	@scripts/install-deps clang-tidy cppcheck
	@cmake --preset native >/dev/null
	clang-tidy -p build/native --quiet src/*.cpp
	cppcheck --enable=all --inline-suppr --std=c++20 --error-exitcode=1 --quiet \
		--suppress=missingIncludeSystem -I src src

# Every test again under AddressSanitizer with UndefinedBehaviorSanitizer, and
# under ThreadSanitizer; any report fails the run.
sanitize: deps
	@scripts/install-deps clang
	@for p in asan tsan; do cmake --preset $$p >/dev/null && cmake --build --preset $$p -j 2 && \
		echo "== tests: $$p" && ctest --preset $$p || exit 1; done

# The state letter's fuzzer, from the checked-in seeds, for FUZZ_SECONDS.
fuzz: deps
	@scripts/install-deps clang
	@cmake --preset fuzz >/dev/null && cmake --build --preset fuzz
	@mkdir -p build/fuzz/corpus
	build/fuzz/fuzz/state_letter_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
		-artifact_prefix=build/fuzz/ build/fuzz/corpus fuzz/corpus

valgrind: build
	scripts/valgrind-check build/native $(VALGRIND_RUNS)

hardening: build
	scripts/check-hardening build/native/exitwatch build/i386/exitwatch

# RUNS real runs of each build while every core is busy.
stress: build
	@for p in $(PRESETS); do echo "== stress: $$p"; \
		STRESS_RUNS=$(RUNS) build/$$p/tests/exitwatch_stress --gtest_brief=1 || exit 1; done

clean:
	rm -rf build
