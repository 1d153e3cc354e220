"""Runs table_counts.py over small planted sources, each a table declared
with or without a bound in one of the shapes C++ allows, and wants exactly
the bounded ones reported, by file, line and name.

A line of a fixture that ends in `// flagged: NAME` holds the name of a
bounded declaration the checker must report; no other may be reported.
`tables` is how many table checks the checker must have looked at, so that
a checker that no longer sees a table cannot pass the unbounded cases.
"""

import re
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

CHECKER = Path(__file__).with_name("table_counts.py")
REPORT = re.compile(r"^(?P<file>[^:\s]+)(?::(?P<line>\d+))?: (?P<name>[\w:]+)\s*\[")
SUMMARY = re.compile(r"^(\d+) table checks looked at, (\d+) that cannot fail$")
MARK = re.compile(r"//\s*flagged:\s*(\w+)\s*$")


def cpp(text):
    return textwrap.dedent(text).lstrip("\n")


ROWS = "constexpr int ROWS[3] = {1, 2, 3};  // flagged: ROWS\n"

# Ways of asking a table's length, each over the bounded ROWS above.
LENGTH_CHECKS = [
    "sizeof ROWS / sizeof ROWS[0] == 3",
    "sizeof(ROWS) / sizeof(ROWS[0]) == 3",
    "sizeof ROWS / sizeof *ROWS == 3",
    "sizeof(ROWS) / sizeof(*ROWS) == 3",
    "std::size(ROWS) == 3",
    "std::extent_v<decltype(ROWS)> == 3",
    "std::extent<decltype(ROWS)>::value == 3",
    "countof(ROWS) == 3",
    "3 == sizeof ROWS / sizeof ROWS[0]",
    "ROWS[0] == 1 && sizeof ROWS / sizeof ROWS[0] == 3",
    "\n    sizeof(ROWS)\n        / sizeof(ROWS[0])\n    == 3",
]

