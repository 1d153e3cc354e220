"""Lists the CTest entries of end-to-end test scripts, one a line, so that
`ctest -j` can run the cases of one script side by side.

For each script given, a line "SCRIPT" when it holds no unittest cases (it
runs as one whole), else one line "SCRIPT NAME" for each unittest case
("Class.test_name"), or for each class that shares a fixture between its
cases (a setUpClass of its own or inherited from the script's classes), which
then runs whole ("Class"). The script is read, not imported: listing needs
neither the built programs nor the tools the tests use.

Usage: list_cases.py SCRIPT..."""

import ast
import os
import sys


def test_classes(tree):
    """Each class of the module with its test methods and whether it shares a
    fixture, counting what it inherits from the module's own classes, in the
    order the classes are written."""
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}

    def own(node):
        methods = [item.name for item in node.body
                   if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef))]
        return [name for name in methods if name.startswith("test")], "setUpClass" in methods

    def gathered(node, seen=()):
        tests, shared = own(node)
        for base in node.bases:
            if isinstance(base, ast.Name) and base.id in classes and base.id not in seen:
                inherited, inherited_shared = gathered(classes[base.id], seen + (node.name,))
                tests = tests + [name for name in inherited if name not in tests]
                shared = shared or inherited_shared
        return tests, shared

    for node in classes.values():
        tests, shared = gathered(node)
        if tests:
            yield node.name, tests, shared


def entries(script):
    with open(script, encoding="utf-8") as f:
        tree = ast.parse(f.read(), script)
    found = []
    for name, tests, shared in test_classes(tree):
        if shared:
            found.append(name)
        else:
            found.extend(name + "." + test for test in tests)
    return found


def main(scripts):
    for script in scripts:
        name = os.path.splitext(os.path.basename(script))[0]
        cases = entries(script)
        if not cases:
            print(name)
        for case in cases:
            print(name, case)


if __name__ == "__main__":
    main(sys.argv[1:])
