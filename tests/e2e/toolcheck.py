"""Which outside programs the tests, the benchmarks and the make targets run,
read from their sources, and which Debian packages the Makefile has
installed by the time each runs.

The sources read:
- the Makefile: each recipe line's commands (after `@`, `-`, `VAR=value`,
  `cd X &&`, `exec`, `env`, through `&&`, `||`, `;`, pipes and `$(...)`),
  with the packages that the lines before it and the target's
  prerequisites installed through scripts/need-packages; a `$(MAKE) GOAL`
  line runs GOAL's recipe with what its caller has, `ctest` runs the
  tests, `python3 FILE` runs that file and the project modules it imports;
- the shell scripts of scripts/, with what was installed before the
  recipe line that runs them (one that no recipe runs needs only its rows);
  the functions a script defines and the patterns of its case branches
  are no programs;
- the CTest tests' commands (add_test in the CMakeLists.txt under tests/ and
  fuzz/, with find_program's names for its variables);
- the Python of the end-to-end tests, their helpers, tests/style and the
  benchmarks: the first element of each command given to subprocess.run,
  Popen, call, check_call, check_output and the os.exec functions (or
  handed on with subprocess.run to another call, as addCleanup), followed
  through names, function parameters (to the arguments of every call of the
  function), returned commands, loops over literal tables and imports;
  `sh -c TEXT` and shell=True texts as shell; the literal names given to
  shutil.which and to support.need_programs.

Programs the project builds (paths, the programs named by environment
variables, CMake targets) and shell builtins are not outside programs. A
command whose program cannot be told is itself a problem, so that a new
form of call cannot slip by unread.
"""

import ast
import glob
import os
import re
import shlex
import subprocess
from dataclasses import dataclass

import tools

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

SHELL_BUILTINS = {
    ".", ":", "[", "alias", "break", "cd", "continue", "echo", "eval", "exit", "export",
    "false", "getopts", "kill", "printf", "pwd", "read", "readonly", "return", "set", "shift",
    "source", "test", "times", "trap", "true", "type", "ulimit", "umask", "unalias", "unset",
    "wait",
}
SHELL_KEYWORDS = {"!", "{", "}", "if", "then", "else", "elif", "fi", "do", "done", "while",
                  "until", "esac"}
SEPARATORS = {";", "&&", "||", "|", "|&", "&", "(", ")", ";;"}
RUNNERS = {"run", "Popen", "call", "check_call", "check_output"}
# CMake's own variables for programs it found itself.
CMAKE_PROGRAMS = {"Python3_EXECUTABLE": "python3", "CMAKE_COMMAND": "cmake",
                  "CMAKE_CTEST_COMMAND": "ctest"}


@dataclass(frozen=True)
class Use:
    program: str
    where: str         # file:line
    target: str        # the make target that runs it, or "" where none does
    installed: frozenset  # the packages that target has installed by then


@dataclass(frozen=True)
class Problem:
    kind: str          # unlisted, not installed, unread, unused, machine
    program: str
    text: str

    def __str__(self):
        return self.text


# ---------------------------------------------------------------- shell

@dataclass(frozen=True)
class Command:
    # program; probe (command -v NAME); path (the project's own, as
    # scripts/need-packages); variable ("$0", "$(...)": what the caller
    # hands in); unreadable (no shell, as an open quote)
    kind: str
    name: str
    args: tuple


def _substitutions(text):
    """`text` with each $(...) and `...` made one word, and the texts inside."""
    inner, out, i = [], [], 0
    while i < len(text):
        if text.startswith("$(", i) and not text.startswith("$((", i):
            depth, j = 1, i + 2
            while j < len(text) and depth:
                depth += {"(": 1, ")": -1}.get(text[j], 0)
                j += 1
            inner.append(text[i + 2:j - 1])
            out.append("__SUBSTITUTION__")
            i = j
        elif text[i] == "`":
            j = text.find("`", i + 1)
            j = len(text) if j < 0 else j
            inner.append(text[i + 1:j])
            out.append("__SUBSTITUTION__")
            i = j + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out), inner


def shell_commands(text):
    """The simple commands of a shell text, each by what runs it."""
    text, inner = _substitutions(text)
    found = []
    for part in inner:
        found += shell_commands(part)
    for line in text.splitlines():
        if line.lstrip().startswith("#"):
            continue
        lexer = shlex.shlex(line, posix=True, punctuation_chars=True)
        lexer.whitespace_split = True
        lexer.commenters = ""
        try:
            tokens = list(lexer)
        except ValueError:  # an open quote: the text is not shell
            found.append(Command("unreadable", line, ()))
            continue
        words = []
        depth = 0  # the parentheses open on the line
        tokens.append(";")
        at = 0
        while at < len(tokens):
            token = tokens[at]
            at += 1
            if token == "(" and len(words) == 1 and tokens[at:at + 1] == [")"]:
                words = []  # NAME ( ): a function's definition, not a call
                at += 1
                continue
            if token == ")" and depth == 0:
                words = []  # PATTERN ): a branch of a case
                continue
            depth += {"(": 1, ")": -1}.get(token, 0)
            if token in SEPARATORS:
                if words:
                    found += _simple(words)
                words = []
            elif words and set(words[-1]) <= set("<>&|") and words[-1] not in SEPARATORS:
                words.pop()  # a redirection and its file
            else:
                words.append(token)
    return found


