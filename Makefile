# The two commands for a fresh Debian machine: `make demo` and `make test`.
# Each installs what is missing (as root, with apt-get), configures and builds first.
# `make install` builds and installs (DESTDIR and PREFIX honoured).

JOBS ?= $(shell nproc)
PACKAGES := cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev groff-base
# The PC/SC driver: pcsc-lite's headers to build it, the daemon and its clients to test it.
PACKAGES += pkg-config libpcsclite-dev pcscd pcsc-tools opensc python3-pyscard
# Card software nobody here wrote, behind the emulated reader: vsmartcard's vicc (and the
# pycryptodome it imports), and GnuPG's smart-card daemon as one more PC/SC client; vsmartcard's
# vpcd, another reader for pcscd (ip gives its test a network of its own).
PACKAGES += vsmartcard-vpicc python3-virtualsmartcard python3-pycryptodome gnupg scdaemon
PACKAGES += vsmartcard-vpcd iproute2
# The fuzz targets: clang with libFuzzer and the sanitizers, llvm-cov for their coverage.
PACKAGES += clang libclang-rt-14-dev llvm
# The Windows DLL: cross-compiled for 32-bit x86, tested under Wine (32-bit programs need i386).
# The developer's kit: llvm-dlltool makes its MSVC import library; its test unzips it and
# links a program compiled as MSVC compiles (clang) with lld-link.
WINDOWS_PACKAGES := g++-mingw-w64-i686 wine wine32:i386 llvm lld unzip
FUZZ_SECONDS ?= 60
# What `make install` needs: the compilers and the driver's pcsc-lite headers.
INSTALL_PACKAGES := cmake ninja-build g++ pkg-config libpcsclite-dev
# What `make bench` needs beyond the build: instruction counts and the plot.
BENCH_PACKAGES := valgrind gnuplot-nox
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The project's checked builds (make test, CI): warnings are errors.
CHECKED_FLAGS := $(CMAKE_FLAGS) -DQV_WERROR=ON
BUILD_TYPES := Debug Release RelWithDebInfo MinSizeRel
PREFIX ?=

.PHONY: all deps configure build build-checked build-asan build-tsan build-fuzz build-coverage build-types \
	windows windows-package test test-fast fuzz fuzz-coverage demo bench bench-deps install install-deps clean format

all: build

deps:
	@missing=""; for p in $(PACKAGES) $(WINDOWS_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=""; else SUDO=sudo; fi; \
	  if [ -n "$(WINDOWS_PACKAGES)" ] && ! dpkg --print-foreign-architectures | grep -qx i386; then \
	    $$SUDO dpkg --add-architecture i386 || exit 1; \
	  fi; \
	  $$SUDO apt-get update && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y $$missing; \
	fi

# Installing builds only what it installs, in a folder of its own, without the tests: it needs
# none of the test tools (Wine, pcscd, clang).
install-deps:
	@$(MAKE) --no-print-directory deps PACKAGES="$(INSTALL_PACKAGES)" WINDOWS_PACKAGES=

bench-deps: deps
	$(MAKE) --no-print-directory deps PACKAGES="$(BENCH_PACKAGES)" WINDOWS_PACKAGES=

configure: deps
	cmake -S . -B build $(CMAKE_FLAGS) -DQV_WINDOWS_JOBS=$(JOBS)

build: configure
	cmake --build build -j $(JOBS)

build-checked: deps
	cmake -S . -B build $(CHECKED_FLAGS) -DQV_WINDOWS_JOBS=$(JOBS)
	cmake --build build -j $(JOBS)

build-asan: deps
	cmake -S . -B build-asan $(CHECKED_FLAGS) -DQV_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)

# The PC/SC driver's thread tests under ThreadSanitizer: only they and what they link are built.
build-tsan: deps
	cmake -S . -B build-tsan $(CHECKED_FLAGS) -DQV_TSAN=ON
	cmake --build build-tsan -j $(JOBS) --target qvpcsc_entry_tests

# qvreader.dll, its import library libqvreader.dll.a and qvcard.exe, in build-windows/.
windows: deps
	cmake -S . -B build-windows $(CMAKE_FLAGS) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
	cmake --build build-windows -j $(JOBS)

# The Windows developer's kit, build-windows/qvreader-VERSION-win32.zip: the DLL, qvcard.exe and
# the example stripped, the header, the import libraries and their module definition file,
# README-windows.md. `cmake --install build-windows` lays out the same files (by default in
# build-windows/qvreader-VERSION-win32/, elsewhere with --prefix; --strip as in the zip).
windows-package: windows
	cmake --build build-windows --target package

# Every CMake build type a packager may choose, warnings as errors, each in build-TYPE/.
build-types: deps
	@for t in $(BUILD_TYPES); do \
	  cmake -S . -B build-$$t -G Ninja -DCMAKE_BUILD_TYPE=$$t -DQV_WERROR=ON && \
	  cmake --build build-$$t -j $(JOBS) || exit 1; \
	done

test-fast: build-checked
	cd build && ctest --output-on-failure -j $(JOBS)

# The fuzz targets with libFuzzer, ASan and UBSan (clang); only they are built here.
build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CHECKED_FLAGS) -DQV_SANITIZE=ON -DQV_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets

build-coverage: deps
	CC=clang CXX=clang++ cmake -S . -B build-coverage $(CMAKE_FLAGS) -DQV_COVERAGE=ON
	cmake --build build-coverage -j $(JOBS) --target fuzz_targets

test: test-fast build-asan build-tsan build-fuzz
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -L driver_threads -j $(JOBS)
	cd build-fuzz && ctest --output-on-failure -L fuzz -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS (fork mode, 4 workers); findings fail the run.
fuzz: build-fuzz
	fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# Line coverage of src/ over the seed corpora and what `make fuzz` has found.
fuzz-coverage: build-coverage
	fuzz/coverage.sh build-coverage build-fuzz

# The tour on the built-in emulator; `./build/tools/qvcard/qvcard --trace demo` shows the frames.
demo: configure
	cmake --build build -j $(JOBS) --target qvcard
	./build/tools/qvcard/qvcard demo

# Measures, asserts nothing: the benchmarks of bench/, written up in docs/performance.md.
bench: bench-deps build
	bash bench/report.sh build docs

# Into CMAKE_INSTALL_PREFIX (default /usr/local) or PREFIX, under DESTDIR when given. Installed
# onto this machine as root, the loader's cache is refreshed so that programs find the library.
install: install-deps
	cmake -S . -B build-install $(CMAKE_FLAGS) -DBUILD_TESTING=OFF
	cmake --build build-install -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install build-install $(if $(PREFIX),--prefix "$(PREFIX)")
	@if [ -z "$(DESTDIR)" ] && [ "$$(id -u)" = 0 ]; then ldconfig; fi

format:
	find src sim tests tools include -name '*.cpp' -o -name '*.h' -o -name '*.c' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-windows build-fuzz build-coverage build-install $(addprefix build-,$(BUILD_TYPES))
