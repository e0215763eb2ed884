# The two commands of the README. Both set up what is missing first.
JOBS ?= $(shell nproc)

# What a target needs beyond the packages of the build and the tests (scripts/bootstrap installs
# those, and any extra package it is given).
FUZZ_PACKAGES = clang-19 libclang-rt-19-dev
LOAD_PACKAGES = nginx-light wrk

.PHONY: run test bootstrap build build-release test-tsan bench fuzz format clean test-windows package-windows

bootstrap:
	scripts/bootstrap

build: bootstrap
	cmake --preset debug >/dev/null
	cmake --build --preset debug -j $(JOBS)

build-release: bootstrap
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# Runs the service in run/ (its working folder: logs/, records/, archive/ appear there). Builds the
# service alone: the tests and benchmarks of the release tree wait for `make bench`.
run: bootstrap
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target velmora
	mkdir -p run
	cd run && exec ../build/release/velmora

test: build
	ctest --preset debug -j $(JOBS)

# The concurrency tests again under ThreadSanitizer: requests side by side through the server and
# its blocking pool, listings parsing on every core beside deletions and signal lookups, and a
# listing held in the middle of its parse while cached records are read and deleted.
TSAN_TESTS = record_endpoints_test record_service_parallel_test record_service_linux_test server_test blocking_pool_test parallel_for_test
test-tsan: bootstrap
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target $(TSAN_TESTS)
	TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -j $(JOBS) -R 'Concurrency|RecordServiceParallel|RecordListing|ServerTest|BlockingPool|ParallelFor'

# Benchmarks (Google Benchmark) and the load comparison with nginx, on a release build.
bench: build-release
	scripts/bootstrap $(LOAD_PACKAGES)
	for b in build/release/bench/*_bench; do $$b; done
	bench/load.sh build/release

# Fuzz targets (clang's libFuzzer, ASan + UBSan), FUZZ_SECONDS each from a copy of fuzz/corpus
# in build/fuzz; a crashing input is kept in build/fuzz/artifacts/. fuzz-ci is the short run of CI.
.PHONY: fuzz-ci
FUZZ_SECONDS ?= 60
fuzz:
	scripts/bootstrap $(FUZZ_PACKAGES)
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz

fuzz-ci:
	$(MAKE) fuzz FUZZ_SECONDS=15

format:
	find src tests bench fuzz -name '*.h' -o -name '*.cpp' | xargs clang-format -i

clean:
	rm -rf build

# The Windows executable, cross-built with MinGW-w64; its unit tests and a smoke test under Wine.
test-windows:
	scripts/bootstrap-windows
	scripts/build-windows-deps
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)
	scripts/with-wine ctest --preset windows -j $(JOBS)
	scripts/smoke-windows
	cmake --build --preset windows --target msi
	scripts/test-msi-windows

# The Windows installer: build/windows/velmora-<version>.msi (wixl from msitools).
package-windows:
	scripts/bootstrap-windows
	scripts/build-windows-deps
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS) --target msi

.PHONY: soak soak-ci soak-ping

# Load and soak run on loopback against the release build: /ping latency with and without 10,000
# idle connections, then 32 clients mixing uploads, listings, deletions and signals for 60 s.
soak: build-release
	scripts/bootstrap $(LOAD_PACKAGES)
	bench/soak.sh build/release full

# /ping and a cached record's /signal latency alone, then while ten listings parse 1,500 cold
# documents and eight 8 MiB uploads run.
soak-ping: build-release
	bench/soak.sh build/release loaded-ping

# The short soak (8 clients, 10 s) against a ThreadSanitizer build of the service; fails on a race.
soak-ci: bootstrap
	cmake --preset tsan -DVELMORA_BENCH=ON >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target velmora soak_tool
	bench/soak.sh --ci build/tsan