def _simple(words):
    words = [w for w in words if not (set(w) <= set("<>&|"))]
    while words and (re.match(r"[A-Za-z_][A-Za-z0-9_]*=", words[0]) or
                     words[0] in SHELL_KEYWORDS):
        words = words[1:]
    if not words:
        return []
    first, rest = words[0], words[1:]
    if first == "for" or first == "case":
        return []
    if first in ("exec", "command"):
        if first == "command" and rest[:1] == ["-v"]:
            return [Command("probe", name, ()) for name in rest[1:]]
        return _simple(rest)
    if first == "env":
        while rest and (rest[0].startswith("-") or "=" in rest[0]):
            rest = rest[1:]
        return [Command("program", "env", ())] + _simple(rest)
    if first in SHELL_BUILTINS:
        return []
    if first.startswith("$") or first == "__SUBSTITUTION__":
        return [Command("variable", first, tuple(rest))]
    if "/" in first:
        if first.startswith("/") and not first.startswith(ROOT):
            return [Command("program", os.path.basename(first), tuple(rest))]
        return [Command("path", first, tuple(rest))]
    return [Command("program", first, tuple(rest))]


# ---------------------------------------------------------------- Python

class Module:
    def __init__(self, path, root):
        self.path = path
        self.relative = os.path.relpath(path, root)
        self.name = os.path.splitext(os.path.basename(path))[0]
        with open(path, encoding="utf-8") as f:
            self.tree = ast.parse(f.read(), path)
        self.parents = {}
        self.calls = []
        # local name -> (module, attribute or None)
        self.imports = {}
        stack = [self.tree]
        while stack:
            node = stack.pop()
            for child in ast.iter_child_nodes(node):
                self.parents[child] = node
                stack.append(child)
            if isinstance(node, ast.Call):
                self.calls.append(node)
            elif isinstance(node, ast.Import):
                for alias in node.names:
                    self.imports[alias.asname or alias.name] = (alias.name, None)
            elif isinstance(node, ast.ImportFrom) and node.module:
                for alias in node.names:
                    self.imports[alias.asname or alias.name] = (node.module, alias.name)


def _scope_nodes(scope):
    """The nodes of a function's or module's own scope, not of those
    defined inside it."""
    stack = list(ast.iter_child_nodes(scope))
    while stack:
        node = stack.pop()
        yield node
        if not isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef,
                                 ast.Lambda)):
            stack.extend(ast.iter_child_nodes(node))


def _callee_name(call):
    func = call.func
    return func.id if isinstance(func, ast.Name) else \
        func.attr if isinstance(func, ast.Attribute) else None


def _target_names(target):
    if isinstance(target, ast.Name):
        return [target.id]
    if isinstance(target, (ast.Tuple, ast.List)):
        return [name for element in target.elts for name in _target_names(element)]
    return []


def _bound_names(scope):
    """{name: [(kind, node, path)]} of what binds each name in a scope:
    element (an assignment's value, at `path` inside tuples), each (every
    element of a loop's table, at `path`), function (a def or class)."""
    bound = {}
    for node in _scope_nodes(scope):
        if isinstance(node, ast.Assign):
            for target in node.targets:
                for name in _target_names(target):
                    bound.setdefault(name, []).append(
                        ("element", node.value, _target_path(target, name)))
        elif isinstance(node, (ast.AnnAssign, ast.NamedExpr)) and node.value is not None:
            if isinstance(node.target, ast.Name):
                bound.setdefault(node.target.id, []).append(("element", node.value, []))
        elif isinstance(node, (ast.For, ast.comprehension)):
            for name in _target_names(node.target):
                bound.setdefault(name, []).append(
                    ("each", node.iter, _target_path(node.target, name)))
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            bound.setdefault(node.name, []).append(("function", node, None))
    return bound


def _target_path(target, name):
    """Where `name` sits in an assignment target: [] for the target itself,
    [i, ...] inside tuples, None when it is not there."""
    if isinstance(target, ast.Name):
        return [] if target.id == name else None
    if isinstance(target, (ast.Tuple, ast.List)):
        for i, element in enumerate(target.elts):
            inner = _target_path(element, name)
            if inner is not None:
                return [i] + inner
    return None


def _is_runner(node):
    """subprocess.run and its kin as an expression (called or handed on)."""
    return (isinstance(node, ast.Attribute) and node.attr in RUNNERS and
            isinstance(node.value, ast.Name) and node.value.id == "subprocess")


class Unknown(Exception):
    pass


EMPTY = object()  # a command or list that may be empty: the program comes after it
OWN = object()    # one of the project's own programs


