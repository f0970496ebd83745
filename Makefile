# The two commands of the README.
.PHONY: test setup
test:
	scripts/test
setup:
	scripts/setup
# The whole-job benchmark against the peer tools (builds its corpus on first use).
.PHONY: bench
bench:
	cmake -S . -B build/release -G Ninja -DTOSVIK_BENCH=ON -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j6 --target tosvik-driver
	bench/run_job_bench.py
