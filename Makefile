# The commands of the README.
.PHONY: test setup run
test:
	scripts/test
setup:
	scripts/setup
# Set-up, build, and open the Tosvik window.
run: setup
	cmake -S . -B build/release -G Ninja
	cmake --build build/release --target tosvik
	build/release/tosvik
