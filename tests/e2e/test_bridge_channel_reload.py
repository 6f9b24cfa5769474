"""A channel belongs to the document that made it: after a reload the old channel's sends fail,
and the new document's channel with the same id receives only its own messages."""
import harness
from harness import expect_equal, ok

MAKE = """
    window.channel = new ovShell.Channel((m) => report("got", m));
    return JSON.stringify(window.channel);"""


def run(t):
    probe = t.start_probe("--desktop")
    page = t.server.wait_page(path="/")
    expect_equal(page.run(MAKE).value, '"__CHANNEL__:1"', "the first document's channel")
    expect_equal(page.run('return await ovShell.invoke("game_duck", {percent: 1, probe: window.channel});'), ok(None),
                 "sender started")
    page.wait_event("got", where=lambda m: m == "tick")
    before = t.server.page_count()
    page.reload()
    page = t.server.wait_page(path="/", after=before)
    expect_equal(page.run(MAKE).value, '"__CHANNEL__:1"', "the new document's channel, same id")
    probe.wait_line(r"^channel 1 closed$")
    expect_equal(page.events_of("got"), [], "messages of the old sender in the new document")
    expect_equal(page.run('return await ovShell.invoke("game_duck", {percent: 1, probe: window.channel});'), ok(None),
                 "the new document's sender")
    page.wait_event("got", where=lambda m: m == {"bytes": [1, 2, 3]})


if __name__ == "__main__":
    harness.main(run)
