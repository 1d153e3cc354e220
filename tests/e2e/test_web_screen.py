"""The canvas fits the screen it is shown on. In windows of several sizes
and pixel ratios, at 4:3 (the default, as a VGA monitor showed the 400
lines) and with square pixels, the canvas keeps the PC's 720x400 dots
(the pixel tests read those) and shows them at the shape asked for, whole
and with its status line in the window; at a whole multiple of the dots
where one fills most of the room (what the browser shows is then the
canvas's dots, each a k x k block, exactly), else as large as the room
allows; and crisp at every size: every pixel the browser shows is the
colour of a dot under it, never a blend of two. The fullscreen button
gives the screen the whole display and takes it back.
"""

import weblib

FOUR_THREE, SQUARE = "4:3", "square"
# The top rows of tunepick's menu, in dots: text on black.
BAND_DOTS = 64

# (what, viewport, picture shape, the whole multiple the dots take across,
# or None where the picture takes the room at another scale)
CASES = [
    ("a desktop window at 4:3", {"width": 1280, "height": 800}, FOUR_THREE, None),
    ("a large window, square pixels", {"width": 1600, "height": 1000}, SQUARE, 2),
    ("a small window, square pixels", {"width": 800, "height": 600}, SQUARE, 1),
    ("pixel ratio 2, square pixels", {"width": 1280, "height": 800, "deviceScaleFactor": 2},
     SQUARE, 3),
    ("pixel ratio 2 at 4:3", {"width": 1280, "height": 800, "deviceScaleFactor": 2},
     FOUR_THREE, None),
    ("a window smaller than the picture", {"width": 600, "height": 420}, SQUARE, None),
    ("a phone", weblib.PHONE, FOUR_THREE, None),
    ("a phone on its side, its keys either side of the screen",
     {**weblib.PHONE, "width": weblib.PHONE["height"], "height": weblib.PHONE["width"]},
     FOUR_THREE, None),
]

SHAPES = {FOUR_THREE: 3 / 4, SQUARE: 400 / 720}

GEOMETRY = """(() => {
    const canvas = document.getElementById('vga');
    const c = canvas.getBoundingClientRect();
    const bar = document.getElementById('bar').getBoundingClientRect();
    const room = document.getElementById('machine');
    const full = document.fullscreenElement;
    return {ratio: devicePixelRatio, store: [canvas.width, canvas.height],
            canvas: [c.x, c.y, c.width, c.height], barBelow: bar.bottom - c.bottom,
            roomWidth: document.getElementById('screen').clientWidth,
            roomHeight: full ? full.clientHeight : innerHeight, innerWidth,
            fullscreen: full ? full.id : null};
})()"""


def choose_shape(browser, shape):
    browser.evaluate(f"document.querySelector('input[name=aspect][value=\"{shape}\"]').click()")
    browser.evaluate("new Promise((done) => requestAnimationFrame(() => "
                     "requestAnimationFrame(() => done(true))))")


