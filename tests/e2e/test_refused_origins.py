"""The main window's page loses the commands once it navigates off the web origin: to another
HTTPS origin, and to plain HTTP. Back on the web origin it has them again."""
import harness
from harness import HTTP_ORIGIN, OTHER_ORIGIN, WEB_ORIGIN, err, expect_equal, ok

REFUSED = err("Command game_duck not allowed by ACL")
ALLOWED = ok(None)  # game_duck replies null


def run(t):
    t.start_program()
    page = t.server.wait_page(path="/")
    expect_equal(page.invoke("game_duck", {"percent": 50}), ALLOWED, "on the web origin")
    for origin in (OTHER_ORIGIN, HTTP_ORIGIN, WEB_ORIGIN):
        before = t.server.page_count()
        page.navigate(origin + "/index.html?from=" + page.origin)
        page = t.server.wait_page(origin=origin, after=before)
        expected = ALLOWED if origin == WEB_ORIGIN else REFUSED
        expect_equal(page.invoke("game_duck", {"percent": 50}), expected, f"after navigating to {origin}")


if __name__ == "__main__":
    harness.main(run)