class PythonSources:
    """The Python modules read, with the calls that run programs."""

    def __init__(self, paths, root):
        self.modules = {}
        for path in paths:
            module = Module(path, root)
            self.modules.setdefault(module.name, module)
        self.running = set(self.modules)  # the modules whose calls count
        self.calls = {}  # callee's name -> [(module, call)]
        self.bound = {}  # scope -> {name: [what binds it]}
        # The functions and classes with a parameter called argv.
        self.argv_callees = set()
        for module in self.modules.values():
            for node in module.calls:
                name = _callee_name(node)
                if name:
                    self.calls.setdefault(name, []).append((module, node))
            for node in module.parents:
                if isinstance(node, ast.FunctionDef) and \
                        "argv" in [a.arg for a in node.args.args]:
                    owner = module.parents[node]
                    self.argv_callees.add(owner.name if isinstance(owner, ast.ClassDef) and
                                          node.name == "__init__" else node.name)

    # ---- what a name may hold

    def _scopes(self, module, node):
        scopes, at = [], module.parents.get(node)
        while at is not None:
            if isinstance(at, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda)):
                scopes.append(at)
            at = module.parents.get(at)
        return scopes + [module.tree]

    def values(self, module, node, depth=0):
        """The expressions `node` may stand for: names followed to what is
        bound to them, parameters to the arguments of each call, loop
        variables to the elements of literal tables. Yields (module, node);
        raises Unknown where it cannot follow."""
        if depth > 12:
            raise Unknown("followed too far")
        if isinstance(node, ast.Name):
            yield from self._name_values(module, node, depth)
        elif (isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name) and
              module.imports.get(node.value.id, ("", ""))[1] is None and
              module.imports.get(node.value.id, ("", ""))[0] in self.modules):
            other = self.modules[module.imports[node.value.id][0]]
            yield from self._global_values(other, node.attr, depth + 1)
        else:
            yield module, node

    def _global_values(self, module, name, depth):
        return self._name_values(module, ast.Name(id=name), depth, scopes=[module.tree])

    def _name_values(self, module, name_node, depth, scopes=None):
        name = name_node.id
        for scope in scopes or self._scopes(module, name_node):
            found = list(self._bindings(module, scope, name, depth))
            if found:
                yield from found
                return
        if name in module.imports:
            source, attribute = module.imports[name]
            if source in self.modules and attribute:
                yield from self._global_values(self.modules[source], attribute, depth + 1)
                return
        raise Unknown(f"{name} is bound nowhere that can be read")

    def _bindings(self, module, scope, name, depth):
        found = []
        if isinstance(scope, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda)):
            params = scope.args
            if name in [a.arg for a in params.posonlyargs + params.args + params.kwonlyargs]:
                return self._arguments(module, scope, name, depth)
            if params.vararg is not None and params.vararg.arg == name:
                return self._arguments(module, scope, name, depth, varargs=True)
        if scope not in self.bound:
            self.bound[scope] = _bound_names(scope)
        found = self.bound[scope].get(name, [])
        return self._follow(module, found, depth)

    def _follow(self, module, found, depth):
        out = []
        for kind, node, path in found:
            if kind == "function":
                out.append((module, node))
            elif kind == "element":
                out += self._part(module, node, path, depth)
            else:
                for m, row in self._rows(module, node, depth + 1):
                    out += self._part(m, row, path, depth)
        return out

    def _rows(self, module, node, depth):
        """The elements of a literal table, through names and *unpacking."""
        out = []
        for m, table in self.values(module, node, depth):
            if not isinstance(table, (ast.List, ast.Tuple)):
                raise Unknown("a loop over something other than a literal table")
            for row in table.elts:
                if isinstance(row, ast.Starred):
                    out += self._rows(m, row.value, depth + 1)
                else:
                    out.append((m, row))
        return out

    def _part(self, module, node, path, depth):
        for at, index in enumerate(path):
            if isinstance(node, (ast.Tuple, ast.List)) and index < len(node.elts):
                node = node.elts[index]
            else:
                rest = path[at:]
                return [(m, v) for m, value in self.values(module, node, depth + 1)
                        for m, v in self._part(m, value, rest, depth + 1)
                        if isinstance(value, (ast.Tuple, ast.List))]
        return list(self.values(module, node, depth + 1))

    def _arguments(self, module, function, name, depth, varargs=False):
        """What the calls of `function` pass for its parameter `name`."""
        if isinstance(function, ast.Lambda):
            raise Unknown(f"{name} is a parameter of a lambda")
        out = []
        for caller, call in self._callers(module, function):
            node, default = self._argument(module, function, call, name, varargs)
            out += self.values(module if default else caller, node, depth + 1)
        return out

    def _callers(self, module, function):
        owner = module.parents.get(function)
        is_method = isinstance(owner, ast.ClassDef)
        callee = owner.name if is_method and function.name == "__init__" else function.name
        # Only the calls of the modules that run together: a helper's
        # parameter takes what the modules of this run hand it.
        return [(caller, call) for caller, call in self.calls.get(callee, [])
                if caller.name in self.running and self._calls(caller, call, module, is_method)]

    def _argument(self, module, function, call, name, varargs=False):
        """(the expression `call` passes for parameter `name` of `function`,
        whether it is the parameter's default, written in the function's
        module)."""
        is_method = isinstance(module.parents.get(function), ast.ClassDef)
        offset = 1 if is_method else 0
        params = function.args.posonlyargs + function.args.args
        names = [a.arg for a in params]
        if varargs:
            return ast.List(elts=call.args[len(names) - offset:]), False
        keyword = [k.value for k in call.keywords if k.arg == name]
        if keyword:
            return keyword[0], False
        index = names.index(name) - offset if name in names else None
        if index is not None and index < len(call.args):
            if any(isinstance(a, ast.Starred) for a in call.args[:index + 1]):
                raise Unknown(f"a call passes {name} inside *arguments")
            return call.args[index], False
        defaults = dict(zip(reversed(names), reversed(function.args.defaults)))
        defaults.update({a.arg: d for a, d in zip(function.args.kwonlyargs,
                                                  function.args.kw_defaults) if d is not None})
        if name in defaults:
            return defaults[name], True
        raise Unknown(f"a call of {function.name} passes no {name}")

    def _callee(self, module, call):
        """(module, function) of the project that `call` calls, or None."""
        try:
            targets = list(self.values(module, call.func))
        except Unknown:
            return None
        for owner, target in targets:
            if isinstance(target, ast.ClassDef):
                for item in target.body:
                    if isinstance(item, ast.FunctionDef) and item.name == "__init__":
                        return owner, item
            elif isinstance(target, (ast.FunctionDef, ast.AsyncFunctionDef)):
                return owner, target
        return None

    def _calls(self, caller, call, module, is_method):
        """Whether `call` (in `caller`) may call the function of `module`."""
        func = call.func
        if isinstance(func, ast.Name):
            return caller is module or caller.imports.get(func.id, ("", ""))[0] == module.name
        if isinstance(func.value, ast.Name) and func.value.id in caller.imports:
            return caller.imports[func.value.id][0] == module.name
        return is_method

    # ---- commands

    def command(self, module, node, depth=0):
        """The programs a command (a list of words) may run: names, OWN and
        EMPTY."""
        out = set()
        for m, value in self.values(module, node, depth):
            out |= self._command(m, value, depth)
        return out

    def _command(self, module, node, depth):
        if isinstance(node, (ast.List, ast.Tuple)):
            return self.first_of(module, node.elts, depth)
        if isinstance(node, ast.BinOp) and isinstance(node.op, ast.Add):
            first = self.command(module, node.left, depth + 1)
            if EMPTY in first:
                first = (first - {EMPTY}) | self.command(module, node.right, depth + 1)
            return first
        if isinstance(node, ast.Call):
            if isinstance(node.func, ast.Name) and node.func.id in ("list", "tuple") and node.args:
                return self.command(module, node.args[0], depth + 1)
            return self._returned(module, node, depth)
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            raise Unknown("a function where a command was expected")
        return self.program(module, node, depth)

    def _returned(self, module, call, depth):
        """The commands a project function returns."""
        functions = []
        if isinstance(call.func, ast.Name):
            functions = [(m, f) for m, f in self.values(module, call.func, depth + 1)
                         if isinstance(f, (ast.FunctionDef, ast.AsyncFunctionDef))]
        elif isinstance(call.func, ast.Attribute) and isinstance(call.func.value, ast.Name) and \
                call.func.value.id == "self":
            functions = [(module, n) for n in ast.walk(module.tree)
                         if isinstance(n, ast.FunctionDef) and n.name == call.func.attr]
        if not functions:
            return self.program(module, call, depth)
        out = set()
        for owner, function in functions:
            for node in _scope_nodes(function):
                if isinstance(node, ast.Return) and node.value is not None:
                    out |= self.command(owner, node.value, depth + 1)
        return out

    def first_of(self, module, elements, depth):
        if not elements:
            return {EMPTY}
        first = elements[0]
        if isinstance(first, ast.Starred):
            found = self.command(module, first.value, depth + 1)
            if EMPTY in found:
                found = (found - {EMPTY}) | self.first_of(module, elements[1:], depth)
            return found
        found = self.program(module, first, depth)
        if found & {"sh", "bash"} and len(elements) > 2 and \
                self._is_text(module, elements[1], "-c"):
            for text in self.strings(module, elements[2], depth):
                found |= self.shell(text)
        return found

    def _is_text(self, module, node, text):
        try:
            return self.strings(module, node, 0) == [text]
        except Unknown:
            return False

    def shell(self, text):
        out = set()
        for command in shell_commands(text):
            if command.kind in ("program", "probe"):
                out.add(command.name)
            elif command.kind in ("path", "variable"):
                out.add(OWN)  # "$0": the project's program handed in as an argument
            else:
                raise Unknown(f"cannot read {command.name!r} as shell")
        return out

    def program(self, module, node, depth=0):
        """The program one word of a command names."""
        out = set()
        for m, value in self.values(module, node, depth):
            out |= self._program(m, value, depth)
        return out

    def _program(self, module, node, depth):
        if isinstance(node, ast.Constant):
            if node.value is None:
                return set()
            if isinstance(node.value, str):
                return {OWN} if "/" in node.value else {node.value}
        if isinstance(node, ast.BoolOp):
            return set().union(*(self.program(module, v, depth + 1) for v in node.values))
        if isinstance(node, ast.IfExp):
            return self.program(module, node.body, depth + 1) | \
                self.program(module, node.orelse, depth + 1)
        if isinstance(node, ast.Call) and _dotted(node.func) == "shutil.which":
            return set(self.strings(module, node.args[0], depth + 1))
        if isinstance(node, ast.Subscript) and isinstance(node.slice, ast.Constant) and \
                node.slice.value == 0 and _dotted(node.value) != "os.environ":
            return self.command(module, node.value, depth + 1)
        if _owns(node):
            return {OWN}
        raise Unknown(f"cannot tell which program {ast.unparse(node)!r} names")

    def strings(self, module, node, depth=0):
        """The texts an expression may hold (an f-string's parts as X)."""
        out = []
        for m, value in self.values(module, node, depth):
            if isinstance(value, ast.Constant) and isinstance(value.value, str):
                out.append(value.value)
            elif isinstance(value, ast.JoinedStr):
                out.append("".join(v.value if isinstance(v, ast.Constant) else "X"
                                   for v in value.values))
            elif isinstance(value, ast.Subscript) and isinstance(value.slice, ast.Constant) and \
                    isinstance(value.slice.value, int):
                # One word of a command: command[0] is its program.
                for m2, words in self.values(m, value.value, depth + 1):
                    if not isinstance(words, (ast.List, ast.Tuple)) or \
                            len(words.elts) <= value.slice.value:
                        raise Unknown(f"cannot read {ast.unparse(value)!r} as text")
                    out += self.strings(m2, words.elts[value.slice.value], depth + 1)
            else:
                raise Unknown(f"cannot read {ast.unparse(value)!r} as text")
        return out

    # ---- the calls

    def uses(self, module_names):
        """[(program or None, file:line, problem or None)] for every call of
        the given modules that runs or looks up a program."""
        found = []
        self.running = set(module_names)
        for name in module_names:
            module = self.modules[name]
            for call in module.calls:
                where = f"{module.relative}:{call.lineno}"
                try:
                    programs = self._call_programs(module, call)
                except Unknown as problem:
                    found.append((None, where, str(problem)))
                    continue
                for program in programs:
                    if isinstance(program, str):
                        found.append((program, where, None))
        return found

    def _call_programs(self, module, call):
        dotted = _dotted(call.func)
        if _is_runner(call.func):
            command = call.args[0] if call.args else \
                next((k.value for k in call.keywords if k.arg == "args"), None)
            if command is None:
                raise Unknown("a run with no command")
            shell = any(k.arg == "shell" and isinstance(k.value, ast.Constant) and k.value.value
                        for k in call.keywords)
            if shell:
                return set().union(*(self.shell(t) for t in self.strings(module, command)))
            return _some_program(self.command(module, command))
        if dotted and re.fullmatch(r"os\.(exec|spawn)[a-z]*", dotted):
            return self.program(module, call.args[0] if "spawn" not in dotted else call.args[1])
        if dotted == "shutil.which":
            return set(self.strings(module, call.args[0]))
        if dotted and dotted.split(".")[-1] == "need_programs":
            names = set()
            for m, arg in self._rows(module, ast.List(elts=call.args), 0):
                names |= set(self.strings(m, arg))
            return names
        if dotted in ("os.system", "os.popen"):
            return set().union(*(self.shell(t) for t in self.strings(module, call.args[0])))
        for i, arg in enumerate(call.args[:-1]):
            if _is_runner(arg):
                return _some_program(self.command(module, call.args[i + 1]))
        # A helper's parameter called argv takes a whole command to run.
        callee = self._callee(module, call) if _callee_name(call) in self.argv_callees else None
        if callee:
            owner, function = callee
            if "argv" in [a.arg for a in function.args.args]:
                node, default = self._argument(owner, function, call, "argv")
                return _some_program(self.command(owner if default else module, node))
        return set()

    def imported(self, names):
        """`names` and every project module they import, on and on."""
        seen, todo = set(), list(names)
        while todo:
            name = todo.pop()
            if name in seen or name not in self.modules:
                continue
            seen.add(name)
            todo += [source for source, _ in self.modules[name].imports.values()]
        return seen


