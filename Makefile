# The two commands of the README. Both set up what is missing first.
JOBS ?= $(shell nproc)

# What a target needs beyond the packages of the build and the tests (scripts/bootstrap installs
# those, and any extra package it is given).
FUZZ_PACKAGES = clang-19 libclang-rt-19-dev
THREAD_SAFETY_PACKAGES = clang-19
LOAD_PACKAGES = nginx-light wrk
BROWSER_PACKAGES = chromium firefox-esr python3 libnss3-tools openssl
CLIENT_PACKAGES = curl wget libwww-perl python3 default-jdk-headless nodejs
# Node.js with its npm: a nodejs package that carries npm conflicts with Debian's separate npm
# package, which is installed only where no npm came with Node.js (contract_npm); the npm tools
# themselves come from tests/contract/package-lock.json.
CONTRACT_PACKAGES = nodejs
contract_npm = command -v npm >/dev/null || scripts/bootstrap npm

.PHONY: run test bootstrap build build-release test-tsan check-thread-safety bench fuzz format clean test-windows package-windows test-browser test-clients test-contract mock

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

# The release service as headless Chromium and Firefox meet it, from pages of allowed and foreign
# origins, on the workstation and from another PC, local development pages and public HTTPS pages
# under Local Network Access, and what velmora-check says of them (scripts/test-browser says what is
# checked). Builds the service and the check alone.
test-browser: bootstrap
	scripts/bootstrap $(BROWSER_PACKAGES)
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target velmora velmora-check
	scripts/test-browser build/release/velmora

# The release service as the common HTTP clients meet it: curl (HTTP/1.1, HTTP/1.0, chunked,
# 100-continue, multipart, the service as its proxy), wget, Perl LWP, Python urllib, Java's two
# clients and Node fetch each upload, list, fetch the signal and delete (scripts/test-clients says
# what is checked). Builds the service alone.
test-clients: bootstrap
	scripts/bootstrap $(CLIENT_PACKAGES)
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target velmora
	scripts/test-clients build/release/velmora

# The contract docs/openapi.yaml: linted, the example client type-checked against the types
# generated from it, and a scripted session through a validating proxy in front of the release
# service, which must also fail against planted copies of the document (scripts/test-contract).
test-contract: bootstrap
	scripts/bootstrap $(CONTRACT_PACKAGES)
	$(contract_npm)
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target velmora velmora-check
	scripts/test-contract build/release/velmora

# A mock of the service made from docs/openapi.yaml, for front-end work without a workstation:
# it answers every documented request with the document's examples (docs/front-end.md).
MOCK_PORT ?= 4010
mock: bootstrap
	scripts/bootstrap $(CONTRACT_PACKAGES)
	$(contract_npm)
	cd tests/contract && npm ci --no-audit --no-fund --loglevel=error
	tests/contract/node_modules/.bin/prism mock docs/openapi.yaml --host 127.0.0.1 --port $(MOCK_PORT)

# The concurrency tests again under ThreadSanitizer: requests side by side through the server and
# its blocking pool, listings parsing on every core beside deletions and signal lookups, a listing
# held in the middle of its parse while cached records are read and deleted, log lines from many
# threads. tests/CMakeLists.txt names them (target concurrency_tests, label concurrency).
test-tsan: bootstrap
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target concurrency_tests
	TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -j $(JOBS) -L concurrency

# Every library and program built by clang 19 with its thread-safety analysis as errors: each
# GUARDED_BY member touched only under its lock, each REQUIRES met, the lock order (ACQUIRED_BEFORE)
# kept. Then the ThreadSafety tests show that the build refuses planted faults
# (tests/base/planted_lock_faults.cpp).
check-thread-safety: bootstrap
	scripts/bootstrap $(THREAD_SAFETY_PACKAGES)
	cmake --preset thread-safety >/dev/null
	cmake --build --preset thread-safety -j $(JOBS)
	ctest --preset thread-safety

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

# The Windows executable, cross-built with MinGW-w64; its unit tests and a smoke test under Wine;
# the package signed with a throwaway test certificate, from files and from a SoftHSM token, with
# time stamps from a time-stamping authority on loopback, its signatures checked
# (scripts/test-signing-windows), and the signed MSI installed, upgraded and uninstalled under Wine.
test-windows:
	scripts/bootstrap-windows
	scripts/build-windows-deps
	cmake --preset windows $(SIGNING) >/dev/null
	cmake --build --preset windows -j $(JOBS)
	scripts/with-wine ctest --preset windows -j $(JOBS)
	scripts/smoke-windows
	scripts/test-signing-windows
	scripts/test-msi-windows build/windows build/windows/test-signed/velmora-*.msi

