"""Page loads of the main window, seen through the shell probe's log: one "started" (and one
"finished") per new top-level document, a new document number each time, nothing for a fragment
change or a pushed history entry. A channel of the page keeps delivering across those, and stops
(its sender sees a failure) once a reload replaces the document."""
import harness
from harness import expect, expect_equal

STARTED = r"^page_load main started document=(\d+) (\S+)$"
LOADS = r"^page_load main "


def collect_channel(page):
    """Opens a probe channel in the page and waits for one JSON and one raw message on it."""
    return page.run("""
        const got = [];
        window.probeMessages = got;
        const channel = new ovShell.Channel((m) => got.push(m));
        const reply = await ovShell.invoke("game_watch", {probe: channel});
        for (let i = 0; i < 100 && got.length < 2; ++i) await new Promise((r) => setTimeout(r, 50));
        return {reply, id: channel.id, json: channel.toJSON(), first: got.slice(0, 2)};""")


def messages_after(page, count):
    return page.run(f"""
        const start = window.probeMessages.length;
        for (let i = 0; i < 100 && window.probeMessages.length < start + {count}; ++i)
            await new Promise((r) => setTimeout(r, 50));
        return window.probeMessages.length - start;""").value


def run(t):
    probe = t.start_probe("--desktop")
    page = t.server.wait_page(path="/")
    _, first = probe.wait_line(STARTED)
    probe.wait_line(r"^page_load main finished document=" + first.group(1) + " ")

    opened = collect_channel(page).value
    expect_equal(opened["reply"], None, "game_watch reply")
    expect_equal(opened["json"], f"__CHANNEL__:{opened['id']}", "channel text form")
    expect_equal(opened["first"], ["tick", {"bytes": [1, 2, 3]}], "a JSON and a raw channel message")

    # Same-document navigations: no page load, and the channel still delivers.
    mark = len(probe.lines)
    page.run("location.hash = '#elsewhere'; history.pushState({}, '', '/pushed'); return location.href;")
    expect(messages_after(page, 4) >= 4, "the channel stopped after a same-document navigation")
    expect_equal(probe.lines_matching(LOADS, after=mark), [], "page loads for same-document navigations")
    expect_equal(probe.lines_matching(r"^channel \d+ closed", after=mark), [], "channel closed")

    # A reload: exactly one new document, and the old document's channel fails.
    loads_before = t.server.count_requests("/pushed")
    mark = len(probe.lines)
    page.reload()
    page = t.server.wait_page(path="/pushed", after=page.number)
    _, second = probe.wait_line(STARTED, after=mark)
    expect(int(second.group(1)) != int(first.group(1)), "the reloaded page kept its document number")
    probe.wait_line(r"^page_load main finished document=" + second.group(1) + " ", after=mark)
    probe.wait_line(rf"^channel {opened['id']} closed$", after=mark)
    page.run("return 1;")  # the new page is alive
    expect_equal(len(probe.lines_matching(r"^page_load main started", after=mark)), 1, "loads after one reload")
    expect_equal(t.server.count_requests("/pushed"), loads_before + 1, "documents the server served")


if __name__ == "__main__":
    harness.main(run)