class Screen(weblib.PageTest):
    @classmethod
    def setUpClass(cls):
        cls.open_page()

    def tearDown(self):
        self.browser.metrics(1280, 800)

    def shown(self):
        return self.browser.evaluate(GEOMETRY)

    def check_fits(self, shown, shape, whole, what):
        ratio = shown["ratio"]
        x, y, width, height = shown["canvas"]
        across, down = width * ratio, height * ratio
        self.assertEqual(shown["store"], [720, 400], f"{what}: the canvas's own dots")
        self.assertLessEqual(abs(down - across * SHAPES[shape]), 1.01, f"{what}: the shape")
        self.assertLessEqual(x + width, shown["innerWidth"] + 0.01, f"{what}: in the window")
        self.assertLessEqual(height + shown["barBelow"], shown["roomHeight"],
                             f"{what}: the screen and its status line in the window")
        if whole is not None:
            self.assertEqual((round(across, 3), round(down, 3)),
                             (720 * whole, round(720 * whole * SHAPES[shape])),
                             f"{what}: {whole} times the dots")
        else:
            room_across = shown["roomWidth"] * ratio
            room_down = (shown["roomHeight"] - shown["barBelow"]) * ratio
            self.assertTrue(across >= room_across - 1 or down >= room_down - 40 * ratio,
                            f"{what}: {across:.0f}x{down:.0f} device pixels leave room "
                            f"({room_across:.0f} across, {room_down:.0f} down)")

    def check_crisp(self, shown, whole, what):
        """What the browser shows of the top of the canvas against its dots."""
        b = self.browser
        dots, off = b.canvas()
        self.assertEqual(off, 0)
        ratio = shown["ratio"]
        x, y, width, height = shown["canvas"]
        scale_x, scale_y = width * ratio / 720, height * ratio / 400
        # One CSS pixel in from the edges, so that no page shows in the shot.
        shot_width, shot_height, rgb = b.screenshot(x + 1, y + 1, width - 2,
                                                    BAND_DOTS * height / 400)
        colours = [bytes(c) for c in weblib.vga.PALETTE]
        start_x, start_y = ratio, ratio  # the shot's first pixel, from the canvas's corner

        def colour(column, row):
            return colours[dots[min(row, 399) * 720 + min(column, 719)]]

        # The dots within two device pixels of each pixel of the shot: where
        # the shot starts against the canvas's corner is known to a pixel.
        def dots_under(start, scale, count):
            return [{int(max(0, p + start + d) / scale) for d in (-2, -1, 0, 1, 2, 3)}
                    for p in range(count)]

        if whole is not None:
            k = round(scale_x)
            # The shot may start a device pixel off the canvas's corner.
            for shift_x in (-1, 0, 1):
                for shift_y in (-1, 0, 1):
                    expected = b"".join(
                        colour(int((i + start_x + shift_x) // k), int((j + start_y + shift_y) // k))
                        for j in range(shot_height) for i in range(shot_width))
                    if expected == rgb:
                        return
            self.fail(f"{what}: the browser does not show the dots as {k}x{k} blocks")
        across = dots_under(start_x, scale_x, shot_width)
        down = dots_under(start_y, scale_y, shot_height)
        blends = 0
        for j in range(shot_height):
            for i in range(shot_width):
                pixel = rgb[(j * shot_width + i) * 3:(j * shot_width + i) * 3 + 3]
                if not any(colour(c, r) == pixel for r in down[j] for c in across[i]):
                    blends += 1
        self.assertEqual(blends, 0, f"{what}: pixels in no colour of the dots under them")
        self.assertGreater(len(set(rgb[i:i + 3] for i in range(0, len(rgb), 3))), 1,
                           f"{what}: the shot shows the menu's text")

    def test_the_canvas_takes_the_room_it_has(self):
        b = self.browser
        for what, metrics, shape, whole in CASES:
            with self.subTest(what):
                b.metrics(**{"deviceScaleFactor": 1, **metrics},
                          touch=metrics.get("mobile", False))
                b.navigate(self.url("tunepick"))
                b.wait_for("window.skywhirl.picturesDrawn > 0")
                choose_shape(b, shape)
                shown = self.shown()
                self.check_fits(shown, shape, whole, what)
                self.check_crisp(shown, whole, what)

    def test_four_to_three_by_default(self):
        b = self.browser
        b.evaluate("localStorage.clear()")
        b.navigate(self.url())
        x, y, width, height = self.shown()["canvas"]
        self.assertAlmostEqual(height / width, 3 / 4, delta=1 / width)

    def test_fullscreen_and_back(self):
        b = self.browser
        b.metrics(1280, 800)
        b.navigate(self.url("tunepick"))
        b.wait_for("window.skywhirl.picturesDrawn > 0")
        choose_shape(b, FOUR_THREE)
        before = self.shown()
        b.click("#fullscreen")
        b.wait_for("document.fullscreenElement !== null", timeout=5)
        b.evaluate("new Promise((done) => requestAnimationFrame(() => "
                   "requestAnimationFrame(() => done(true))))")
        full = self.shown()
        self.assertEqual(full["fullscreen"], "machine", "the screen, its line and keys")
        self.assertEqual(b.evaluate("document.getElementById('fullscreen')"
                                    ".getAttribute('aria-pressed')"), "true")
        self.check_fits(full, FOUR_THREE, None, "fullscreen")
        self.check_crisp(full, None, "fullscreen")
        self.assertEqual(b.evaluate("document.activeElement.id"), "vga",
                         "the keys still go to the program")
        b.click("#fullscreen")
        b.wait_for("document.fullscreenElement === null", timeout=5)
        b.evaluate("new Promise((done) => requestAnimationFrame(() => "
                   "requestAnimationFrame(() => done(true))))")
        self.assertEqual(self.shown()["canvas"][2:], before["canvas"][2:], "back as it was")
        b.key("4")
        self.assertEqual(b.ended(), 0)


if __name__ == "__main__":
    weblib.support.unittest_main()
