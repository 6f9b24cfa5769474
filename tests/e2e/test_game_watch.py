"""game_watch in the real program: its channel reports the running known game, then "" once the
game has ended. A process whose command line names a Windows game executable stands in for it."""
import harness
from harness import expect_equal, ok

GAME = "C:\\Games\\WarThunder\\aces.exe"


def run(t):
    game = t.start_process([GAME, "600"], executable="/bin/sleep")
    t.start_program()
    page = t.server.wait_page(path="/")
    reply = page.run("""
        window.games = [];
        const onGame = new ovShell.Channel((title) => report("game", title));
        return await ovShell.invoke("game_watch", {onGame});""")
    expect_equal(reply, ok(None), "game_watch reply")
    page.wait_event("game", where=lambda title: title == "War Thunder")
    game.kill()
    page.wait_event("game", timeout=15, where=lambda title: title == "")
    expect_equal(page.events_of("game"), ["War Thunder", ""], "messages on onGame")


if __name__ == "__main__":
    harness.main(run)
