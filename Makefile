# The two set-up commands: `make run` and `make test`. Both bring what is missing first.
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
XVFB_JOBS ?= $(if $(filter 1,$(JOBS)),1,2)
BUILD     ?= build
FUZZ_TIME ?= 30
PREFIX    ?= /usr/local
PAMDIR    ?= /etc/pam.d

.PHONY: all deps configure build run test test-sanitize bench fuzz fuzz-smoke install uninstall clean

all: build

deps:
	@./scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@./scripts/run-default-world $(BUILD)

# The tests under Xvfb run the program at idle priority; beside the others it would get no time
# at all, so they run after them, fewer at once. Both groups run even when the first fails.
test: build
	@cd $(BUILD) && status=0; \
		ctest --output-on-failure --no-tests=error -j $(JOBS) -E '^Xvfb' || status=1; \
		ctest --output-on-failure --no-tests=error -j $(XVFB_JOBS) -R '^Xvfb' || status=1; \
		exit $$status

test-sanitize: deps
	@cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_SANITIZE=ON -DKELVO_BENCH=OFF >/dev/null
	@cmake --build build-sanitize -j $(JOBS)
	@# Under a real X display SDL loads system libraries (D-Bus, X11 helpers) that keep
	@# allocations for the life of the process; those tests run without the leak check.
	@cd build-sanitize && status=0; \
		ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp \
		ctest --output-on-failure --no-tests=error -j $(JOBS) -E '^Xvfb' || status=1; \
		ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure --no-tests=error -j $(XVFB_JOBS) -R '^Xvfb' || status=1; \
		exit $$status

# The flight records its first frame at 1920x1080 for the replay against llvmpipe; then the rest.
bench: build
	@$(BUILD)/bench/bench_flight --record $(BUILD)/bench/flight-1080p.rec
	@$(BUILD)/bench/bench_replay $(BUILD)/bench/flight-1080p.rec
	@for b in $(BUILD)/bench/bench_*; do case "$$b" in */bench_flight|*/bench_replay) ;; *) [ -x "$$b" ] && "$$b" || true ;; esac; done

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DKELVO_FUZZ=ON -DKELVO_TESTS=OFF -DKELVO_BENCH=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS)

fuzz-smoke: fuzz
	@./scripts/fuzz-run build-fuzz $(FUZZ_TIME)

# DESTDIR, when given, goes before every installed path.
install: build
	@DESTDIR="$(DESTDIR)" PREFIX="$(PREFIX)" PAMDIR="$(PAMDIR)" ./scripts/install-kelvo $(BUILD)

uninstall:
	@DESTDIR="$(DESTDIR)" PREFIX="$(PREFIX)" PAMDIR="$(PAMDIR)" ./scripts/install-kelvo --uninstall $(BUILD)

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz
