# SPDX-FileCopyrightText: 2026 exitwatch developers
# SPDX-License-Identifier: MIT
# Front door: `make run` watches one thread end, `make trace` traces many,
# `make test` proves both programs on both builds.
# The checks behind them: lint, sanitize, fuzz, valgrind, hardening, stress,
# validate.
PRESETS := native i386
RUNS ?= 500
TRACE_RUNS ?= 100000
TRACE_N ?= 300
PREFIX ?= /usr/local
KERNEL_RUNS ?= 20
FUZZ_SECONDS ?= 60
VALGRIND_RUNS ?= 5
VALIDATE_RUNS ?= 200
MAKEFLAGS += --no-print-directory

CROSS := arm64 armhf riscv64
CROSS_PACKAGES := g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-riscv64-linux-gnu qemu-user-static

.PHONY: run trace test cross test-cross deps build clean lint sanitize fuzz valgrind hardening stress install package package-check dist reproducible bench validate kernel-check

run:
	@scripts/install-deps
	@cmake --preset native >/dev/null
	@cmake --build --preset native --target exitwatch
	@scripts/run-once build/native/exitwatch

# TRACE_N runs of exitwatch-trace: each thread's end, reading by reading, then the summary.
trace:
	@scripts/install-deps
	@cmake --preset native >/dev/null
	@cmake --build --preset native --target exitwatch-trace
	build/native/exitwatch-trace -n $(TRACE_N)

deps:
	@scripts/install-deps

build: deps
	@for p in $(PRESETS); do cmake --preset $$p >/dev/null && cmake --build --preset $$p -j 2 || exit 1; done

# Where the kernel runs no 32-bit x86 program (scripts/i386-here), the i386
# build's programs are checked under qemu-i386 by the cross-run driver, and
# what needs them run natively says it is unavailable, and why.
i386_unavailable = [ $$p = i386 ] && ! why=$$(scripts/i386-here)

test: build
	@for p in $(PRESETS); do \
		if $(i386_unavailable); then echo "== tests: i386 under qemu-i386: $$why"; \
			ctest --preset cross -R '^Cross\.i386$$' || exit 1; continue; fi; \
		echo "== tests: $$p"; ctest --preset $$p || exit 1; done

# Both programs for arm64, armhf and riscv64, dynamic and static, and the
# static x86 builds, with Debian's cross toolchains.
cross: deps
	@scripts/install-deps $(CROSS_PACKAGES)
	@for p in $(CROSS) $(addprefix static-,$(CROSS)) static static-i386; do \
		cmake --preset $$p >/dev/null && cmake --build --preset $$p -j 2 || exit 1; done

# Each dynamic cross build under qemu-user with its own libc, checked by the
# tests' own transcript and trace checkers.
test-cross: cross build
	ctest --preset cross

