"""The page as make dist zips it for a web host (build/dist/, made by make
page-zip from build/web/) works from any path of a host. Its files lie at
the top of the zip, with the note on serving them; unzipped into a folder
some levels down whose name has a blank, served on 127.0.0.1, it runs
setup /? from there over the folder as shipped, with the exit code and the
output of the hosted build, and fetches nothing outside its own folder.
Opened from the disk (file://), where a browser lets a page fetch nothing,
it says how to serve it.
"""

import os
import shutil
import sys
import tempfile
import urllib.parse
import zipfile

import support
import weblib

ZIP = os.path.join(weblib.REPOSITORY, "build", "dist", "skywhirl7-setup-web.zip")
PAGE_FILES = {"index.html", "page.js", "disk.js", "shipped-folder.js", "skywhirl-pc.js",
              "skywhirl-pc.wasm"}
NOTE = "SERVING.TXT"
SUBFOLDER = os.path.join("games", "sky whirl", "setup")
FILE_MESSAGE = "Serve its folder with any web server"


def requested(browser):
    with browser._lock:
        return [event["params"]["request"]["url"] for event in browser._events
                if event.get("method") == "Network.requestWillBeSent"]


def main():
    support.need_programs("chromium", also=[] if os.path.isfile(ZIP) else
                          [f"{ZIP} (make dist, or make page-zip after make web)"])
    failures = []
    with zipfile.ZipFile(ZIP) as packed:
        names = set(packed.namelist())
        if names != PAGE_FILES | {NOTE}:
            failures.append(f"the zip holds {sorted(names)}, not the page's files and {NOTE}")
        root = tempfile.mkdtemp(prefix="skywhirl-host-")
        folder = os.path.join(root, SUBFOLDER)
        packed.extractall(folder)
    demo = support.copy_demo()
    expected = support.run_setup(demo, "/?")
    shutil.rmtree(demo, ignore_errors=True)
    server = weblib.Server(root)
    browser = weblib.Browser()
    try:
        base = server.url + urllib.parse.quote(SUBFOLDER.replace(os.sep, "/")) + "/"
        browser.open(base + "index.html")
        browser.send("Network.enable")
        browser.navigate(base + "index.html?program=setup&tail=%2F%3F")
        code = browser.ended()
        output = browser.evaluate("window.skywhirl.output").encode("latin-1")
        print(f"setup /? from {base}: exit code {code}, {len(output)} bytes of output")
        if (code, output) != (expected.returncode, expected.stdout):
            failures.append(f"setup /? in the page gave {code} and {output[:80]!r}, the hosted "
                            f"build {expected.returncode} and {expected.stdout[:80]!r}")
        outside = [url for url in requested(browser)
                   if url.startswith("http") and not url.startswith(base)]
        if outside:
            failures.append(f"fetched outside its folder: {outside}")

        browser.send("Page.navigate", {"url": "file://" + os.path.join(folder, "index.html")})
        browser.wait_for(f"document.body.innerText.includes({FILE_MESSAGE!r})", timeout=10)
    except AssertionError as error:
        failures.append(str(error))
    finally:
        browser.close()
        server.close()
        shutil.rmtree(root, ignore_errors=True)
    support.finish(failures, "the zipped page runs from a folder of a host and says how to "
                             "serve it when opened from a file")


if __name__ == "__main__":
    sys.exit(main())