CASES = [
    # name, {file: text}, tables
    ("bounded, checked in the same file", {"rows.cpp": cpp("""
        constexpr int ROWS[3] = {1, 2, 3};  // flagged: ROWS
        static_assert(sizeof ROWS / sizeof ROWS[0] == 3, "three rows");
        """)}, 1),
    ("unbounded, checked in the same file", {"rows.cpp": cpp("""
        constexpr int ROWS[] = {1, 2, 3};
        static_assert(sizeof ROWS / sizeof ROWS[0] == 3, "three rows");
        """)}, 1),
    *[(f"checked as {check.strip()!r}", {"rows.cpp": ROWS + f'static_assert({check}, "three rows");\n'}, 1)
      for check in LENGTH_CHECKS],
    ("checked far below the table", {"rows.cpp": ROWS + cpp("""

        int rowSum() {
            int sum = 0;
            for (int row : ROWS) {
                sum += row;
            }
            return sum;
        }

        static_assert(sizeof ROWS / sizeof ROWS[0] == 3, "three rows");
        """)}, 1),
    ("bounded extern in a header, the table in a .cpp", {
        "keys.h": "extern const char KEYS[4];  // flagged: KEYS\n",
        "keys.cpp": cpp("""
            #include "keys.h"
            const char KEYS[] = {'a', 'b', 'c', 'd'};
            static_assert(sizeof KEYS == 4, "four keys");
            """)}, 1),
    ("constexpr table of a header, checked where it is included", {
        "levels.h": "constexpr int LEVELS[4] = {0, 1, 2, 3};  // flagged: LEVELS\n",
        "levels.cpp": cpp("""
            #include "levels.h"
            static_assert(sizeof LEVELS / sizeof LEVELS[0] == 4, "four levels");
            """)}, 1),
    ("bounded extern in another .cpp", {
        "pc/dos_handles.cpp": cpp("""
            namespace {
            const char* const CALL_NAMES[] = {"create", "open", "close", "read", "write", "rename"};
            static_assert(sizeof CALL_NAMES / sizeof CALL_NAMES[0] == 6, "a name for every file call");
            }  // namespace
            """),
        "pc/call_log.cpp": cpp("""
            extern const char* const CALL_NAMES[6];  // flagged: CALL_NAMES
            const char* firstCall() { return CALL_NAMES[0]; }
            """)}, 1),
    ("type, name, = and { each on a line of their own", {"dos_handles.cpp": cpp("""
        const char* const
            CALL_NAMES[6]  // flagged: CALL_NAMES
            =
            {
                "create", "open", "close", "read", "write", "rename",
            };
        static_assert(sizeof CALL_NAMES / sizeof CALL_NAMES[0] == 6, "a name for every file call");
        """)}, 1),
    ("static, not const", {"depths.cpp": cpp("""
        static int DEPTHS[4] = {1, 2, 3, 4};  // flagged: DEPTHS
        static_assert(sizeof DEPTHS / sizeof DEPTHS[0] == 4, "");
        """)}, 1),
    ("no specifier at all", {"names.cpp": cpp("""
        char* NAMES[2] = {nullptr, nullptr};  // flagged: NAMES
        static_assert(sizeof NAMES / sizeof NAMES[0] == 2, "");
        """)}, 1),
    ("inline constexpr in a header, the bound a name", {"vga_palette.h": cpp("""
        #pragma once
        namespace hosted {
        struct Rgb {
            unsigned char red, green, blue;
        };
        constexpr int VGA_COLOUR_COUNT = 16;
        inline constexpr Rgb VGA_COLOURS[VGA_COLOUR_COUNT] = {  // flagged: VGA_COLOURS
            {0x00, 0x00, 0x00},
            {0x00, 0x00, 0xAA},
        };
        static_assert(sizeof VGA_COLOURS / sizeof VGA_COLOURS[0] == VGA_COLOUR_COUNT, "16 colours");
        }  // namespace hosted
        """)}, 1),
    ("qualified definition outside its namespace", {
        "vga_palette.h": cpp("""
            namespace hosted {
            struct Rgb {
                unsigned char red, green, blue;
            };
            extern const Rgb VGA_COLOURS[];
            }  // namespace hosted
            """),
        "vga_palette.cpp": cpp("""
            #include "vga_palette.h"
            const hosted::Rgb hosted::VGA_COLOURS[16] = {  // flagged: VGA_COLOURS
                {0x00, 0x00, 0x00},
            };
            static_assert(sizeof(hosted::VGA_COLOURS) / sizeof(hosted::VGA_COLOURS[0]) == 16, "");
            """)}, 1),
    ("the bound an expression", {"grid.cpp": cpp("""
        constexpr unsigned char GRID[4 * 4] = {0};  // flagged: GRID
        static_assert(sizeof GRID == 16, "four by four");
        """)}, 1),
    ("alignas", {"pattern.cpp": cpp("""
        alignas(16) constexpr unsigned char PATTERN[16] = {0xA5};  // flagged: PATTERN
        static_assert(sizeof PATTERN == 16, "");
        """)}, 1),
    ("attribute before the declaration", {"spare.cpp": cpp("""
        [[maybe_unused]] static constexpr int SPARE[2] = {1, 2};  // flagged: SPARE
        static_assert(sizeof SPARE / sizeof SPARE[0] == 2, "");
        """)}, 1),
    ("attribute after the name, bounded", {"spare.cpp": cpp("""
        constexpr int SPARE [[maybe_unused]] [2] = {1, 2};  // flagged: SPARE
        static_assert(sizeof SPARE / sizeof SPARE[0] == 2, "");
        """)}, 1),
    ("attribute after the name, unbounded", {"spare.cpp": cpp("""
        constexpr int SPARE [[maybe_unused]] [] = {1, 2};
        static_assert(sizeof SPARE / sizeof SPARE[0] == 2, "");
        """)}, 1),
    ("byte table checked by its size alone", {"menus.cpp": cpp("""
        constexpr unsigned char IRQS[3] = {2, 3, 5};  // flagged: IRQS
        static_assert(sizeof IRQS == 3, "three IRQ lines");
        """)}, 1),
    ("text checked by its length", {"prompt.cpp": cpp("""
        constexpr char LINE[6] = "hello";  // flagged: LINE
        static_assert(sizeof(LINE) - 1 == 5, "five letters");
        """)}, 1),
    ("table in a function, not const", {"cp437_test.cpp": cpp("""
        void check() {
            unsigned char expected[3] = {1, 2, 3};  // flagged: expected
            static_assert(sizeof expected / sizeof expected[0] == 3, "");
            (void)expected;
        }
        """)}, 1),
    ("static member", {"keys.cpp": cpp("""
        struct Keys {
            static constexpr int CODES[2] = {1, 2};  // flagged: CODES
        };
        static_assert(sizeof Keys::CODES / sizeof Keys::CODES[0] == 2, "");
        """)}, 1),
    ("static member defined again outside its class", {"keys.cpp": cpp("""
        struct Keys {
            static constexpr int CODES[] = {1, 2};
        };
        constexpr int Keys::CODES[2];  // flagged: CODES
        static_assert(sizeof Keys::CODES / sizeof Keys::CODES[0] == 2, "");
        """)}, 1),
    ("rows of text, the first dimension given", {"slots.cpp": cpp("""
        constexpr char SLOTS[3][10] = {"sw7_1.mod", "sw7_2.mod", "sw7_3.mod"};  // flagged: SLOTS
        static_assert(sizeof SLOTS / sizeof SLOTS[0] == 3, "");
        """)}, 1),
    ("rows of text, only the second dimension given", {"slots.cpp": cpp("""
        constexpr char SLOTS[][10] = {"sw7_1.mod", "sw7_2.mod", "sw7_3.mod"};
        static_assert(sizeof SLOTS / sizeof SLOTS[0] == 3, "");
        """)}, 1),
    ("second declarator of a declaration", {
        "limits.h": "extern const int FIRST[], SECOND[2];  // flagged: SECOND\n",
        "limits.cpp": cpp("""
            #include "limits.h"
            const int SECOND[] = {1, 2};
            static_assert(sizeof SECOND / sizeof SECOND[0] == 2, "");
            """)}, 1),
    ("extern in a function", {"limits.cpp": cpp("""
        const int LIMITS[] = {1, 2};
        static_assert(sizeof LIMITS / sizeof LIMITS[0] == 2, "");
        int firstLimit() {
            extern const int LIMITS[2];  // flagged: LIMITS
            return LIMITS[0];
        }
        """)}, 1),
    ("uses that declare nothing", {"colours.cpp": cpp("""
        struct Rgb {
            unsigned char red, green, blue;
        };
        constexpr Rgb COLOURS[] = {{0, 0, 0}, {170, 0, 0}};
        static_assert(sizeof COLOURS / sizeof COLOURS[0] == 2, "");
        constexpr unsigned ROW = sizeof COLOURS[1];
        const Rgb first = COLOURS[0];
        const Rgb& second{COLOURS[1]};
        int red(int i) { return COLOURS[i].red * COLOURS[1].red; }
        int scaled(int factor) { return factor * COLOURS[1].red; }
        void show(const Rgb (&COLOURS)[2]);
        void paint(const Rgb COLOURS[2], int count);
        void mix(int weight, const Rgb COLOURS[2]);
        """)}, 1),
    ("bounds in comments and strings", {"rows.cpp": cpp("""
        constexpr int ROWS[] = {1, 2, 3};
        // Was: constexpr int ROWS[3] = {1, 2, 3};
        /* constexpr int ROWS[3] = {1, 2, 3}; */
        const char* const NOTE = "constexpr int ROWS[3] = {1, 2, 3};";
        static_assert(sizeof ROWS / sizeof ROWS[0] == 3, "ROWS[3]");
        """)}, 1),
    ("braces in character and raw string literals", {"braces.cpp": cpp("""
        constexpr char BRACES[] = {'{', '{', '[', '"'};
        const char* const TEXT = R"x(say "{" and
        constexpr int ROWS[3] = {)x";
        namespace rows {
        constexpr int ROWS[3] = {1, 2, 3};  // flagged: ROWS
        }  // namespace rows
        static_assert(sizeof rows::ROWS / sizeof rows::ROWS[0] == 3, "");
        static_assert(sizeof BRACES == 4, "");
        """)}, 2),
    ("C linkage", {
        "tables.cpp": cpp("""
            extern "C" {
            const unsigned char SCAN_CODES[2] = {0x01, 0x1C};  // flagged: SCAN_CODES
            extern const char* const KEY_NAMES[] = {"Esc", "Enter"};
            }
            static_assert(sizeof SCAN_CODES == 2, "");
            static_assert(sizeof KEY_NAMES / sizeof KEY_NAMES[0] == 2, "");
            """),
        "keys.cpp": 'extern "C" const char* const KEY_NAMES[2];  // flagged: KEY_NAMES\n'}, 2),
    ("another function's own table of the same name", {"rows.cpp": cpp("""
        void one() {
            constexpr int T[] = {1, 2};
            static_assert(sizeof T / sizeof T[0] == 2, "");
        }
        void two() {
            const int T[3] = {1, 2, 3};
            (void)T;
        }
        """)}, 1),
    ("a block's own table hides one of the namespace", {"rows.cpp": cpp("""
        constexpr int T[3] = {1, 2, 3};
        void one() {
            constexpr int T[] = {1, 2};
            static_assert(sizeof T / sizeof T[0] == 2, "");
        }
        """)}, 1),
    ("other files' own tables of the same name", {
        "a.cpp": cpp("""
            constexpr int T[] = {1, 2};
            static_assert(sizeof T / sizeof T[0] == 2, "");
            """),
        "b.cpp": "constexpr int T[3] = {1, 2, 3};\n",
        "c.cpp": "namespace {\nint T[4] = {};\n}\n",
        "d.cpp": "static int T[5] = {};\n",
        "e.cpp": "const char* const T[1] = {\"e\"};\n"}, 1),
    ("a buffer, whose size its declaration gives", {"line.cpp": cpp("""
        char line[80];
        static_assert(sizeof line > 40, "room for a line");
        void read() {
            char name[13];
            static_assert(sizeof name == 13, "8.3 and a terminator");
            (void)name;
        }
        """)}, 0),
    ("an array type", {"font.h": cpp("""
        typedef unsigned char Font[4096];
        using Glyphs = unsigned char[256][16];
        static_assert(sizeof(Font) == 4096, "");
        static_assert(sizeof(Glyphs) == 4096, "");
        """)}, 0),
    ("a member, which needs its bound", {"glyph.h": cpp("""
        struct Glyph {
            unsigned char rows[16];
            static_assert(sizeof rows == 16, "");
        };
        """)}, 0),
]


