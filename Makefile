# The two set-up commands of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# Build and test dependencies from Debian (see the README for what each is for).
DEPS = build-essential cmake make pkg-config qt6-base-dev libgl-dev libgtest-dev libgmock-dev \
       tzdata locales fonts-dejavu-core libfixbuf-dev

.PHONY: run test build deps

deps:
	@tools/install-deps.sh $(DEPS)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/trevanix

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# `make bench`: Release build with the benchmarks, then bench/run.sh prints the
# table and the headline figures. Not part of `make test`.
BENCH_BUILD ?= build-bench
BENCH_DEPS = libbenchmark-dev nfdump

.PHONY: bench
bench: deps
	@tools/install-deps.sh $(BENCH_DEPS)
	BENCH_BUILD=$(BENCH_BUILD) bench/run.sh

# make check: sanitizers, fuzzing, the interop test and the accessibility test
# (tools/check.sh). Extra Debian packages: clang with libFuzzer, the exporters
# and decoders the interop test drives, and a private X server with the
# accessibility bus for the screen reader's view. FUZZ_SECONDS shortens the
# fuzzing locally.
CHECK_DEPS = clang libclang-rt-14-dev softflowd tcpdump tshark nfdump \
             xvfb dbus-daemon at-spi2-core python3-pyatspi
FUZZ_SECONDS ?= 60

.PHONY: check
check: deps
	@echo "wireshark-common wireshark-common/install-setuid boolean false" | \
	    $$( [ "$$(id -u)" -eq 0 ] || echo sudo ) debconf-set-selections
	@tools/install-deps.sh $(CHECK_DEPS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) tools/check.sh
