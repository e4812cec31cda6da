# A thin layer over CMake. Missing Debian packages are installed first when run as root.
BUILD ?= build
JOBS ?= $(shell nproc)
PACKAGES := cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev clang-format help2man
# SCSI words (opcode names, sense keys, ASC/ASCQ text) from sg3_utils' library, for the 64-bit
# tools and, through Debian's i386 architecture, the 32-bit host; sg3-utils and sdparm for the
# checks that decode the same bytes with them.
PACKAGES += libsgutils2-dev:$(shell dpkg --print-architecture) libsgutils2-dev:i386 sg3-utils sdparm
# The driver files: the i686 Windows cross compiler, and Debian's python3 with pefile for the
# checksum and the structural check.
PACKAGES += g++-mingw-w64-i686 binutils-mingw-w64-i686 python3 python3-pefile
# The 32-bit host that runs those files: g++ -m32, and GoogleTest's source to build it 32-bit.
PACKAGES += g++-multilib googletest
# The fuzz targets, whose corpus every test run replays: Debian's clang with libFuzzer.
PACKAGES += clang libclang-rt-14-dev

.PHONY: all demo install test sanitize deps configure clean format format-check matrix fuzz bench \
	bench-instructions qemu-deps qemu-test dist dist-check wine-check

all: configure
	cmake --build $(BUILD) -j $(JOBS)

