"""Calls from the main window's page on the web origin: replies, argument errors, raw payloads and
names outside the command table."""
import harness
from harness import err, expect_equal, ok

CASES = [
    # (what, command, args, raw bytes, expected reply)
    ("allowed call", "game_duck", {"percent": 50}, None, ok(None)),
    ("missing key", "game_duck", {}, None,
     err("invalid args `percent` for command `game_duck`: command game_duck missing required key percent")),
    ("no arguments at all", "game_duck", None, None,
     err("invalid args `percent` for command `game_duck`: command game_duck missing required key percent")),
    ("raw byte payload", "game_duck", None, [1, 2, 3],
     err("invalid args `percent` for command `game_duck`: command game_duck expected a value for key percent "
         "but the IPC call used a bytes payload")),
    ("name outside the table", "nope", {}, None, err("Command nope not allowed by ACL")),
    ("name in another case", "Game_duck", {"percent": 50}, None, err("Command Game_duck not allowed by ACL")),
    ("shell command", "plugin:window|close", {}, None, err("Command plugin:window|close not allowed by ACL")),
]


def run(t):
    t.start_program()
    page = t.server.wait_page(path="/")
    for what, command, args, raw, expected in CASES:
        expect_equal(page.invoke(command, args, raw=raw), expected, what)
    # Several calls in flight at once each get their own reply.
    replies = page.run("""
        const calls = [ovShell.invoke("game_duck", {percent: 1}), ovShell.invoke("nope", {}),
                       ovShell.invoke("game_duck", {})];
        return (await Promise.allSettled(calls)).map(r => r.reason);""")
    expect_equal(replies.value, [None, "Command nope not allowed by ACL", CASES[1][4].value], "concurrent calls")
    # A web application that routes within its document keeps its commands.
    page.run("history.pushState({}, '', '/routed?x=1'); location.hash = '#room'; return 1;")
    expect_equal(page.invoke("game_duck", {"percent": 50}), ok(None), "call after a same-document route")


if __name__ == "__main__":
    harness.main(run)
