"""Every check that ties a table's length to a count must be able to fail.

`static_assert(sizeof t / sizeof t[0] == N)` proves nothing when `t` is
declared `t[N]`: a missing row is then filled with zeros and the count still
matches. This check finds each table whose size a static_assert looks at
(`sizeof t`, `sizeof(t)`, `std::size(t)`, `std::extent_v<decltype(t)>` and
the like, anywhere in the assertion) and fails when any declaration of it
gives its first dimension: the table must be declared `t[]`, so that its rows
give its size.

The files are read as C++ tokens, comments, strings and preprocessor lines
left out, so that a declaration is found however it is laid out: over several
lines, with or without `const`, `constexpr`, `extern`, `static`, `inline`,
`alignas` or attributes, with a qualified name, with any bound. A name in a
static_assert means, as in C++, the table of the nearest enclosing block that
declares one; else every declaration of that name at namespace scope (or a
static member) in the same file, in any header, or in any other source file
where it may name the same table (not a `static`, `const` or `constexpr` one
of that file's own, nor one in its unnamed namespace). Only tables count: a
declaration with rows, an `extern` one or a static member; a buffer such as
`char line[80];` has to give its size. Parameters, members and index
expressions are no declarations of a table.

Arguments: the source files to look at (paths relative to the working folder).
"""

import re
import sys

TOKEN = re.compile(
    r"""
    (?P<newline>\n)
  | (?P<space>[ \t\r\f\v]+|\\\n)
  | (?P<comment>//(?:[^\n\\]|\\.)*|/\*.*?(?:\*/|\Z))
  | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^()\\\s"]{0,16})\()
  | (?P<string>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")
  | (?P<char>(?:u8|u|U|L)?'(?:\\.|[^'\\\n])*')
  | (?P<number>\.?[0-9](?:'(?=\w)|[eEpP][-+]|[\w.])*)
  | (?P<ident>[A-Za-z_]\w*)
  | (?P<punct>::|->|\.\.\.|\+\+|--|&&|\|\||<<=?|>>=?|[-+*/%^&|=!<>]=|.)
    """,
    re.VERBOSE | re.DOTALL,
)
DIRECTIVE = re.compile(r"[ \t]*#(?:[^\n\\]|\\.)*", re.DOTALL)

# Words after which a name is an operand, not the name a declaration gives.
NOT_SPECIFIERS = {
    "return", "sizeof", "alignof", "case", "default", "throw", "new", "delete",
    "co_return", "co_await", "co_yield", "else", "do", "goto", "typedef", "using",
    "operator", "and", "or", "not", "bitand", "bitor", "xor", "compl", "not_eq",
    "and_eq", "or_eq", "xor_eq", "static_assert", "typeid", "if", "while", "for",
    "switch", "true", "false", "nullptr", "this", "noexcept", "requires", "public",
    "private", "protected", "namespace", "friend",
}
# Specifiers written with a parenthesised argument before a declaration's name.
GROUP_SPECIFIERS = {"alignas", "__attribute__", "__declspec", "decltype"}
# Functions and macros that give an array's length.
LENGTH_FUNCTIONS = {"size", "ssize", "countof", "_countof", "COUNTOF", "ARRAY_SIZE",
                    "ARRAYSIZE", "arraySize", "array_size", "lengthof"}
EXTENT_TEMPLATES = {"extent", "extent_v"}
HEADER = re.compile(r"\.(h|hh|hpp|hxx|inl)(\.in)?$")


class Token:
    __slots__ = ("text", "kind", "line", "start", "end")

    def __init__(self, text, kind, line, start, end):
        self.text, self.kind, self.line, self.start, self.end = text, kind, line, start, end


def tokenize(text):
    """C++ tokens of `text`; comments and preprocessor lines are dropped, a
    string or character literal is one token."""
    tokens = []
    pos, line, line_start = 0, 1, True
    while pos < len(text):
        if line_start:
            directive = DIRECTIVE.match(text, pos)
            if directive:
                line += directive.group().count("\n")
                pos = directive.end()
                continue
        m = TOKEN.match(text, pos)
        kind = m.lastgroup if m.lastgroup != "delim" else "raw"
        end = m.end()
        if kind == "raw":
            close = text.find(")" + m.group("delim") + '"', end)
            end = len(text) if close < 0 else close + len(m.group("delim")) + 2
            kind = "string"
        piece = text[pos:end]
        if kind == "newline":
            line_start = True
        elif kind not in ("space", "comment"):
            line_start = False
            tokens.append(Token(piece, kind, line, pos, end))
        line += piece.count("\n")
        pos = end
    return tokens


