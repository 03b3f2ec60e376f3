# The two set-up commands of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# Build and test dependencies from Debian (see the README for what each is for).
# libbenchmark-dev: `make build` compiles the benchmarks too, so that a program
# of the tree that stops compiling fails `make test`; only `make bench` runs them.
DEPS = build-essential cmake make pkg-config qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev \
       libgtest-dev libgmock-dev libbenchmark-dev tzdata locales fonts-dejavu-core libpcap-dev \
       libfixbuf-dev rapidjson-dev

.PHONY: run test build deps

deps:
	@tools/install-deps.sh $(DEPS)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREVANIX_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/trevanix

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# `make bench`: Release build with the benchmarks, then bench/run.sh prints the
# table and the headline figures. Not part of `make test`.
BENCH_BUILD ?= build-bench
BENCH_DEPS = nfdump tshark xvfb xauth dbus-daemon at-spi2-core python3

.PHONY: bench
bench: deps
	@echo "wireshark-common wireshark-common/install-setuid boolean false" | \
	    $$( [ "$$(id -u)" -eq 0 ] || echo sudo ) debconf-set-selections
	@tools/install-deps.sh $(BENCH_DEPS)
	BENCH_BUILD=$(BENCH_BUILD) bench/run.sh

# make check: sanitizers, fuzzing, the interop test and the accessibility test
# (tools/check.sh). Extra Debian packages: clang with libFuzzer, the exporters
# and decoders the interop test drives, and a private X server with the
# accessibility bus for the screen reader's view. FUZZ_SECONDS shortens the
# fuzzing locally.
CHECK_DEPS = clang libclang-rt-14-dev softflowd pmacct tcpdump tshark nfdump \
             xvfb dbus-daemon at-spi2-core python3-pyatspi
FUZZ_SECONDS ?= 60

.PHONY: check
check: deps
	@echo "wireshark-common wireshark-common/install-setuid boolean false" | \
	    $$( [ "$$(id -u)" -eq 0 ] || echo sudo ) debconf-set-selections
	@tools/install-deps.sh $(CHECK_DEPS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) tools/check.sh

# make package: the Debian package (tools/make-package.sh, packaging/), built
# offline from Debian 12's packages into $(PACKAGE_BUILD)/trevanix_*.deb.
PACKAGE_BUILD ?= build-package
PACKAGE_DEPS = dpkg-dev file librsvg2-bin

.PHONY: package
package: deps
	@tools/install-deps.sh $(PACKAGE_DEPS)
	PACKAGE_BUILD=$(PACKAGE_BUILD) JOBS=$(JOBS) tools/make-package.sh

# make check also tries the package (tools/check-package.sh): Debian's policy
# checker, the desktop entry and AppStream validators, and what `make package`
# needs.
PACKAGE_CHECK_DEPS = $(PACKAGE_DEPS) lintian desktop-file-utils appstream
CHECK_DEPS += $(PACKAGE_CHECK_DEPS)

# The package part of make check alone.
.PHONY: check-package
check-package: deps
	@tools/install-deps.sh $(PACKAGE_CHECK_DEPS) \
	    xvfb dbus-daemon at-spi2-core python3-pyatspi
	JOBS=$(JOBS) tools/check-package.sh
