# The two commands a newcomer needs: `make play` and `make test`.
JOBS ?= $(shell nproc)

.PHONY: help play test check build build-asan build-fuzz windows deps deps-player

# Plain `make` lists the targets.
help:
	@echo "make play         build the game, its pack and the sound library, then play"
	@echo "make test         build everything and run every test (normal, sanitizers, fuzz)"
	@echo "make check        the normal build and the quick tests (no real windows, valgrind, soak)"
	@echo "make bench        measure the engine against SDL2 and SFML (results in build/bench/)"
	@echo "make build        build everything in build/ (also build-asan, build-fuzz)"
	@echo "make windows      the 32-bit Windows build in build-win32/dist/"
	@echo "make deps         install the Debian packages of the build and the tests"
	@echo "make deps-player  install only those the game needs"
	@echo "JOBS=n            parallel jobs (default: every core)"

deps:
	@bash scripts/deps.sh

deps-player:
	@bash scripts/deps.sh --player

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

build-fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

# The 32-bit Windows build in build-win32/dist/; its pack is made by the Linux build's bexpack.
windows: build
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)

# Only what the player needs: the game, its pack and the sound library.
play: deps-player
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target zelgame game_pack bexbass
	build/dist/zelgame

# Every test on the normal build; then the suite again under the address and undefined-behaviour
# sanitizers with LeakSanitizer on (tests on a real display run there with leak detection off:
# the system's GL driver is unloaded at exit, so its leaks cannot be told apart from ours; the
# soak and valgrind runs are left to the normal build); then each fuzz target for a short while.
# The normal build's run includes the Windows game under Wine; the Windows build's own tests
# run there too.
test: build build-asan build-fuzz windows
	ctest --preset default -j $(JOBS)
	ctest --preset windows -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	ctest --preset asan-realwindow -j $(JOBS)
	ctest --preset fuzz -j $(JOBS)

# The quick run for everyday work: the normal build and every test but the real windows (Linux
# and Wine), the valgrind session and the soak run (the labels are listed in the README).
check: build
	ctest --preset default -j $(JOBS) --label-exclude 'realwindow|wine|valgrind|soak'

# Benchmarks against SDL2 and SFML: own build folder, results in build/bench/.
.PHONY: bench
BENCH_BUILD ?= build-bench
bench: deps
	@bash scripts/deps.sh libsfml-dev python3-matplotlib
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBEX_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	/usr/bin/python3 bench/run_bench.py $(BENCH_BUILD) build/bench
