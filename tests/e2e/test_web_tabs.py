"""Two tabs of the page in one browser share the folder it keeps and never
lose each other's changes: one program at a time uses the folder, a tab
that finds it in use says so and runs nothing (nor puts the folder back or
replaces it), and every run starts from the folder as it is kept now, not
as the tab read it when it opened. A tab that closes gives the folder up.
Where the browser has no locks, a tab's save never writes over what the
other kept since it read the folder, and it says so.
"""

import sys

import support
import weblib

IN_USE = "in use by a program in another tab"
# The page as a browser without the Web Locks API has it.
NO_LOCKS = "delete Navigator.prototype.locks;"


def status(tab):
    return tab.evaluate("document.getElementById('status').textContent")


def in_menu(tab, server, program, tail=""):
    """`tab` with `program` started and waiting for a key."""
    tab.navigate(weblib.page_url(server, program, tail))
    tab.wait_for("window.skywhirl.picturesDrawn > 0")


def modules(files):
    return sorted(name for name in files if name.endswith(".mod"))


def main():
    failures = []
    with weblib.Session() as page:
        server, browser = page.server, page.browser
        shipped = browser.files()
        with_settings = {**shipped, "skywhirl.cfg": support.SB16_SETTINGS}
        # tunepick's key 1 brings sw7_1.mod under skywhirl.mod and the
        # module that bore the name back under sw7_2.mod.
        picked = ["skywhirl.mod", "sw7_2.mod", "sw7_3.mod"]

        # A tab that opened before another tab's run, then runs: it starts
        # from the folder that run kept, and keeps both runs' changes.
        browser.set_files(with_settings)
        other = browser.tab(weblib.page_url(server))
        in_menu(browser, server, "tunepick")
        browser.key("1")
        browser.ended()
        if not other.evaluate("window.skywhirl.start('setup', 'go')"):
            failures.append("after the first tab's run ended the other could not run: "
                            + status(other))
        code = other.ended()
        now = weblib.kept(browser, server)
        if code != 0 or modules(now) != picked or now.get("skywhirl.LUO") != support.SB16_OPTIONS:
            failures.append(f"tunepick in one tab, then setup go in the other (exit {code}): "
                            f"the folder keeps {modules(now)} and options "
                            f"{now.get('skywhirl.LUO', b'(none)')[:40]!r}, not {picked} and the "
                            "new options file")

        # While one tab's program runs the other runs nothing, puts nothing
        # back, replaces nothing, and says why; once it ends the other runs
        # over what it left.
        browser.set_files(with_settings)
        other.navigate(weblib.page_url(server))
        in_menu(browser, server, "tunepick")
        if other.evaluate("window.skywhirl.start('setup', 'go')"):
            failures.append("a second tab ran setup while the first ran tunepick")
        elif IN_USE not in status(other) or other.evaluate("window.skywhirl.state") == "running":
            failures.append(f"a refused run left the tab {other.evaluate('window.skywhirl.state')} "
                            f"saying {status(other)!r}")
        other.evaluate("document.getElementById('reset-disk').click()")
        other.wait_for("window.skywhirl.diskMessage !== ''")
        if IN_USE not in other.evaluate("window.skywhirl.diskMessage"):
            failures.append("the reset button in the second tab says "
                            + other.evaluate("window.skywhirl.diskMessage"))
        if other.evaluate("window.skywhirl.setFiles({}, [])"):
            failures.append("a second tab replaced the folder while the first ran tunepick")
        browser.key("1")
        browser.ended()
        now = weblib.kept(browser, server)
        if modules(now) != picked or "skywhirl.cfg" not in now:
            failures.append(f"with the second tab's refused reset and replacement the folder "
                            f"keeps {sorted(now)}")
        if not other.evaluate("window.skywhirl.start('setup', 'go')"):
            failures.append("the folder stayed in use after tunepick ended: " + status(other))
        code = other.ended()
        now = weblib.kept(browser, server)
        if code != 0 or modules(now) != picked or "skywhirl.LUO" not in now:
            failures.append(f"setup go once tunepick had ended: exit {code}, {sorted(now)}")

        # A page opened with a program while another tab runs one.
        browser.set_files(with_settings)
        in_menu(browser, server, "tunepick")
        other.navigate(weblib.page_url(server, "setup", "go"))
        if other.evaluate("window.skywhirl.state") != "idle" or IN_USE not in status(other):
            failures.append(f"a page opened to run setup beside a running tunepick is "
                            f"{other.evaluate('window.skywhirl.state')}: {status(other)!r}")

        # Closing the tab that runs gives the folder up.
        other.close()
        browser.key("1")
        browser.ended()
        in_menu(browser, server, "tunepick")
        other = browser.tab(weblib.page_url(server))
        blocked = other.evaluate("window.skywhirl.start('setup', 'go')")
        browser.send("Target.closeTarget", {"targetId": browser.target}, session=False)
        browser.session = None
        ran = other.evaluate("window.skywhirl.start('setup', 'go')")
        if blocked or not ran:
            failures.append(f"beside a tab that ran tunepick setup ran: {blocked}; once that tab "
                            f"was closed: {ran} ({status(other)!r})")
        else:
            code = other.ended()
            if code != 0:
                failures.append(f"setup go after the other tab closed: exit {code}")
        other.close()
        browser.open(weblib.page_url(server))

        # Without the browser's locks both tabs run; the later save of the
        # tab that read the folder before the other kept it is refused,
        # and that tab says so.
        browser.set_files(with_settings)
        first = browser.tab(weblib.page_url(server, "tunepick"), NO_LOCKS)
        second = browser.tab(weblib.page_url(server), NO_LOCKS)
        if first.evaluate("'locks' in navigator"):
            failures.append("the page still has locks: the case without them tests nothing")
        first.wait_for("window.skywhirl.picturesDrawn > 0")
        if not second.evaluate("window.skywhirl.start('setup', 'go')"):
            failures.append("without locks a second tab did not run: " + status(second))
        code = second.ended()
        first.key("1")
        first.ended()
        now = weblib.kept(browser, server)
        message = first.evaluate("window.skywhirl.diskMessage")
        if code != 0 or now.get("skywhirl.LUO") != support.SB16_OPTIONS or \
                modules(now) != modules(shipped):
            failures.append(f"without locks: the folder keeps {sorted(now)} after setup go "
                            f"(exit {code}) in one tab and tunepick, begun before it, in the other")
        if "changed in another tab" not in message:
            failures.append(f"without locks the tab whose changes were not kept says {message!r}")
        first.close()
        second.close()
    support.finish(failures, "two tabs share the folder, one program at a time, each run from the "
                             "folder as kept")


if __name__ == "__main__":
    sys.exit(main())
