# Front door: `make run` watches one thread end, `make test` proves both builds.
PRESETS := native i386
MAKEFLAGS += --no-print-directory

.PHONY: run test deps build clean sanitize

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

clean:
	rm -rf build

# Every test again under AddressSanitizer with UndefinedBehaviorSanitizer, and
# under ThreadSanitizer; any report fails the run.
sanitize: deps
	@scripts/install-deps clang
	@for p in asan tsan; do cmake --preset $$p >/dev/null && cmake --build --preset $$p -j 2 && \
		echo "== tests: $$p" && ctest --preset $$p || exit 1; done
