# The two commands of the README.
.PHONY: test setup
test:
	scripts/test
setup:
	scripts/setup
