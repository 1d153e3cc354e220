"""The states of the four module names that tunepick renames (each present
or missing: 16), each with the keys 1 to 4, every file with contents of its
own; and what DOS's rename, which never replaces an existing name, makes of
each. For the tests that run TUNEPICK.COM over all of them.
"""

NAMES = ["SW7_1.MOD", "SW7_2.MOD", "SW7_3.MOD", "SKYWHIRL.MOD"]
ACTIVE = 3
KEYS = "1234"


def contents_for(i):
    return f"module that shipped as {NAMES[i]}".encode() + b"\x1a" * (i + 1)


def cases():
    """[(folder name, key, {NAME: contents} before)] for every state and key."""
    found = []
    for state in range(16):
        for key in KEYS:
            before = {NAMES[i]: contents_for(i) for i in range(4) if state & (1 << i)}
            found.append((f"S{state:02d}K{key}", key, before))
    return found


def expected_after(files, key):
    """The renames as DOS does them: `from` moves to `to` only when `from`
    exists and `to` does not."""
    files = dict(files)

    def rename(source, target):
        if source in files and target not in files:
            files[target] = files.pop(source)

    if key != "4":
        for slot in range(3):
            rename(NAMES[ACTIVE], NAMES[slot])
        rename(NAMES[int(key) - 1], NAMES[ACTIVE])
    return files


def problems(folder, before, after, key):
    """What is wrong with `after` ({NAME: contents}) for this case: no module
    lost, doubled or altered, each under the name DOS's renames give it."""
    if sorted(after.values()) != sorted(before.values()):
        return [f"{folder}: contents {sorted(after.values())} instead of "
                f"{sorted(before.values())}"]
    if after != expected_after(before, key):
        return [f"{folder}: names {sorted(after)} instead of "
                f"{sorted(expected_after(before, key))}"]
    return []