def _some_program(programs):
    """A command's programs, where it cannot be only empty: a list filled in
    later (command = [] and command += [...]) hides its program."""
    if programs == {EMPTY}:
        raise Unknown("a command that may be empty")
    return programs - {EMPTY}


def _dotted(node):
    parts = []
    while isinstance(node, ast.Attribute):
        parts.append(node.attr)
        node = node.value
    if isinstance(node, ast.Name):
        return ".".join([node.id] + parts[::-1])
    return None


def _owns(node):
    """The project's own programs: named by the environment, or a path."""
    dotted = _dotted(node.func) if isinstance(node, ast.Call) else _dotted(node)
    if isinstance(node, ast.Subscript):
        dotted = _dotted(node.value)
    return bool(dotted) and (dotted.startswith("os.environ") or dotted.startswith("os.path.") or
                             dotted == "sys.executable")


# ---------------------------------------------------------------- Makefile

@dataclass
class Rule:
    target: str
    prerequisites: list
    recipe: list  # (line number, text)


class Makefile:
    def __init__(self, path):
        self.path = path
        self.variables = {}
        self.rules = {}
        self.phony = set()
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        current = []
        number = 0
        while number < len(lines):
            start = number
            line = lines[number]
            while line.endswith("\\") and number + 1 < len(lines):
                number += 1
                line = line[:-1] + " " + lines[number].lstrip()
            number += 1
            if line.startswith("\t"):
                for rule in current:
                    rule.recipe.append((start + 1, line[1:]))
                continue
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            assignment = re.match(r"([A-Za-z_][A-Za-z0-9_]*)\s*(:=|\?=|\+=|=)\s*(.*)$", line)
            if assignment:
                name, operator, value = assignment.groups()
                if operator == "+=":
                    value = self.variables.get(name, "") + " " + value
                elif operator == ":=":
                    value = self.expand(value).replace("$", "$$")
                if operator != "?=" or name not in self.variables:
                    self.variables[name] = value
                current = []
                continue
            rule = re.match(r"([^:=]+):(?!=)(.*)$", line)
            if rule:
                targets = self.expand(rule.group(1)).split()
                prerequisites = self.expand(rule.group(2)).split()
                current = []
                for target in targets:
                    if target == ".PHONY":
                        self.phony.update(prerequisites)
                        continue
                    self.rules[target] = Rule(target, prerequisites, [])
                    current.append(self.rules[target])

    def expand(self, text):
        out, i = [], 0
        while i < len(text):
            if text[i] != "$":
                out.append(text[i])
                i += 1
                continue
            if text[i + 1:i + 2] == "$":
                out.append("$")
                i += 2
                continue
            if text[i + 1:i + 2] in ("(", "{"):
                close = ")" if text[i + 1] == "(" else "}"
                depth, j = 1, i + 2
                while j < len(text) and depth:
                    depth += {text[i + 1]: 1, close: -1}.get(text[j], 0)
                    j += 1
                out.append(self._reference(text[i + 2:j - 1]))
                i = j
                continue
            i += 2  # $@ and the like: nothing a program name is made of
        return "".join(out)

    def _reference(self, inner):
        if inner == "MAKE":
            return "make"
        function = re.match(r"(\w+)\s+(.*)$", inner, re.S)
        if function:
            name, body = function.groups()
            if name == "if":
                # Either branch may be taken on some machine: both count.
                parts = _split_arguments(body)
                return " ".join(self.expand(p) for p in parts[1:])
            return ""  # $(shell ...) and the like name no package here
        return self.expand(self.variables.get(inner, ""))


