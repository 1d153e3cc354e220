"""Every check that ties a table's length to a count must be able to fail.

`static_assert(sizeof t / sizeof t[0] == N)` proves nothing when `t` is
declared `t[N]` (here or in a header): a missing row is then filled with
zeros and the count still matches. This check finds each table whose size a
static_assert looks at and fails when any declaration of it gives its first
dimension: the table must be declared `t[]`, so that its rows give its size.
A table of a file is looked for in that file and in every header.

Arguments: the source files to look at (paths relative to the working folder).
"""

import re
import sys

ASSERTED = re.compile(r"static_assert\s*\(\s*sizeof\s*\(?\s*([A-Za-z_]\w*)\s*\)?\s*(?:/|==)")


def declarations(name, text):
    """The first dimension of each declaration of `name` in `text`, as
    written ('' for an unbounded one)."""
    pattern = re.compile(
        r"^[^\n;{}()]*\b(?:const|constexpr|extern)\b[^\n;{}()=]*\b" + re.escape(name) +
        r"\s*\[([^\]]*)\]", re.MULTILINE)
    return [m.group(1).strip() for m in pattern.finditer(text)]


def main(paths):
    texts = {}
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            texts[path] = f.read()
    problems = []
    checked = 0
    for path, text in texts.items():
        for name in sorted(set(ASSERTED.findall(text))):
            found = False
            # A table of one file is declared there or in a header.
            for where, other in texts.items():
                if where != path and not where.endswith(".h"):
                    continue
                for bound in declarations(name, other):
                    found = True
                    if bound:
                        problems.append(f"{where}: {name}[{bound}] is checked by a static_assert "
                                        f"in {path}; declare it {name}[] so that a missing row "
                                        f"breaks the check")
            checked += found
    for problem in problems:
        print(problem)
    print(f"{checked} table checks looked at, {len(problems)} that cannot fail")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