# clang-format (.clang-format) over every C++ source, clang-tidy (checks in
# .clang-tidy) and cppcheck over the program, mandoc over the manual pages,
# reuse over every file's licence, shellcheck (.shellcheckrc says what it
# leaves out, and why) over every shell script; any finding fails.
# (mandoc's style notes on SEE ALSO need a mandoc.db that Debian's man-db
# systems do not keep, so warnings are the bar.)
lint: deps
	@scripts/install-deps clang-format clang-tidy cppcheck mandoc reuse shellcheck
	clang-format --dry-run --Werror $$(find src tests bench kernel-check fuzz -name '*.cpp' -o -name '*.h')
	reuse lint --quiet
	shellcheck -x $$(grep -lE '^#!/bin/(ba)?sh|^# shellcheck shell=' scripts/* bench/* kernel-check/* packaging/* tests/*/*.sh .ci/run)
	@cmake --preset native >/dev/null
	mandoc -Tlint -Wwarning build/native/man/exitwatch.1 build/native/man/exitwatch-trace.1
	clang-tidy -p build/native --quiet src/*/*.cpp
	cppcheck --enable=all --inline-suppr --std=c++20 --error-exitcode=1 --quiet \
		--suppress=missingIncludeSystem -I src/common -I src/exitwatch -I src/trace src

# Every test again under AddressSanitizer with UndefinedBehaviorSanitizer, and
# under ThreadSanitizer; any report fails the run.
sanitize: deps
	@scripts/install-deps clang
	@for p in asan tsan; do cmake --preset $$p >/dev/null && cmake --build --preset $$p -j 2 && \
		echo "== tests: $$p" && ctest --preset $$p || exit 1; done

# The state letter's fuzzer and the trace's JSON fuzzer, each from its
# checked-in seeds, for FUZZ_SECONDS each.
fuzz: deps
	@scripts/install-deps clang
	@cmake --preset fuzz >/dev/null && cmake --build --preset fuzz
	@mkdir -p build/fuzz/corpus build/fuzz/trace-corpus
	build/fuzz/fuzz/state_letter_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
		-artifact_prefix=build/fuzz/ build/fuzz/corpus fuzz/corpus
	build/fuzz/fuzz/trace_json_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
		-artifact_prefix=build/fuzz/trace- build/fuzz/trace-corpus fuzz/trace-corpus

valgrind: build
	scripts/valgrind-check build/native $(VALGRIND_RUNS)

hardening: build
	scripts/check-hardening $(foreach p,$(PRESETS),build/$(p)/exitwatch build/$(p)/exitwatch-trace)

# RUNS real runs of each program and build while every core is busy, and
# TRACE_RUNS traced runs in one process that must leave nothing behind.
stress: build
	@for p in $(PRESETS); do if $(i386_unavailable); then echo "== stress: i386: unavailable: $$why"; continue; fi; \
		echo "== stress: $$p"; \
		STRESS_RUNS=$(RUNS) build/$$p/tests/exitwatch_stress --gtest_brief=1 || exit 1; \
		STRESS_RUNS=$(RUNS) TRACE_RUNS=$(TRACE_RUNS) build/$$p/tests/exitwatch_trace_stress --gtest_brief=1 || exit 1; done

# Instructions, peak memory, system calls per sample and the pause, for both builds.
bench: build
	@scripts/install-deps strace
	@bench/bench

# VALIDATE_RUNS runs of every ending, plain and asking each set of
# witnesses, on each build and on the static one kernel-check runs here,
# checked against the kernel's own sched_process_exit and sched_switch
# (root, tracefs; skipped elsewhere, saying why, and failing with CI=true).
validate: build
	@cmake --preset static >/dev/null && cmake --build --preset static -j 2 >/dev/null
	@for p in $(PRESETS) static; do if $(i386_unavailable); then echo "== validate: i386: unavailable: $$why"; continue; fi; \
		echo "== validate: $$p"; scripts/validate build/$$p $(VALIDATE_RUNS) || exit 1; done

# Every kernel of kernel-check/kernels.tsv under qemu, the running kernel and
# its namespaces: how often each course occurs, for both programs.
kernel-check: cross
	@scripts/install-deps qemu-system-x86 qemu-system-arm qemu-system-misc opensbi cpio gnuplot-nox
	@kernel-check/kernel-check $(KERNEL_RUNS)

# Both programs in bin/ and their pages in share/man/man1/ under $(DESTDIR)$(PREFIX).
install:
	@scripts/install-deps
	@cmake --preset native >/dev/null && cmake --build --preset native --target exitwatch exitwatch-trace
	DESTDIR=$(DESTDIR) cmake --install build/native --prefix $(PREFIX) --strip

# Debian packages of both programs for each architecture in dist/, with
# MAINTAINER ('Name <address>') as their maintainer when it is given, and the
# placeholder when it is not: a name given once does not linger in the
# builds' caches. It reaches cmake through the environment, so that no
# character of a name can break the recipe.
PACKAGES ?= native i386 $(CROSS)
export MAINTAINER
package: deps
	@scripts/install-deps $(if $(filter $(CROSS),$(PACKAGES)),$(CROSS_PACKAGES))
	@mkdir -p dist && rm -f dist/*.deb
	@if [ -n "$$MAINTAINER" ]; then set -- -DEXITWATCH_MAINTAINER="$$MAINTAINER"; else set -- -UEXITWATCH_MAINTAINER; fi; \
	for p in $(PACKAGES); do rm -f build/$$p/exitwatch_*.deb; \
		cmake --preset $$p "$$@" >/dev/null && \
		cmake --build --preset $$p --target deb >/dev/null && \
		cp build/$$p/exitwatch_*.deb dist/ || exit 1; done
	@for deb in dist/*.deb; do echo "$$deb: depends on $$(dpkg-deb -f $$deb Depends)"; done

# Lintian over every package; installs the amd64 one, runs both programs, finds
# both pages and purges it; runs every other one's programs under qemu-user.
package-check: package
	@scripts/install-deps man-db lintian
	@cmake --build --preset native --target exitwatch_cross_tests >/dev/null
	packaging/check-package dist build/native/tests/exitwatch_cross_tests

# The source tarball of the last commit in dist/.
dist:
	@packaging/make-dist

# make package and make dist in two fresh clones give the same bytes.
reproducible:
	packaging/check-reproducible

clean:
	rm -rf build dist
