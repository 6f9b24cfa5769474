"""Video links go to the desktop's default browser as GIO finds it: a handler registered only
through $XDG_DATA_HOME/applications and $XDG_CONFIG_HOME/mimeapps.list, with no xdg-open anywhere
on the PATH, gets each recognised link at its canonical address while the page stays; with no
handler at all the program says so on standard error and still keeps the link out of its window."""
import desktop_env
import harness
from harness import WEB_ORIGIN, expect_equal

CANONICAL = "https://www.youtube.com"
LINKS = [
    ("https://youtube.com/watch?v=abcDEF12_-x&feature=share", f"{CANONICAL}/watch?v=abcDEF12_-x"),
    ("https://youtu.be/abcDEF12_-x?t=1h2m3s", f"{CANONICAL}/watch?v=abcDEF12_-x&t=1h2m3s"),
    ("https://www.youtube.com/channel/UCabcdefghijklmnopqrstuv/videos", f"{CANONICAL}/channel/UCabcdefghijklmnopqrstuv"),
    ("https://accounts.google.com/v3/signin/identifier?continue=x", f"{CANONICAL}/signin"),
]
ERROR_LINE = "Could not open the default browser\n"


def run(t):
    handler = desktop_env.RecordingOpener(t)
    program = t.start_program(env=handler.env)
    page = t.server.wait_page(path="/")
    for i, (link, canonical) in enumerate(LINKS):
        page.send(f"location.href = {link!r};")
        expect_equal(handler.wait_calls(i + 1)[i:], [[canonical]], f"the handler's call for {link}")
        expect_equal(page.run("return location.href;").value, f"{WEB_ORIGIN}/", f"address after {link}")
    expect_equal(program.stderr().count(ERROR_LINE), 0, "error lines with a handler")
    program.stop()

    nothing = desktop_env.RecordingOpener(t, registered=False)
    program = t.start_program(env=nothing.env)
    pages = t.server.page_count()
    page = t.server.wait_page(path="/", after=pages)
    for i, (link, _) in enumerate(LINKS):
        page.send(f"location.href = {link!r};")
        harness.wait_for(lambda: program.stderr().count(ERROR_LINE) == i + 1, 10, f"the error line for {link}")
        expect_equal(page.run("return location.href;").value, f"{WEB_ORIGIN}/", f"address after {link} without a handler")
    expect_equal(program.stderr().count(ERROR_LINE), len(LINKS), "error lines without a handler")
    expect_equal(t.server.page_count(), pages + 1, "pages loaded")


if __name__ == "__main__":
    harness.main(run)