class Source:
    """One file's tokens and, for each `{`, what it opens."""

    def __init__(self, path, text):
        self.path = path
        self.text = text
        self.header = bool(HEADER.search(path))
        self.tokens = tokenize(text)
        self.close = {}  # index of an opening bracket: index of its closing one
        self.open = {}  # and the other way round
        self.enclosing = []  # innermost `{` around each token, -1 for none
        self.parent = {}  # `{`: the `{` around it
        self.kind = {}  # `{`: namespace, class, block or list
        self.unnamed = set()  # `{` of unnamed namespaces
        self._match_brackets()
        self._classify_braces()

    def text_at(self, i):
        return self.tokens[i].text if 0 <= i < len(self.tokens) else ""

    def _match_brackets(self):
        stacks = {"(": [], "[": [], "{": []}
        pairs = {")": "(", "]": "[", "}": "{"}
        for i, token in enumerate(self.tokens):
            if token.text in stacks:
                stacks[token.text].append(i)
            elif token.text in pairs and stacks[pairs[token.text]]:
                j = stacks[pairs[token.text]].pop()
                self.close[j] = i
                self.open[i] = j

    def _classify_braces(self):
        stack = []
        for i, token in enumerate(self.tokens):
            self.enclosing.append(stack[-1] if stack else -1)
            if token.text == "{":
                self.parent[i] = stack[-1] if stack else -1
                self.kind[i] = self._brace_kind(i)
                stack.append(i)
            elif token.text == "}" and stack:
                stack.pop()

    def _brace_kind(self, b):
        """What the `{` at `b` opens: a namespace (or a linkage block), a
        class, a block of statements, or a list of rows (or an enum's)."""
        before = self.text_at(b - 1)
        if before in ("=", "(", ",", "[", "return", "?"):
            return "list"
        if before == "{":
            return "list" if self.kind.get(self.parent[b]) == "list" else "block"
        if before in (")", "}", ";", ":"):
            # A function's, a statement's, a lambda's body; after `}` the
            # body after a member initialiser list.
            return "block"
        if before == "]":
            # `t[] {` and `t[2][3] {` give rows; `[] {` opens a lambda's body.
            k = b - 1
            while self.text_at(k) == "]" and k in self.open:
                k = self.open[k] - 1
            named = k >= 0 and self.tokens[k].kind == "ident" and self.text_at(k) not in NOT_SPECIFIERS
            return "list" if named else "block"
        words = self._segment_before(b)
        if "namespace" in words:
            if words[-1] == "namespace" or words[-2:] == ["inline", "namespace"]:
                self.unnamed.add(b)
            return "namespace"
        if words[-2:] == ["extern", '""']:
            return "namespace"
        if "enum" in words:
            return "list"
        if {"struct", "class", "union"} & set(words) and "=" not in words:
            return "class"
        if "()" in words or before in ("else", "do", "try"):
            # A function's body, with a trailing return type or qualifiers.
            return "block"
        return "list"

    def _segment_before(self, b):
        """The tokens from the end of the last statement up to `b`, each
        bracketed group as one token, template heads left out."""
        start = b - 1
        while start >= 0:
            text = self.tokens[start].text
            if text in (")", "]") and start in self.open:
                start = self.open[start] - 1
                continue
            if text in (";", "{", "}", "(", "["):
                break
            start -= 1
        words = []
        k = start + 1
        while k < b:
            text = self.tokens[k].text
            if text == "template" and self.text_at(k + 1) == "<":
                k = self.match_angle(k + 1)
                if k is None:
                    return words
            elif text in ("(", "[") and k in self.close:
                words.append("()" if text == "(" else "[]")
                k = self.close[k]
            else:
                words.append('""' if self.tokens[k].kind == "string" else text)
            k += 1
        return words

    # The walk of match_angle, each way: the brackets it steps over whole,
    # the angle tokens that open and close (with how many brackets each
    # holds), and where it gives up.
    _ANGLE_WALKS = {
        1: (("(", "[", "{"), {"<": 1}, {">": 1, ">>": 2}, (";", "{", "}", ")", "]")),
        -1: ((")", "]", "}"), {">": 1, ">>": 2}, {"<": 1, "<<": 2}, (";", "{", "}", "(", "[")),
    }

    def match_angle(self, k, step=1):
        """The `>` that closes the `<` at `k` (step 1), or the `<` that opens
        the `>` or `>>` at `k` (step -1); None where a statement or bracket
        ends first."""
        skipped, opening, closing, stops = self._ANGLE_WALKS[step]
        partner = self.close if step == 1 else self.open
        depth = 0
        while 0 <= k < len(self.tokens):
            text = self.tokens[k].text
            if text in skipped and k in partner:
                k = partner[k]
            elif text in opening:
                depth += opening[text]
            elif text in closing:
                depth -= closing[text]
                if depth <= 0:
                    return k
            elif text in stops:
                return None
            k += step
        return None

    def attribute_end(self, k):
        """Past the `[[...]]`, `alignas(...)` or `__attribute__((...))` at `k`,
        or `k` when none stands there."""
        while True:
            if self.text_at(k) == "[" and self.text_at(k + 1) == "[" and k in self.close:
                k = self.close[k] + 1
            elif self.text_at(k) in GROUP_SPECIFIERS and self.text_at(k + 1) == "(" \
                    and k + 1 in self.close:
                k = self.close[k + 1] + 1
            else:
                return k

    def blocks_around(self, i):
        """The braces around token `i`, innermost first."""
        blocks = []
        b = self.enclosing[i]
        while b >= 0:
            blocks.append(b)
            b = self.parent[b]
        return blocks

    def qualified_name(self, k):
        """(end, name, written) of the name, qualified or not, starting at
        `k`; None when no name starts there."""
        start = k
        if self.text_at(k) == "::":
            k += 1
        while k < len(self.tokens) and self.tokens[k].kind == "ident":
            if self.text_at(k + 1) == "::" and k + 2 < len(self.tokens) \
                    and self.tokens[k + 2].kind == "ident":
                k += 2
                continue
            return k + 1, self.tokens[k].text, self.text[self.tokens[start].start:self.tokens[k].end]
        return None