def _split_arguments(body):
    parts, depth, start = [], 0, 0
    for i, c in enumerate(body):
        depth += {"(": 1, ")": -1, "{": 1, "}": -1}.get(c, 0)
        if c == "," and depth == 0:
            parts.append(body[start:i])
            start = i + 1
    return parts + [body[start:]]


NEED_PACKAGES = "scripts/need-packages"


def _installed_by(commands):
    return {word for c in commands if c.kind == "path" and c.name == NEED_PACKAGES
            for word in c.args if not word.startswith("-")}


class Walk:
    """Every recipe line each make goal runs, with what is installed by then."""

    def __init__(self, makefile, root):
        self.makefile = makefile
        self.root = root
        self.uses = []        # Use of each program a recipe line runs
        self.scripts = []     # (path, target, installed) of each project script a line runs
        self.python = []      # (path, target, installed) of each Python file a line runs
        self.tests = []       # (target, installed, fuzz only) of each ctest line
        self.unread = []      # file:line of each recipe line that is no shell
        for goal in sorted(makefile.phony):
            if goal in makefile.rules:
                self.walk(goal, goal, frozenset({tools.package("make")}), ())

    def prepared(self, rule, goal, installed, stack):
        """What a rule's prerequisites install (their recipes run first)."""
        have = set(installed)
        for name in rule.prerequisites:
            if name in self.makefile.rules and name not in stack:
                # A phony prerequisite's lines are recorded in its own walk.
                record = None if name in self.makefile.phony else goal
                have |= self.walk(name, record, frozenset(have), stack + (rule.target,))
        return have

    def walk(self, name, goal, installed, stack):
        """Walks rule `name`; returns what it has installed when done. Lines
        are recorded under `goal` (None: not recorded, as the prerequisite's
        own walk records them)."""
        rule = self.makefile.rules[name]
        have = self.prepared(rule, goal, installed, stack)
        for number, raw in rule.recipe:
            text = self.makefile.expand(raw).lstrip("@-+ ")
            commands = shell_commands(text)
            before = frozenset(have)
            have |= _installed_by(commands)
            now = frozenset(have)
            where = f"{os.path.relpath(self.makefile.path, self.root)}:{number}"
            for command in commands:
                if goal is None:
                    continue
                if command.kind == "unreadable":
                    self.unread.append(where)
                if command.kind in ("program", "probe"):
                    self.uses.append(Use(command.name, where, goal, now))
                elif command.kind == "path":
                    path = os.path.normpath(os.path.join(self.root, command.name))
                    if command.name.startswith("scripts/") and os.path.isfile(path):
                        self.scripts.append((path, goal, before))
                if command.kind != "program":
                    continue
                args = [a for a in command.args if not a.startswith("-")]
                if command.name == "make":
                    for sub in args:
                        if sub in self.makefile.rules and sub not in stack:
                            have |= self.walk(sub, goal, now, stack + (name,))
                elif command.name == "ctest":
                    # The fuzz preset runs the fuzz targets alone: programs
                    # of the build, with nothing from outside.
                    self.tests.append((goal, now, "fuzz" in args))
                elif command.name == "python3" and args and args[0].endswith(".py"):
                    self.python.append((os.path.normpath(os.path.join(self.root, args[0])),
                                        goal, now))
        return frozenset(have)


