# Thin driver over CMake. make: build; make run: setup in a fresh copy of the
# sample demo folder; make test: every test, under ASan and UBSan.

BUILD_PACKAGES := cmake ninja-build clang lld llvm libgtest-dev python3
TEST_PACKAGES := tmux

.PHONY: all host run test build-deps test-deps clean

all: host

build-deps:
	@scripts/need-packages $(BUILD_PACKAGES)

test-deps: build-deps
	@scripts/need-packages $(TEST_PACKAGES)

host: build-deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug

run: host
	rm -rf build/run
	cp -r demo build/run
	cd build/run && ../host/setup

test: test-deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan -j $$(nproc)

clean:
	rm -rf build
