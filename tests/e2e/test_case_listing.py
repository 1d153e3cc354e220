"""The CTest entries list_cases.py makes of the end-to-end scripts: a case it
missed would never run, and nothing would say so."""

import glob
import importlib
import os
import shutil
import sys
import tempfile
import textwrap
import unittest

import list_cases
from support import unittest_main

HERE = os.path.dirname(os.path.abspath(__file__))


class Listing(unittest.TestCase):
    def test_scripts_of_each_shape(self):
        cases = [
            ("no unittest cases", """
                def main():
                    return 0
                """, []),
            ("a case each", """
                import unittest
                class A(unittest.TestCase):
                    def test_one(self): pass
                    def helper(self): pass
                    def test_two(self): pass
                """, ["A.test_one", "A.test_two"]),
            ("cases inherited from a base of the script", """
                import unittest
                class Base(unittest.TestCase):
                    def setUp(self): pass
                class Child(Base):
                    def test_child(self): pass
                """, ["Child.test_child"]),
            ("a base with cases runs them in each class", """
                import unittest
                class Base(unittest.TestCase):
                    def test_base(self): pass
                class Child(Base):
                    def test_child(self): pass
                """, ["Base.test_base", "Child.test_child", "Child.test_base"]),
            ("a shared fixture keeps the class whole", """
                import unittest
                class Shared(unittest.TestCase):
                    @classmethod
                    def setUpClass(cls): pass
                    def test_one(self): pass
                    def test_two(self): pass
                class Single(unittest.TestCase):
                    def test_alone(self): pass
                """, ["Shared", "Single.test_alone"]),
            ("a shared fixture inherited", """
                import unittest
                class Base(unittest.TestCase):
                    @classmethod
                    def setUpClass(cls): pass
                class Child(Base):
                    def test_one(self): pass
                """, ["Child"]),
        ]
        folder = tempfile.mkdtemp()
        try:
            for name, source, expected in cases:
                with self.subTest(name):
                    script = os.path.join(folder, "test_shape.py")
                    with open(script, "w", encoding="utf-8") as f:
                        f.write(textwrap.dedent(source))
                    self.assertEqual(list_cases.entries(script), expected)
        finally:
            shutil.rmtree(folder, True)

    def test_every_case_of_the_scripts_is_reached(self):
        for script in sorted(glob.glob(os.path.join(HERE, "test_*.py"))):
            name = os.path.splitext(os.path.basename(script))[0]
            with self.subTest(script=name):
                module = importlib.import_module(name)
                found = {test.id().split(".", 1)[1]
                         for test in iterate(unittest.defaultTestLoader.loadTestsFromModule(module))}
                entries = list_cases.entries(script)
                reached = set()
                for entry in entries:
                    covered = {case for case in found if case == entry or case.startswith(entry + ".")}
                    self.assertTrue(covered, f"{entry} names no case of {name}")
                    reached |= covered
                self.assertEqual(found - reached, set())


def iterate(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from iterate(item)
        else:
            yield item


if __name__ == "__main__":
    sys.path.insert(0, HERE)
    unittest_main()