class Declaration:
    def __init__(self, source, index, name, written, bound, specifiers, qualified):
        self.source = source
        self.index = index
        self.line = source.tokens[index].line
        self.name = name
        self.written = written
        self.bound = bound
        self.specifiers = specifiers
        self.qualified = qualified
        blocks = source.blocks_around(index)
        kinds = [source.kind[b] for b in blocks]
        self.block = None  # innermost block of a block-scope table
        if all(kind == "namespace" for kind in kinds):
            self.table_scope = "namespace"
        elif kinds[0] == "class":
            self.table_scope = "class"
        elif "extern" in specifiers:
            self.table_scope = "namespace"
        else:
            self.table_scope = "block"
            self.block = blocks[0]
        self.unnamed = any(b in source.unnamed for b in blocks)

    def file_own(self):
        """True when no other file can mean this table."""
        if self.qualified or self.table_scope == "class":
            return False
        if self.unnamed or "static" in self.specifiers:
            return True
        if "extern" in self.specifiers or "inline" in self.specifiers:
            return False
        if "constexpr" in self.specifiers:
            return True
        # A const table is its file's own: `const char* const t[]` is one,
        # `const char* t[]` (rows that point at const) is not.
        last_pointer = max((i for i, s in enumerate(self.specifiers) if s in ("*", "&", "&&")),
                           default=-1)
        return "const" in self.specifiers[last_pointer + 1:]