# ---------------------------------------------------------------- CTest

def cmake_test_commands(paths, root):
    """(program or None, file:line, problem or None) of each add_test's
    command, with `sh -c` texts read as shell."""
    found, programs, targets = [], {}, set()
    texts = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            texts[path] = f.read()
        for match in re.finditer(r"find_program\(\s*(\w+)\s+([\w.+-]+)", texts[path]):
            programs[match.group(1)] = match.group(2)
        for match in re.finditer(r"add_executable\(\s*([\w${}-]+)", texts[path]):
            targets.add(match.group(1))
    for path, text in texts.items():
        for match in re.finditer(r"add_test\s*\((.*?)\)\s*\n", text, re.S):
            where = f"{os.path.relpath(path, root)}:{text.count(chr(10), 0, match.start()) + 1}"
            words = _cmake_words(match.group(1))
            if "COMMAND" not in words:
                continue
            command = words[words.index("COMMAND") + 1:]
            first = command[0]
            variable = re.fullmatch(r"\$\{(\w+)\}", first)
            if variable and variable.group(1) in CMAKE_PROGRAMS:
                found.append((CMAKE_PROGRAMS[variable.group(1)], where, None))
            elif variable and variable.group(1) in programs:
                found.append((programs[variable.group(1)], where, None))
            elif first in targets or first.startswith("$<TARGET_FILE"):
                pass  # built here
            elif "$" in first or "/" in first:
                found.append((None, where, f"cannot tell which program {first!r} is"))
            else:
                found.append((first, where, None))
                if first in ("sh", "bash") and command[1:2] == ["-c"]:
                    shell = re.sub(r"\$\{(\w+)\}",
                                   lambda m: CMAKE_PROGRAMS.get(m.group(1), "X"), command[2])
                    for c in shell_commands(shell):
                        if c.kind in ("program", "probe"):
                            found.append((c.name, where, None))
                        elif c.kind == "unreadable":
                            found.append((None, where, f"cannot read {c.name!r} as shell"))
    return found


