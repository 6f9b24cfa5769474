"""Chat windows and the link policy in the real program: chat_window opens one window per
conversation on the web application's "#chat/" address and brings it forward when asked again;
in the main window and in a chat window, video links go to the desktop's default browser (a
recording handler of the test's) in their canonical form while the page stays, an "/embed/" address proceeds
in the window, and no page ever gets a new window."""
import desktop_env
import harness
import x11
from harness import WEB_ORIGIN, expect, expect_equal, ok

CHAT_TITLE = "Orvane Voice · Чат"
WATCH = "https://www.youtube.com/watch?v=abcDEF12_-x"

# A document that goes tells the fixture server so on its way out.
ON_PAGEHIDE = """
    addEventListener("pagehide", () => navigator.sendBeacon(
        `https://127.0.0.1:8443/event?page=${window.ovTest.page}`,
        JSON.stringify({kind: "pagehide", data: location.href})));
    return location.href;"""


def chat_windows(display, pid):
    return display.find(pid, CHAT_TITLE)


def stays(page, href, what):
    """The page answers from where it was, in the same document."""
    expect_equal(page.run("return location.href;").value, href, f"address after {what}")


def run(t):
    opener = desktop_env.RecordingOpener(t)
    program = t.start_program(env=opener.env)
    main = t.server.wait_page(path="/")
    display = desktop_env.Desktop(t.display)
    try:
        main_window = x11.wait_window(display, program.pid, "Orvane Voice")

        before = t.server.page_count()
        expect_equal(main.invoke("chat_window", {"space": 7, "channel": 120, "thread": 0}), ok(None), "chat_window")
        chat = t.server.wait_page(path="/#chat/7/120/0", after=before)
        expect_equal(chat.href, f"{WEB_ORIGIN}/#chat/7/120/0", "chat window address")
        chat_window = x11.wait_window(display, program.pid, CHAT_TITLE)
        expect_equal(chat.run("return window.ovYouTubeBrowser;").value, True, "ovYouTubeBrowser in the chat window")
        expect_equal(main.run("return window.ovYouTubeBrowser;").value, True, "ovYouTubeBrowser in the main window")

        # Asked again while another window is in front: the same window comes forward.
        display.focus(main_window)
        harness.wait_for(lambda: display.above(main_window, chat_window) and display.input_focus() == main_window, 5,
                         "the main window in front")
        pages = t.server.page_count()
        expect_equal(main.invoke("chat_window", {"space": 7, "channel": 120, "thread": 0}), ok(None),
                     "chat_window for an open conversation")
        harness.wait_for(lambda: display.input_focus() == chat_window, 5, "the chat window to take the focus")
        harness.wait_for(lambda: display.above(chat_window, main_window), 5, "the chat window above the main window")
        expect_equal(chat_windows(display, program.pid), [chat_window], "chat windows after the second call")
        expect_equal(t.server.page_count(), pages, "pages loaded by the second call")
        chat.run("return 1;")  # its document is still there

        # Another thread of the same conversation is another window.
        expect_equal(main.invoke("chat_window", {"space": 7, "channel": 120, "thread": 1}), ok(None),
                     "chat_window for another thread")
        t.server.wait_page(path="/#chat/7/120/1", after=pages)
        harness.wait_for(lambda: len(chat_windows(display, program.pid)) == 2, 10, "a second chat window")
        pages = t.server.page_count()

        # Recognised links, navigated to in place: the browser gets the canonical address.
        main.send("location.href = 'https://m.youtube.com/watch?v=abcDEF12_-x&feature=share';")
        expect_equal(opener.wait_calls(1), [[WATCH]], "browser calls after the main window's navigation")
        stays(main, f"{WEB_ORIGIN}/", "a video link in the main window")
        chat_href = chat.run(ON_PAGEHIDE).value
        chat.send("location.href = 'https://youtu.be/abcDEF12_-x?t=42';")
        expect_equal(opener.wait_calls(2)[1:], [[WATCH + "&t=42"]], "browser calls after the chat window's navigation")
        stays(chat, chat_href, "a short link in the chat window")
        expect_equal(t.server.page_count(), pages, "pages loaded after the video links")

        # An embedded player proceeds in the window, and the browser hears nothing of it.
        chat.send("location.href = 'https://www.youtube.com/embed/abcDEF12_-x';")
        expect_equal(chat.wait_event("pagehide"), chat_href, "the chat document going")

        # New windows: none, whatever the address; recognised ones go to the browser.
        top_levels = set(display.top_levels())
        opened = main.run("""
            const results = [window.open("https://www.youtube.com/shorts/abcDEF12_-x"), window.open("/opened")];
            const a = document.createElement("a");
            a.href = "https://accounts.google.com/ServiceLogin?continue=x";
            a.target = "_blank";
            document.body.appendChild(a);
            a.click();
            return results.map((w) => w === null);""")
        expect_equal(opened.value, [True, True], "window.open returns null")
        calls = opener.wait_calls(4)
        expect_equal(calls[2:], [[WATCH], ["https://www.youtube.com/signin"]], "browser calls for new windows")
        main.run("await new Promise((r) => setTimeout(r, 300)); return 1;")
        expect_equal(len(opener.calls()), 4, "browser calls in all")
        expect_equal(t.server.count_requests("/opened"), 0, "requests for the refused window's page")
        expect_equal(set(display.top_levels()) - top_levels, set(), "new X windows")
        stays(main, f"{WEB_ORIGIN}/", "the new-window requests")
        expect(program.running(), "the program ended")
    finally:
        display.close()


if __name__ == "__main__":
    harness.main(run)
