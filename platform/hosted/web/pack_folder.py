"""Writes the demo folder as the page ships it: a script that defines
SHIPPED_FOLDER, a list of {name, readOnly, base64} for every file of the
folder, in byte order of the names.

Usage: pack_folder.py DEMO_DIR OUTPUT.js
"""
import base64
import json
import os
import stat
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: pack_folder.py DEMO_DIR OUTPUT.js")
    folder, output = sys.argv[1], sys.argv[2]
    files = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        info = os.lstat(path)
        if not stat.S_ISREG(info.st_mode):
            continue
        with open(path, "rb") as f:
            data = f.read()
        files.append({"name": name, "readOnly": not (info.st_mode & stat.S_IWUSR),
                      "base64": base64.b64encode(data).decode("ascii")})
    text = ("// The demo folder as the page ships it (written by pack_folder.py).\n"
            "const SHIPPED_FOLDER = " + json.dumps(files, indent=1) + ";\n")
    temporary = output + ".part"
    with open(temporary, "w", encoding="ascii") as f:
        f.write(text)
    os.replace(temporary, output)


if __name__ == "__main__":
    main()