# The Windows installer: build/windows/velmora-<version>.msi (wixl from msitools). Signed
# (Authenticode: the programs, then the MSI) when given a code-signing key, either as files
#   make package-windows SIGN_PKCS12=publisher.pfx SIGN_PASSWORD_FILE=password.txt
#   make package-windows SIGN_CERT=publisher.crt SIGN_KEY=publisher.key [SIGN_PASSWORD_FILE=...]
# or on a hardware token or HSM, through its vendor's PKCS#11 module (URIs in single quotes)
#   make package-windows SIGN_PKCS11_MODULE=/path/to/vendor-pkcs11.so \
#     SIGN_PKCS11_KEY='pkcs11:token=...;object=...;type=private' \
#     SIGN_PKCS11_CERT='pkcs11:token=...;object=...;type=cert' (or SIGN_CERT=chain.pem) SIGN_PIN_FILE=pin.txt
# and SIGN_TIMESTAMP_URL=<the CA's RFC 3161 server> for a release; see docs/windows.md. The names
# are given on every call: a call without them builds an unsigned package.
package-windows:
	$(if $(findstring pin-value,$(SIGN_PKCS11_KEY)$(SIGN_PKCS11_CERT)),$(error package-windows: \
	a PKCS#11 URI holds the PIN (pin-value); put the PIN in the file SIGN_PIN_FILE names instead))
	scripts/bootstrap-windows
	scripts/build-windows-deps
	cmake --preset windows $(SIGNING) >/dev/null
	cmake --build --preset windows -j $(JOBS) --target msi
	$(if $(SIGN_PKCS12)$(SIGN_CERT)$(SIGN_PKCS11_KEY),,@echo "package-windows: the package is unsigned \
	(no SIGN_PKCS12, SIGN_CERT/SIGN_KEY or SIGN_PKCS11_KEY given)")

# Only file names and PKCS#11 URIs reach CMake and the echoed commands; the password or PIN stays
# in its file.
signing_file = "$(if $(1),$(abspath $(1)))"
SIGNING = -DVELMORA_SIGN_PKCS12=$(call signing_file,$(SIGN_PKCS12)) \
	-DVELMORA_SIGN_CERT=$(call signing_file,$(SIGN_CERT)) \
	-DVELMORA_SIGN_KEY=$(call signing_file,$(SIGN_KEY)) \
	-DVELMORA_SIGN_PASSWORD_FILE=$(call signing_file,$(SIGN_PASSWORD_FILE)) \
	-DVELMORA_SIGN_PKCS11_MODULE=$(call signing_file,$(SIGN_PKCS11_MODULE)) \
	-DVELMORA_SIGN_PKCS11_KEY='$(SIGN_PKCS11_KEY)' \
	-DVELMORA_SIGN_PKCS11_CERT='$(SIGN_PKCS11_CERT)' \
	-DVELMORA_SIGN_PIN_FILE=$(call signing_file,$(SIGN_PIN_FILE)) \
	-DVELMORA_SIGN_TIMESTAMP_URL="$(SIGN_TIMESTAMP_URL)"

.PHONY: soak soak-ci soak-ping soak-memory

# Load and soak run on loopback against the release build: /ping latency with and without 10,000
# idle connections, then 32 clients mixing uploads, listings, deletions and signals for 60 s.
soak: build-release
	scripts/bootstrap $(LOAD_PACKAGES)
	bench/soak.sh build/release full

# /ping and a cached record's /signal latency alone, then while ten listings parse 1,500 cold
# documents and eight 8 MiB uploads run.
soak-ping: build-release
	bench/soak.sh build/release loaded-ping

# The service's resident memory after one 30 MiB upload, around two bursts of 15 concurrent ones
# and beside 200 idle connections that each sent a 1000 KiB target (as root: see bench/soak.sh).
soak-memory: build-release
	bench/soak.sh build/release memory

# The short soak (8 clients, 10 s) against a ThreadSanitizer build of the service; fails on a race.
soak-ci: bootstrap
	cmake --preset tsan -DVELMORA_BENCH=ON >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target velmora soak_tool
	bench/soak.sh --ci build/tsan