# Installs the Debian packages of the list $(1) that are missing (as root), or names them.
define install_missing
	@missing=$$(for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:" $$missing; \
	    (apt-get install -y --no-install-recommends $$missing >/dev/null 2>&1 || \
	     (apt-get update >/dev/null && apt-get install -y --no-install-recommends $$missing >/dev/null)) \
	     || { echo "could not install:" $$missing; exit 1; }; \
	  else \
	    echo "missing Debian packages (run as root or install them):" $$missing; exit 1; \
	  fi; \
	fi
endef

deps:
	@dpkg --print-foreign-architectures | grep -qx i386 || [ "$$(id -u)" != 0 ] || \
	  { dpkg --add-architecture i386 && apt-get update >/dev/null; }
	$(call install_missing,$(PACKAGES))

configure: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja >/dev/null

# The two driver files, build/windows/brivane.mpd and build/windows/brivanew2.sys (also part of all).
.PHONY: windows
windows: configure
	cmake --build $(BUILD) --target windows -j $(JOBS)

# The demo needs the command-line host only, not every test and benchmark.
demo: configure
	cmake --build $(BUILD) --target brivane-sim -j $(JOBS)
	$(BUILD)/bin/brivane-sim demo

# brivane-sim, brivane-sim32 (the 32-bit host that runs --image) and brivane-port, their man pages
# and bash completions under PREFIX (CMake's default: /usr/local), below DESTDIR when given.
install: configure
	cmake --build $(BUILD) --target programs -j $(JOBS)
	$(if $(DESTDIR),DESTDIR=$(DESTDIR)) cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# Every data-port mode of both builds on a disk and a CD-ROM (brivane-sim bench), with its chart
# in $(BUILD)/bench.svg; BENCH_ARGS adds options (--iterations N, --json, ...).
bench: configure
	cmake --build $(BUILD) --target brivane-sim -j $(JOBS)
	$(BUILD)/bin/brivane-sim bench --plot $(BUILD)/bench.svg $(BENCH_ARGS)

# Instructions per simulated request under callgrind (deterministic, so the figure can be checked
# on any machine): 4 KB and 64 KB PIO32 disk reads in both builds.
CALLGRIND_PACKAGES := valgrind
bench-instructions: configure
	$(call install_missing,$(CALLGRIND_PACKAGES))
	cmake --build $(BUILD) --target brivane-sim -j $(JOBS)
	bench/instructions.sh $(BUILD)/bin/brivane-sim

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole fault matrix: every request class, fault, data-port mode and DRQ type, in both
# builds (the default test run takes a rotating part of it). One summary line per request class.
matrix: configure
	cmake --build $(BUILD) --target tests_e2e -j $(JOBS)
	for build in win9x win2000; do \
	  BRIVANE_MATRIX=full $(BUILD)/bin/tests_e2e --build=$$build --gtest_filter='Classes/FaultMatrix.*' \
	    --gtest_brief=1 || exit 1; \
	done

# The fuzz targets (Debian's clang with libFuzzer; every target runs both builds), each for
# FUZZ_SECONDS from the seed corpus in fuzz/corpus/<target> (inputs up to 4096 bytes, or the
# longest seed: the PE loader's seeds are whole driver files); what they find that is new goes to
# $(FUZZ_BUILD)/corpus/<target>, a crash to the current directory.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz: deps
	@[ -f $(FUZZ_BUILD)/build.ninja ] || cmake -S . -B $(FUZZ_BUILD) -G Ninja -DBRIVANE_FUZZ=ON \
	  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build $(FUZZ_BUILD) --target fuzzers -j $(JOBS)
	@for seeds in fuzz/corpus/*/; do \
	  name=$$(basename $$seeds); mkdir -p $(FUZZ_BUILD)/corpus/$$name; \
	  longest=$$(for seed in $$seeds*; do wc -c <$$seed; done | sort -n | tail -1); \
	  echo "== $$name: $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/bin/$$name -max_total_time=$(FUZZ_SECONDS) \
	    -max_len=$$(( longest > 4096 ? longest : 4096 )) -print_final_stats=1 \
	    $(FUZZ_BUILD)/corpus/$$name $$seeds || exit 1; \
	done

# Every test again under AddressSanitizer and UndefinedBehaviorSanitizer (the fuzz corpus check,
# sanitized already, is left out). Its programs are never installed: they link position-dependent,
# which spares each of the many short test processes the relocations of a sanitized program. Unoptimised, with line tables: a report's backtrace names file
# and line, and full debug information would cost a fifth more compile time.
sanitize: deps
	@[ -f build-sanitize/build.ninja ] || cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined" \
	  -DCMAKE_EXE_LINKER_FLAGS=-no-pie -DBRIVANE_FUZZ_CHECK=OFF >/dev/null
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ctest --output-on-failure -j $(JOBS)

# brivane-port in a QEMU guest against QEMU's own IDE disk and ATAPI CD-ROM on an isa-ide channel at
# the card's ports, both builds, a table of PASS/FAIL per case (tests/qemu/run.sh). Its packages
# only here, so that make test never needs them: QEMU, a Debian kernel (ATA drivers as modules,
# none loaded), the static busybox for the initramfs, cpio to pack it.
QEMU_PACKAGES := qemu-system-x86 linux-image-amd64 busybox-static cpio file python3
qemu-deps:
	$(call install_missing,$(QEMU_PACKAGES))

qemu-test: configure qemu-deps
	cmake --build $(BUILD) --target brivane-port windows -j $(JOBS)
	tests/qemu/run.sh $(BUILD)/bin/brivane-port $(BUILD)/qemu

# The release archive $(BUILD)/dist/brivane-VERSION.zip: both driver files, the INFs,
# txtsetup.oem, docs/options.md, an installation guide per host and SHA256SUMS.
dist: configure
	cmake --build $(BUILD) --target dist -j $(JOBS)

# make dist twice, each in a clean tree of the last commit, and the two archives compared byte for
# byte; the listing and both checksums.
dist-check:
	platform/windows/dist_check.sh $(BUILD)/dist-check

# The installation files through Wine's setupapi alone (ctest's windows.inf; it installs wine64
# and the x86-64 mingw-w64 compiler when it can, and is skipped where it cannot).
wine-check: windows
	tests/windows/inf_check.sh $(BUILD)/windows platform/windows $(BUILD)/inf-check || [ $$? = 77 ]

format: deps
	clang-format -i $$(git ls-files '*.cpp' '*.h')

# Every C++ file as clang-format leaves it; lists the files that differ.
format-check: deps
	@clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)
