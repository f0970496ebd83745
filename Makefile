# The commands of the README.
.PHONY: test setup run bench
test:
	scripts/test
setup:
	scripts/setup
# Set-up, build, and open the Tosvik window.
run: setup
	cmake -S . -B build/release -G Ninja
	cmake --build build/release --target tosvik
	build/release/tosvik
# The whole-job benchmark against the peer tools (builds its corpus on first use).
bench: setup
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build/bench --target tosvik-driver
	TOSVIK_BENCH_DRIVER=build/bench/tosvik-driver /usr/bin/python3 bench/run_job_bench.py