def specifiers_before(source, j):
    """The specifiers before the name at `j`, left to right, and the index of
    the token before them."""
    specifiers = []
    p = j - 1
    while p >= 0:
        token = source.tokens[p]
        text = token.text
        if text in (">", ">>"):
            q = source.match_angle(p, -1)
            if q is None:
                break
            specifiers.append("<>")
            p = q - 1
        elif text == ")" and p in source.open and source.text_at(source.open[p] - 1) in GROUP_SPECIFIERS:
            specifiers.append(source.text_at(source.open[p] - 1))
            p = source.open[p] - 2
        elif text == "]" and source.text_at(p - 1) == "]" and p in source.open \
                and source.text_at(source.open[p] + 1) == "[":
            p = source.open[p] - 1
        elif text in ("*", "&", "&&", "::", "..."):
            specifiers.append(text)
            p -= 1
        elif token.kind == "ident" and text not in NOT_SPECIFIERS:
            specifiers.append(text)
            p -= 1
        elif token.kind == "string" and source.text_at(p - 1) == "extern":
            specifiers.append('""')
            p -= 1
        else:
            break
    specifiers.reverse()
    return specifiers, p


def statement_start(source, p):
    """Where the statement holding the `,` at `p` starts, or None when the
    comma stands in brackets (parameters, arguments, rows)."""
    q = p - 1
    while q >= 0:
        text = source.text_at(q)
        if text in (")", "]") and q in source.open:
            q = source.open[q] - 1
        elif text == "}" and q in source.open and source.kind[source.open[q]] == "list":
            q = source.open[q] - 1
        elif text in ("(", "[") or (text == "{" and source.kind[q] == "list"):
            return None
        elif text in (";", "{", "}"):
            break
        else:
            q -= 1
    return q + 1


def leading_declarator(source, start, end):
    """The specifiers of the statement from `start` when it declares
    something before `end`, else None."""
    k, words = start, []
    while k < end:
        text = source.text_at(k)
        if text == "template" and source.text_at(k + 1) == "<":
            k = source.match_angle(k + 1)
            if k is None or k >= end:
                return None
        elif text == "<":
            # A comma within template arguments separates no declarators.
            k = source.match_angle(k)
            if k is None or k >= end:
                return None
            words.append("<>")
        elif source.attribute_end(k) != k:
            if text in GROUP_SPECIFIERS:
                words.append(text)
            k = source.attribute_end(k) - 1
        elif text in ("*", "&", "&&", "::"):
            words.append(text)
        elif source.tokens[k].kind == "ident" and text not in NOT_SPECIFIERS:
            words.append(text)
        else:
            break
        k += 1
    names = [w for w in words if re.match(r"[A-Za-z_]", w)]
    if len(names) < 2 or source.tokens[k - 1].kind != "ident" \
            or source.text_at(k) not in ("=", "[", "{", ",", "("):
        return None
    return words[:-1]


def opens_declaration(source, p):
    """True when a declaration can start after token `p`."""
    if p < 0:
        return True
    text = source.text_at(p)
    if text in (";", "}"):
        return True
    if text == "{":
        return source.kind[p] != "list"
    if text == ":":
        # After an access specifier or a label, not within `? :`, a base
        # list or a bit field.
        q = p - 1
        while q >= 0 and source.text_at(q) not in (";", "{", "}", ":"):
            q -= 1
        words = [t.text for t in source.tokens[q + 1:p]]
        return (words[:1] == ["case"] or
                (len(words) == 1 and (source.tokens[p - 1].kind == "ident")))
    return False


def declaration_at(source, i):
    """The declaration of a table that token `i` names, or None."""
    if source.text_at(i - 1) in (".", "->"):
        return None
    j = i
    while source.text_at(j - 1) == "::" and j >= 2 and source.tokens[j - 2].kind == "ident":
        j -= 2
    if source.text_at(j - 1) == "::":
        j -= 1
    k = source.attribute_end(i + 1)
    if source.text_at(k) != "[" or k not in source.close:
        return None
    bound = source.text[source.tokens[k].end:source.tokens[source.close[k]].start]
    after = source.close[k] + 1
    while source.text_at(after) == "[" and after in source.close:
        after = source.close[after] + 1
    after = source.attribute_end(after)

    specifiers, p = specifiers_before(source, j)
    if source.text_at(p) == ",":
        start = statement_start(source, p)
        leading = None if start is None else leading_declarator(source, start, p)
        if leading is None:
            return None
        specifiers = leading + specifiers
    elif not specifiers or not opens_declaration(source, p):
        return None
    if not any(re.match(r"[A-Za-z_]", s) for s in specifiers) or "typedef" in specifiers:
        return None
    written = source.text[source.tokens[j].start:source.tokens[i].end]
    declaration = Declaration(source, i, source.text_at(i), re.sub(r"\s+", "", written),
                              re.sub(r"\s+", " ", bound).strip(), specifiers, j < i)
    # A table has rows, or stands for one defined elsewhere; an array
    # without either is a buffer, whose size its declaration must give.
    if declaration.table_scope == "class":
        if "static" not in specifiers:
            return None
    elif source.text_at(after) not in ("=", "{") and "extern" not in specifiers \
            and not declaration.qualified:
        return None
    return declaration