def _cmake_words(text):
    words = []
    for match in re.finditer(r'"((?:[^"\\]|\\.)*)"|([^\s"]+)', text):
        words.append(match.group(1) if match.group(1) is not None else match.group(2))
    return words


# ---------------------------------------------------------------- together

def python_sources(root):
    """The Python files read: the end-to-end tests and their helpers,
    tests/style, the benchmarks."""
    return sorted(glob.glob(os.path.join(root, "tests", "e2e", "*.py")) +
                  glob.glob(os.path.join(root, "tests", "style", "*.py")) +
                  glob.glob(os.path.join(root, "bench", "*.py")))


def cmake_sources(root):
    return sorted(glob.glob(os.path.join(root, "tests", "**", "CMakeLists.txt"), recursive=True) +
                  glob.glob(os.path.join(root, "fuzz", "CMakeLists.txt")))


def _scripts(root):
    return sorted(p for p in glob.glob(os.path.join(root, "scripts", "*")) if os.path.isfile(p))


def sources(root=ROOT):
    """Every file the check reads, relative to `root`."""
    paths = python_sources(root) + cmake_sources(root) + [os.path.join(root, "Makefile")]
    return sorted(os.path.relpath(p, root) for p in paths + _scripts(root))


def uses(root=ROOT):
    """(every Use of an outside program, [Problem] of calls that cannot be
    read)."""
    found, problems = [], []
    makefile = Walk(Makefile(os.path.join(root, "Makefile")), root)
    found += makefile.uses
    problems += [Problem("unread", "", f"{where}: cannot read the line as shell")
                 for where in makefile.unread]
    scripts = list(makefile.scripts)
    run = {path for path, _, _ in scripts}
    scripts += [(path, "", frozenset()) for path in _scripts(root) if path not in run]
    for path, target, installed in scripts:
        relative = os.path.relpath(path, root)
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        shebang = lines[0][2:].split() if lines[0].startswith("#!") else []
        interpreter = [os.path.basename(w) for w in shebang[:1]]
        if interpreter == ["env"]:
            interpreter += shebang[1:2]
        for program in interpreter:
            found.append(Use(program, relative + ":1", target, installed))
        if interpreter[-1:] not in (["sh"], ["bash"], ["dash"]):
            problems.append(Problem("unread", "", f"{relative}:1: not a shell script"))
            continue
        # The script's own functions are no outside programs.
        functions = set(re.findall(r"^\s*([A-Za-z_][A-Za-z0-9_]*)\s*\(\s*\)", "\n".join(lines),
                                   re.M))
        number = 0
        while number < len(lines):
            start, line = number + 1, lines[number]
            while line.endswith("\\") and number + 1 < len(lines):
                number += 1
                line = line[:-1] + " " + lines[number]
            number += 1
            for command in shell_commands(line):
                if command.kind == "program" and command.name in functions:
                    continue
                if command.kind in ("program", "probe"):
                    found.append(Use(command.name, f"{relative}:{start}", target, installed))
                elif command.kind == "unreadable":
                    problems.append(Problem("unread", "",
                                            f"{relative}:{start}: cannot read the line as shell"))
    python = PythonSources(python_sources(root), root)
    runs = []  # (module names, target, installed)
    for path, target, installed in makefile.python:
        runs.append((python.imported([os.path.splitext(os.path.basename(path))[0]]),
                     target, installed))
    if not makefile.tests:
        problems.append(Problem("unread", "ctest", "no make target runs ctest"))
    tests = [os.path.splitext(os.path.basename(p))[0]
             for p in python_sources(root) if os.sep + "tests" + os.sep in p]
    for target, installed, fuzz_only in makefile.tests:
        cmake = cmake_sources(root)
        if fuzz_only:
            cmake = [p for p in cmake if os.path.basename(os.path.dirname(p)) == "fuzz"]
        else:
            runs.append((python.imported(tests), target, installed))
        for program, where, problem in cmake_test_commands(cmake, root):
            if problem:
                problems.append(Problem("unread", "", f"{where}: {problem}"))
            else:
                found.append(Use(program, where, target, installed))
    read = set()
    for names, target, installed in runs:
        read |= names
        for program, where, problem in python.uses(sorted(names)):
            if problem:
                problems.append(Problem("unread", "", f"{where}: {problem}"))
            else:
                found.append(Use(program, where, target, installed))
    # What no make target runs still needs its row in the table.
    for program, where, problem in python.uses(sorted(set(python.modules) - read)):
        if problem:
            problems.append(Problem("unread", "", f"{where}: {problem}"))
        else:
            found.append(Use(program, where, "", frozenset()))
    return found, sorted(set(problems), key=str)


