"""A chat window loads the web application too, but the commands belong to window "main" only."""
import harness
from harness import WEB_ORIGIN, err, expect_equal, ok


def run(t):
    t.start_program()
    main = t.server.wait_page(path="/")
    before = t.server.page_count()
    expect_equal(main.invoke("chat_window", {"space": 1, "channel": 2, "thread": 3}), ok(None), "chat_window")
    chat = t.server.wait_page(path="/#chat/1/2/3", after=before)
    expect_equal(chat.invoke("game_duck", {"percent": 50}), err("Command game_duck not allowed by ACL"),
                 "from the chat window")
    # The same page in "main" keeps its rights.
    expect_equal(main.invoke("game_duck", {"percent": 50}), ok(None), "from main")


if __name__ == "__main__":
    harness.main(run)