class Assertion:
    def __init__(self, source, index, names):
        self.source = source
        self.index = index
        self.line = source.tokens[index].line
        self.names = names
        self.blocks = source.blocks_around(index)


def sized_names(source, begin, end):
    """The names whose whole size the tokens begin..end look at."""
    names = []

    def name_in_brackets(k):
        # `(t)`, `(ns::t)`, `(t<int>)` with the `(` at `k`: t, else None.
        found = source.qualified_name(k + 1)
        if not found:
            return None
        after, name, _ = found
        if source.text_at(after) == "<":
            after = (source.match_angle(after) or after) + 1
        return name if source.text_at(after) == ")" else None

    for k in range(begin, end):
        text = source.text_at(k)
        if text == "sizeof" and source.text_at(k + 1) == "(":
            name = name_in_brackets(k + 1)
            if name and source.text_at(source.close.get(k + 1, k) + 1) not in ("[", ".", "->", "("):
                names.append(name)
        elif text == "sizeof":
            found = source.qualified_name(k + 1)
            if found and source.text_at(found[0]) not in ("[", ".", "->", "(", "::"):
                names.append(found[1])
        elif text in LENGTH_FUNCTIONS and source.text_at(k + 1) == "(" \
                and source.text_at(k - 1) not in (".", "->"):
            name = name_in_brackets(k + 1)
            if name:
                names.append(name)
        elif text in EXTENT_TEMPLATES and source.text_at(k + 1) == "<" \
                and source.text_at(k + 2) == "decltype" and source.text_at(k + 3) == "(":
            name = name_in_brackets(k + 3)
            if name:
                names.append(name)
    return names


def assertions(source):
    found = []
    for k, token in enumerate(source.tokens):
        if token.text == "static_assert" and source.text_at(k + 1) == "(" and k + 1 in source.close:
            names = sized_names(source, k + 2, source.close[k + 1])
            if names:
                found.append(Assertion(source, k, sorted(set(names))))
    return found


def tables_meant(assertion, name, declarations):
    """The declarations that `name` in `assertion` can mean."""
    source = assertion.source
    own = [d for d in declarations.get(name, []) if d.source is source and d.block is not None]
    for block in assertion.blocks:
        nearest = [d for d in own if d.block == block]
        if nearest:
            return nearest
    return [d for d in declarations.get(name, [])
            if d.table_scope != "block" and
            (d.source is source or d.source.header or not d.file_own())]


def main(paths):
    if not paths:
        print("usage: table_counts.py SOURCE...", file=sys.stderr)
        return 2
    sources = []
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            sources.append(Source(path, f.read()))
    checks = [a for source in sources for a in assertions(source)]
    names = {name for a in checks for name in a.names}
    declarations = {}
    for source in sources:
        for i, token in enumerate(source.tokens):
            if token.kind == "ident" and token.text in names:
                declaration = declaration_at(source, i)
                if declaration:
                    declarations.setdefault(token.text, []).append(declaration)
    problems = {}
    checked = 0
    for assertion in checks:
        for name in assertion.names:
            meant = tables_meant(assertion, name, declarations)
            checked += bool(meant)
            for d in meant:
                if d.bound and (d.source.path, d.index) not in problems:
                    problems[(d.source.path, d.index)] = (
                        f"{d.source.path}:{d.line}: {d.written}[{d.bound}] is checked by a "
                        f"static_assert in {assertion.source.path}:{assertion.line}; declare it "
                        f"{d.written}[] so that a missing row breaks the check")
    for key in sorted(problems):
        print(problems[key])
    print(f"{checked} table checks looked at, {len(problems)} that cannot fail")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
