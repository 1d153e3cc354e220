"""The pages of docs/ and the README against the tree: every link reaches a
file and a heading that exist, every path the layout names is there, and
every pointer a source comment makes into docs/ (a page and a quoted
heading) finds its section."""

import os
import re
import unittest

from support import unittest_main

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PAGES = ["README.md"] + sorted("docs/" + name for name in os.listdir(os.path.join(ROOT, "docs"))
                               if name.endswith(".md"))


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def headings(page):
    return [line.lstrip("#").strip() for line in read(page).splitlines() if line.startswith("#")]


def anchor(heading):
    """The anchor a heading gets on the usual Markdown hosts: lower case, the
    blanks made hyphens, other punctuation dropped."""
    text = re.sub(r"[^\w\- ]", "", heading.lower().replace("`", ""))
    return text.replace(" ", "-")


class Docs(unittest.TestCase):
    def test_links_reach_files_and_headings(self):
        for page in PAGES:
            for target in re.findall(r"\]\(([^)\s]+)\)", read(page)):
                if re.match(r"[a-z]+:", target):
                    continue
                with self.subTest(page=page, link=target):
                    path, _, fragment = target.partition("#")
                    linked = page
                    if path:
                        linked = os.path.normpath(os.path.join(os.path.dirname(page), path))
                    self.assertTrue(os.path.exists(os.path.join(ROOT, linked)), linked)
                    if fragment:
                        self.assertIn(fragment, [anchor(h) for h in headings(linked)])

    def test_layout_names_only_paths_that_exist(self):
        under = ""
        for line in read("docs/layout.md").splitlines():
            found = re.match(r"Paths under `([^`]+)`", line)
            if found:
                under = found.group(1)
            if line.startswith("## "):
                under = "" if "emulated PC" not in line else under
            if not line.startswith("| `"):
                continue
            for name in re.findall(r"`([\w./-]+)`", line.split("|")[1]):
                with self.subTest(path=name):
                    candidates = [os.path.join(ROOT, under, name), os.path.join(ROOT, name)]
                    self.assertTrue(any(os.path.exists(c) for c in candidates), name)

    def test_source_comments_point_to_sections_that_exist(self):
        pointer = re.compile(r'docs/([\w-]+\.md),\s*(?://\s*)?"([^"]+)"')
        found = 0
        for folder, _, files in os.walk(ROOT):
            if os.path.relpath(folder, ROOT).split(os.sep)[0] in ("build", ".git"):
                continue
            for name in files:
                if not name.endswith((".h", ".cpp", ".py", ".s", ".S")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = re.sub(r"\n\s*(//|#)\s*", " ", f.read())
                for page, heading in pointer.findall(text):
                    found += 1
                    with self.subTest(source=os.path.relpath(path, ROOT), page=page, heading=heading):
                        self.assertIn(heading, headings("docs/" + page))
        self.assertGreater(found, 0, "no source comment points into docs/")


if __name__ == "__main__":
    unittest_main()
