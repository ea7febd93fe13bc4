# Front door. `make check` and `make demo` do all their own set-up.
BUILD      ?= build
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

.PHONY: all deps build check check-core check-asan check-tsan demo bench fuzz install clean translations

all: build

deps:
	@bash scripts/install-deps.sh

# Configuring every time is cheap and picks up module folders added since.
build: deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# Every test: the normal build (core and window), then the core again under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer.
check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300
	$(MAKE) check-asan check-tsan

check-asan: deps
	cmake -S . -B $(BUILD)/asan -DKESTROW_UI=OFF -DKESTROW_BENCH=OFF -DKESTROW_SANITIZE=address
	cmake --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -L core --timeout 600

check-tsan: deps
	cmake -S . -B $(BUILD)/tsan -DKESTROW_UI=OFF -DKESTROW_BENCH=OFF -DKESTROW_SANITIZE=thread
	cmake --build $(BUILD)/tsan -j $(JOBS)
	cd $(BUILD)/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) -L core --timeout 600

ROUTER ?= builtin
demo: build
	bash scripts/demo.sh $(BUILD) $(ROUTER)

# Brings translations/*.ts up to date with the texts of ui/ (lupdate): new texts
# come in unfinished (shown in English until translated), vanished ones go.
translations: build
	cmake --build $(BUILD) --target update_translations

bench: build
	bash scripts/bench.sh $(BUILD)

FUZZ_SECONDS ?= 60
fuzz: deps
	bash scripts/fuzz.sh $(BUILD)/fuzz $(FUZZ_SECONDS)

install: build
	cmake --install $(BUILD)

uninstall:
	cmake --build $(BUILD) --target uninstall

# The Debian packages, from a clean copy of the working tree, into $(BUILD)/deb,
# lintian-checked (scripts/make-deb.sh). Not part of `make check`.
.PHONY: deb check-package uninstall
deb:
	@bash scripts/install-deps.sh deb
	bash scripts/make-deb.sh $(BUILD)/deb $(JOBS)

# Installs the packages of `make deb` on this machine with apt, checks them,
# then purges them and shows that nothing they installed is left (needs root).
check-package:
	@bash scripts/install-deps.sh deb
	bash scripts/check-package.sh $(BUILD)/deb

# The same inside a clean Debian 12 root made with debootstrap in $(PACKAGE_ROOT),
# outside build/ so that no `make clean` can reach into its mounts
# (kept for the next run; remove it with rm -rf). Needs root.
PACKAGE_ROOT ?= /var/tmp/kestrow-package-root
.PHONY: check-package-root
check-package-root:
	@bash scripts/install-deps.sh deb
	bash scripts/check-package-root.sh $(BUILD)/deb $(PACKAGE_ROOT)

clean:
	rm -rf $(BUILD)

# Soak: the gadget and the monitor against chaos routers (scripts/soak.sh), not part
# of `make check`. SOAK_SECONDS long (default two hours), SOAK_ROUTERS for the
# monitor; `make soak-short` is the few minutes CI can afford.
SOAK_SECONDS ?= 7200
SOAK_ROUTERS ?= 200
.PHONY: soak soak-short
soak: build
	bash scripts/soak.sh $(BUILD) $(SOAK_SECONDS) $(SOAK_ROUTERS)

soak-short: build
	bash scripts/soak.sh $(BUILD) 240 50 $(BUILD)/soak-short

# `make soak-large`: the monitor against 2 000 chaos routers for 15 minutes, in
# $(BUILD)/soak-large (some 4 500 processes: each chaos router has a simulator).
SOAK_LARGE_SECONDS ?= 900
SOAK_LARGE_ROUTERS ?= 2000
.PHONY: soak-large
soak-large: build
	bash scripts/soak.sh $(BUILD) $(SOAK_LARGE_SECONDS) $(SOAK_LARGE_ROUTERS) $(BUILD)/soak-large

# `make soak-asan` and `make soak-tsan`: the short soak with every program of it
# (the gadget with its window and History module, the monitor, the chaos router
# and the simulator) built under ASan+UBSan or TSan, in $(BUILD)/soak-asan or
# $(BUILD)/soak-tsan; any sanitizer report fails the run. Not in CI (too slow there).
SOAK_SAN_TARGETS = kestrow kestrow_history_window kestrow-monitor kestrow-chaosrouter kestrow-routersim
.PHONY: soak-asan soak-tsan
soak-asan: deps
	cmake -S . -B $(BUILD)/soak-asan -DKESTROW_UI=ON -DKESTROW_BENCH=OFF -DKESTROW_SANITIZE=address
	cmake --build $(BUILD)/soak-asan -j $(JOBS) --target $(SOAK_SAN_TARGETS)
	bash scripts/soak.sh $(BUILD)/soak-asan 240 50 $(BUILD)/soak-asan/soak

soak-tsan: deps
	cmake -S . -B $(BUILD)/soak-tsan -DKESTROW_UI=ON -DKESTROW_BENCH=OFF -DKESTROW_SANITIZE=thread
	cmake --build $(BUILD)/soak-tsan -j $(JOBS) --target $(SOAK_SAN_TARGETS)
	bash scripts/soak.sh $(BUILD)/soak-tsan 240 50 $(BUILD)/soak-tsan/soak