def expected_reports(files):
    found = set()
    for path, text in files.items():
        for number, line in enumerate(text.splitlines(), start=1):
            mark = MARK.search(line)
            if mark:
                found.add((path, number, mark.group(1)))
    return found


class TableCountsTest(unittest.TestCase):
    def run_checker(self, files):
        with tempfile.TemporaryDirectory() as folder:
            for path, text in files.items():
                target = Path(folder, path)
                target.parent.mkdir(parents=True, exist_ok=True)
                target.write_text(text)
            return subprocess.run([sys.executable, str(CHECKER), *files], cwd=folder,
                                  capture_output=True, text=True, timeout=60)

    def test_planted_declarations(self):
        for name, files, tables in CASES:
            with self.subTest(name):
                expected = expected_reports(files)
                result = self.run_checker(files)
                lines = result.stdout.splitlines()
                self.assertTrue(lines, result.stderr)
                summary = SUMMARY.match(lines[-1])
                self.assertIsNotNone(summary, result.stdout + result.stderr)
                reports = [REPORT.match(line) for line in lines[:-1]]
                self.assertNotIn(None, reports, result.stdout)
                reported = {(m["file"], m["name"].split("::")[-1]) for m in reports}
                self.assertEqual(reported, {(path, table) for path, _, table in expected},
                                 result.stdout)
                # A report with a line must name the line the table's name stands on.
                with_lines = {(m["file"], int(m["line"]), m["name"].split("::")[-1])
                              for m in reports if m["line"]}
                self.assertLessEqual(with_lines, expected, result.stdout)
                self.assertEqual(int(summary[2]), len(reports), result.stdout)
                self.assertEqual(int(summary[1]), tables, result.stdout)
                self.assertEqual(result.returncode, 1 if expected else 0, result.stdout)

    def test_every_report_names_its_line(self):
        files = dict(CASES[0][1])
        result = self.run_checker(files)
        self.assertEqual([m["line"] for m in map(REPORT.match, result.stdout.splitlines()[:-1])],
                         [str(line) for _, line, _ in expected_reports(files)])

    def test_no_files_is_an_error(self):
        # An empty file list (a glob that matched nothing) must not pass.
        result = self.run_checker({})
        self.assertEqual(result.returncode, 2, result.stdout)


if __name__ == "__main__":
    unittest.main()
