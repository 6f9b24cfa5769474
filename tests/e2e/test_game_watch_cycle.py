"""The game watcher's life in the real program: "" first, a game's title within one cycle of its
start (a process whose executable file is named cs2.exe), "" once it has ended; a call with a
channel id out of range is refused and leaves the running watcher alone; a reload of the main page
ends the watcher, and nothing reaches the reloaded page on the old channel's id when the game
starts again."""
import os
import shutil
import time

import desktop_env
import harness
from harness import err, expect, expect_equal

CYCLE = 5.0
SLACK = 5  # the pass and the message round trip, with room for a loaded machine
TITLE = "Counter-Strike 2"
BAD_CHANNEL = "__CHANNEL__:4294967296"


def start_game(t):
    # Named by its executable file only: the command line says "game".
    exe = os.path.join(t.tmp, "games", "cs2.exe")
    if not os.path.exists(exe):
        os.makedirs(os.path.dirname(exe))
        shutil.copy("/bin/sleep", exe)
    return t.start_process(["game", "600"], executable=exe)


def wait_messages(page, count, timeout):
    harness.wait_for(lambda: len(page.events_of("game")) >= count, timeout,
                     f"message {count} on onGame; got {page.events_of('game')}")
    return page.events_of("game")


def run(t):
    program = t.start_program()
    name = os.path.basename(program.argv[0])[:15]
    page = t.server.wait_page(path="/")
    idle = desktop_env.wait_threads_settle(program.pid, name)

    opened = page.run("""
        const onGame = new ovShell.Channel((title) => report("game", title));
        return {reply: await ovShell.invoke("game_watch", {onGame}), id: onGame.id};""").value
    expect_equal(opened["reply"], None, "game_watch reply")
    expect_equal(wait_messages(page, 1, 10), [""], "first message without a game")
    watcher = desktop_env.threads_named(program.pid, name) - idle
    expect_equal(len(watcher), 1, f"threads started by game_watch ({watcher})")

    game = start_game(t)
    expect_equal(wait_messages(page, 2, CYCLE + SLACK), ["", TITLE], "messages after the game started")

    expect_equal(page.invoke("game_watch", {"onGame": BAD_CHANNEL}),
                 err(f"invalid args `onGame` for command `game_watch`: invalid channel value `{BAD_CHANNEL}`, "
                     "expected a string in the `__CHANNEL__:ID` format"), "game_watch with a channel id out of range")
    expect_equal(desktop_env.threads_named(program.pid, name) - idle, watcher, "watcher threads after the refused call")
    game.kill()
    game.wait()
    expect_equal(wait_messages(page, 3, CYCLE + SLACK), ["", TITLE, ""], "messages after the game ended")

    before = t.server.page_count()
    page.reload()
    page = t.server.wait_page(path="/", after=before)
    # Its stop wakes the watcher at once; a survivor would wait for the next change of game.
    harness.wait_for(lambda: not (watcher & desktop_env.threads_named(program.pid, name)), 3,
                     "the watcher thread to end after the reload")

    listener = page.run("""
        const old = new ovShell.Channel((m) => report("old channel", m));
        return old.id;""").value
    expect_equal(listener, opened["id"], "channel id in the reloaded page")
    game = start_game(t)
    time.sleep(CYCLE + SLACK)
    expect(game.poll() is None, "the game ended early")
    expect_equal(page.events_of("old channel"), [], "messages on the old channel's id after the reload")


if __name__ == "__main__":
    harness.main(run)