def problems(root=ROOT, table=None):
    """Everything wrong between the sources, the table and the Makefile."""
    table = tools.PACKAGES if table is None else table
    found, out = uses(root)
    out = list(out)
    wheres = {}  # (kind, program, target) -> where each runs
    for use in found:
        if use.program not in table:
            wheres.setdefault(("unlisted", use.program, ""), set()).add(use.where)
            continue
        if use.target and tools.package(use.program, table) not in use.installed | tools.ALWAYS:
            wheres.setdefault(("not installed", use.program, use.target), set()).add(use.where)
    for (kind, program, target), where in sorted(wheres.items()):
        where = ", ".join(sorted(where))
        if kind == "unlisted":
            text = f"{program} is not in tests/e2e/tools.py (run at {where})"
        else:
            package = tools.package(program, table)
            text = (f"{program} (Debian package {package}) runs in make {target}, which does "
                    f"not install {package} (run at {where})")
        out.append(Problem(kind, program, text))
    used = {use.program for use in found}
    for program in sorted(set(table) - used):
        out.append(Problem("unused", program,
                           f"tests/e2e/tools.py names {program}, which nothing runs"))
    return out


# ---------------------------------------------------------------- this machine

def _dpkg_owners(paths):
    """{path: {package}} of the paths dpkg knows."""
    done = subprocess.run(["dpkg-query", "-S", *paths], capture_output=True, text=True)
    owners = {}
    for line in done.stdout.splitlines():
        if line.startswith("diversion ") or ": " not in line:
            continue
        names, path = line.rsplit(": ", 1)
        owners.setdefault(path, set()).update(n.strip().split(":")[0] for n in names.split(","))
    return owners


def _depends():
    """{installed package: {packages it depends on}}."""
    done = subprocess.run(["dpkg-query", "-W", "-f", "${Package}\t${Depends}, ${Pre-Depends}\n"],
                          capture_output=True, text=True, check=True)
    depends = {}
    for line in done.stdout.splitlines():
        name, _, listed = line.partition("\t")
        depends[name] = {re.split(r"[\s(:]", alternative.strip())[0]
                         for part in listed.split(",") for alternative in part.split("|")
                         if alternative.strip()}
    return depends


def _twins(path):
    """The names a file of PATH may have in dpkg's lists: /usr/bin and /bin
    are one folder, and alternatives and other links point elsewhere."""
    names = {path, os.path.realpath(path)}
    for name in list(names):
        if name.startswith("/usr/"):
            names.add(name[4:])
        elif name.startswith(("/bin/", "/sbin/", "/lib")):
            names.add("/usr" + name)
    return names


def machine_problems(table=None, always=None):
    """Where this machine's dpkg says a program of the table came from a
    package the table does not name (nor one that package depends on), and
    where a package taken as always there (tools.ALWAYS) is not of Priority
    required."""
    table = tools.PACKAGES if table is None else table
    always = tools.ALWAYS if always is None else always
    folders = os.environ.get("PATH", "").split(os.pathsep)
    found = {}  # program -> [the names of each file of PATH by that name]
    for program in table:
        for folder in folders:
            candidate = os.path.join(folder, program)
            if folder and os.path.isfile(candidate) and os.access(candidate, os.X_OK):
                found.setdefault(program, []).append((candidate, _twins(candidate)))
    every = sorted(set().union(*(n for files in found.values() for _, n in files)))
    owners = _dpkg_owners(every) if every else {}
    depends = _depends()
    out = []
    for program, files in sorted(found.items()):
        listed = tools.packages(program, table)
        accepted = set(listed).union(*(depends.get(p, set()) for p in listed))
        for candidate, names in files:
            # Under any of its names: python3 is python3-minimal's link to
            # python3.11, which python3.11-minimal ships.
            came = set().union(*(owners.get(n, set()) for n in names))
            if came and not came & accepted:
                out.append(Problem("machine", program,
                                   f"{program}: dpkg says {', '.join(sorted(came))} brought "
                                   f"{candidate} here, tests/e2e/tools.py says "
                                   f"{', '.join(listed)}"))
                break
    priorities = {}
    if always:
        done = subprocess.run(["dpkg-query", "-W", "-f", "${Package}\t${Priority}\t${Status}\n",
                               *sorted(always)], capture_output=True, text=True)
        priorities = {line.split("\t")[0]: line.split("\t")[1:]
                      for line in done.stdout.splitlines()}
    for package in sorted(always):
        priority, status = priorities.get(package, ["", ""])
        if priority != "required" or not status.endswith(" installed"):
            out.append(Problem("machine", package,
                               f"{package} is taken as on every Debian system, but here it is "
                               f"{priority or 'unknown'}, {status or 'not installed'}"))
    return out


if __name__ == "__main__":
    found, unread = uses()
    for use in sorted(found, key=lambda u: (u.program, u.where)):
        print(f"{use.program:20} {use.target or '-':12} {use.where}")
    for problem in problems():
        print("PROBLEM", problem)
