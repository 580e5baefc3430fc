# Front door of the project. `make test` is the one command a newcomer needs.
SHELL := /bin/bash
.DEFAULT_GOAL := test

BUILD      ?= build
GENERATOR  ?= Ninja
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CMAKE_EXTRA ?=

ifeq ($(CI),true)
  WERROR := -DQUILLET_WERROR=ON
else
  WERROR ?=
endif

# A compiler cache speeds up rebuilds when one is installed; the build never needs it.
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
DEPS := $(shell cat packaging/deps/*.txt 2>/dev/null | sed -e 's/\#.*//' | tr -s ' \t' '\n' | sort -u)

.PHONY: deps build test e2e asan tsan bench fuzz run demo install clean

# Installs every Debian package the build and the tests need; does nothing when all
# of them are already there.
deps:
	@missing=$$(for p in $(DEPS); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi
	@$(SUDO) packaging/odbc/enable-pooling

define configure_and_build
	cmake -S . -B $(1) -G $(GENERATOR) $(WERROR) $(LAUNCHER) $(2) $(CMAKE_EXTRA)
	cmake --build $(1) -j $(JOBS)
endef

build:
	$(call configure_and_build,$(BUILD),)

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The end-to-end runs at full size: the service as a process against PostgreSQL, slapd and
# an SMTP relay (a directory of 50,000 entries, the faults of docs/operations.md). make test
# runs the same tests at reduced sizes.
e2e: deps build
	cd $(BUILD) && QUILLET_E2E_FULL=1 ctest -L e2e --output-on-failure -j $(JOBS)

asan: deps
	$(call configure_and_build,build-asan,-DQUILLET_SANITIZE=asan -DQUILLET_BENCH=OFF)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

tsan: deps
	$(call configure_and_build,build-tsan,-DQUILLET_SANITIZE=tsan -DQUILLET_BENCH=OFF)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS)

bench: deps
	$(call configure_and_build,build-bench,-DCMAKE_BUILD_TYPE=Release)
	@for b in $$(cat build-bench/benches.txt); do echo "== $$b"; build-bench/bench/$$b || exit 1; done

# Builds the fuzz targets with clang and runs each for FUZZ_SECONDS on its seed corpus.
fuzz: deps
	$(call configure_and_build,build-fuzz,-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUILLET_FUZZ=ON -DQUILLET_SANITIZE=asan -DQUILLET_BENCH=OFF)
	@while IFS='|' read -r name corpus; do \
	  [ -n "$$name" ] || continue; \
	  echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  mkdir -p build-fuzz/corpus/$$name; \
	  build-fuzz/fuzz/$$name -max_total_time=$(FUZZ_SECONDS) build-fuzz/corpus/$$name $$corpus || exit 1; \
	done < build-fuzz/fuzzers.txt

# The demo environment under var/ (registry, configuration database, mail system, logs,
# RPC socket, secrets); prepared once, reused afterwards. `rm -rf var` starts it afresh.
demo: deps build
	packaging/demo/prepare-demo var $(BUILD)

# Runs the service in console mode against the demo, as the calling user. Keys: H health,
# U configuration update, X (or Ctrl+C) stop. Standard input that is not a terminal is not
# read: `make run &` runs until SIGTERM or SIGINT.
run: demo
	QUILLET_REGISTRY_DIR=$(CURDIR)/var/registry $(BUILD)/bin/quillet-mailstore -console

# Installs the built service for systemd (as root): packaging/install.
install:
	packaging/install $(BUILD)

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz
