# Thin driver over CMake. make: build the hosted and the DOS programs; make
# run: setup in a fresh copy of the sample demo folder; make run-tunepick:
# tunepick in that folder; make run-window, make run-tunepick-window: the
# same in a window; make dist: the DOS programs as a zip, and the page as
# a zip for any static web host; make test:
# every test, under ASan and UBSan, the DOSBox runs included; make fuzz: the
# timed fuzzing; make pictures:
# the README's pictures in docs/; make bench: the benchmarks, one table;
# make web: the page in build/web/; make run-web: the page served on this
# machine; make release: the hosted programs optimised; make install: them,
# their manual pages and the README under PREFIX; make uninstall: what make
# install put there taken away again.

BUILD_PACKAGES := cmake ninja-build clang lld llvm binutils libgtest-dev python3 zlib1g-dev console-data libsdl2-dev ccache
WEB_PACKAGES := emscripten nodejs python3 zlib1g-dev console-data
# The page's tests drive Debian's chromium through its DevTools pipe.
WEB_TEST_PACKAGES := chromium
TEST_PACKAGES := $(WEB_PACKAGES) $(WEB_TEST_PACKAGES) tmux dosbox xvfb xdotool x11-utils x11-apps x11-xkb-utils x11-xserver-utils imagemagick zip python3-pyte python3-fusepy nodejs strace clang-format clang-tidy fuse3 fusefat exfat-fuse exfatprogs dosfstools util-linux procps stress-ng man-db mandoc
DIST_PACKAGES := zip
# npm only where there is none (the DOSBox-X rows install the engine with it),
# as some builds of nodejs bring their own, with which Debian's clashes.
BENCH_NPM = $(if $(shell command -v npm),,npm)
BENCH_PACKAGES = valgrind dosbox xvfb xdotool x11-utils x11-apps imagemagick nodejs chromium stress-ng $(BENCH_NPM)
WEB_PORT ?= 8077
# Where make install puts things (PREFIX/bin, PREFIX/share/man/man6,
# PREFIX/share/doc/skywhirl7), the whole tree under DESTDIR when that is
# set, as a package is staged. make uninstall wants the same two.
PREFIX ?= /usr/local
DESTDIR ?=
# The build folder whose programs make install builds and installs: the
# optimised one of the release preset. A build folder made otherwise can be
# named instead (the tests install the one they test); it is brought up to
# date, not configured.
INSTALL_BUILD ?= build/release
INSTALLED_PROGRAMS := setup tunepick setup-window tunepick-window
# ctest's slots a processor in make test: most end-to-end tests wait, and a
# test that keeps a processor busy takes all of a processor's slots
# (tests/CMakeLists.txt).
TEST_SLOTS := 4

DOS_ZIP := build/dist/skywhirl7-setup-dos.zip
# The page for any static web host: build/web/'s files and a note on serving
# them (platform/hosted/web/SERVING.TXT).
PAGE_ZIP := build/dist/skywhirl7-setup-web.zip
# The second DOS engine of the tests (DOSBox-X compiled to WebAssembly), as
# the committed lockfile pins it.
ENGINE_LOCK := tests/e2e/dosboxx/package-lock.json
ENGINE_STAMP := build/node/node_modules/.package-lock.json
# The DOS player the page is measured beside in make bench (js-dos 8), as
# its committed lockfile pins it; the bench serves it from this machine.
PLAYER_LOCK := bench/jsdos/package-lock.json
PLAYER_STAMP := build/jsdos/node_modules/.package-lock.json

.PHONY: all host dos run run-tunepick run-window run-tunepick-window dist page-zip release install uninstall test fuzz pictures bench build-deps test-deps dist-deps web run-web web-deps clean

all: host dos

build-deps:
	@scripts/need-packages $(BUILD_PACKAGES)

# Some builds of nodejs bring their own npm, with which Debian's npm package
# clashes: it is installed only when there is no npm.
test-deps: build-deps
	@scripts/need-packages $(TEST_PACKAGES)
	@command -v npm >/dev/null || scripts/need-packages npm

$(ENGINE_STAMP): tests/e2e/dosboxx/package.json $(ENGINE_LOCK)
	mkdir -p build/node
	cp tests/e2e/dosboxx/package.json $(ENGINE_LOCK) build/node/
	npm ci --prefix build/node --no-audit --no-fund --loglevel=error

$(PLAYER_STAMP): bench/jsdos/package.json $(PLAYER_LOCK)
	mkdir -p build/jsdos
	cp bench/jsdos/package.json $(PLAYER_LOCK) build/jsdos/
	npm ci --prefix build/jsdos --no-audit --no-fund --loglevel=error

dist-deps: build-deps
	@scripts/need-packages $(DIST_PACKAGES)

host: build-deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug

# build/dos/SETUP.COM and build/dos/TUNEPICK.COM; the build prints their
# sizes and fails when one is over its budget.
dos: build-deps
	cmake --preset dos >/dev/null
	cmake --build --preset dos

web-deps: build-deps
	@scripts/need-packages $(WEB_PACKAGES)

# build/web/: the page (index.html, its scripts and the WebAssembly module
# holding both programs), nothing else; it loads nothing from elsewhere.
web: web-deps
	cmake --preset web >/dev/null
	cmake --build --preset web
	rm -rf build/web.part
	mkdir -p build/web.part
	cp build/web-build/page/* build/web.part/
	rm -rf build/web
	mv build/web.part build/web
	@du -cb build/web/* | tail -1 | awk '{print "build/web/: " $$1 " bytes"}'

run-web: web
	@echo "The page: http://127.0.0.1:$(WEB_PORT)/ (Ctrl+C stops the server)"
	cd build/web && python3 -m http.server --bind 127.0.0.1 $(WEB_PORT)

run: host
	rm -rf build/run
	cp -r demo build/run
	cd build/run && ../host/setup

run-tunepick: host
	[ -d build/run ] || cp -r demo build/run
	cd build/run && ../host/tunepick

# The same programs in a window showing the VGA's real picture (SDL2).
run-window: host
	rm -rf build/run
	cp -r demo build/run
	cd build/run && ../host/setup-window

run-tunepick-window: host
	[ -d build/run ] || cp -r demo build/run
	cd build/run && ../host/tunepick-window

dist: dos web dist-deps
	rm -rf build/dist
	mkdir -p build/dist
	zip -j -q $(DOS_ZIP) build/dos/SETUP.COM build/dos/TUNEPICK.COM demo/SKYWHIRL.NFO platform/dos/DOSBOX.TXT
	$(MAKE) --no-print-directory page-zip
	@echo "$(DOS_ZIP)"
	@echo "$(PAGE_ZIP)"

# The page's zip from build/web/ as it stands (make dist builds it first; the
# page's tests make it after make web, without building build/web/ anew
# under the other tests).
page-zip: dist-deps
	mkdir -p build/dist
	rm -f $(PAGE_ZIP)
	zip -j -q -X $(PAGE_ZIP) build/web/* platform/hosted/web/SERVING.TXT

# The programs make install installs, optimised, in build/release. The
# folder is configured once: a later make install run as root (sudo) then
# finds everything up to date and writes nothing into it.
release: build-deps
	[ -f build/release/build.ninja ] || cmake --preset release >/dev/null
	cmake --build --preset release --target $(INSTALLED_PROGRAMS)

# scripts/install-tree keeps a manifest of what it made among the installed
# files, from which make uninstall takes away those files and folders alone.
install: build-deps
	[ "$(INSTALL_BUILD)" != build/release ] || $(MAKE) --no-print-directory release
	cmake --build $(INSTALL_BUILD) --target $(INSTALLED_PROGRAMS)
	scripts/install-tree install "$(DESTDIR)" "$(PREFIX)" $(INSTALL_BUILD)

uninstall:
	scripts/install-tree uninstall "$(DESTDIR)" "$(PREFIX)"

test: test-deps
	$(MAKE) --no-print-directory $(ENGINE_STAMP)
	cmake --preset dos >/dev/null
	cmake --build --preset dos
	$(MAKE) --no-print-directory web
	cmake --preset asan -DSKYWHIRL_SLOTS_PER_PROCESSOR=$(TEST_SLOTS) >/dev/null
	cmake --build --preset asan
	ctest --preset asan -j $$(( $(TEST_SLOTS) * $$(nproc) ))

# The timed fuzzing (SKYWHIRL_FUZZ_SECONDS each target, side by side); make
# test only replays fuzz/corpus/. What a run finds is in build/asan/fuzz/corpus/;
# fuzz/corpus/ takes it with each target's -merge=1 (docs/testing.md).
fuzz: build-deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset fuzz -j $$(nproc)

# The scripted PC's clock is virtual, so the same sources give the same
# pictures, byte for byte.
pictures: build-deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug --target setup_pictures tunepick_pictures
	mkdir -p docs
	build/host/setup_pictures demo docs
	build/host/tunepick_pictures docs

# The benchmarks print one table of figures against their goals; they do not
# fail. A missing tool turns its rows into "n/a" with the reason. The page is
# measured beside js-dos 8 running SETUP.COM (bench/web_page.py).
bench: build-deps
	@scripts/need-packages $(BENCH_PACKAGES) || echo "(going on: some rows will say n/a)"
	cmake --preset bench >/dev/null
	$(MAKE) --no-print-directory $(ENGINE_STAMP) || echo "(going on: the DOSBox-X rows will say n/a)"
	$(MAKE) --no-print-directory $(PLAYER_STAMP) || echo "(going on: the js-dos rows will say n/a)"
	cmake --build --preset bench --target bench_pacing bench_frames setup tunepick setup_pictures
	cmake --build --preset bench --target setup-window || echo "(no setup-window: the window rows will say n/a)"
	cmake --preset dos >/dev/null
	cmake --build --preset dos
	$(MAKE) --no-print-directory web || echo "(going on: the page's rows will say n/a)"
	python3 bench/run.py build/bench build/dos demo

clean:
	rm -rf build
