"""The demonstration page that scripts/run.sh serves, with the update server it starts beside it:
the page loads in the main window and every control, clicked in turn, answers without an error
reply, and ducking keeps sending its level while it is on."""
import desktop_env
import harness
from harness import expect, expect_equal
from update_server import VERSION, UpdateServer

# In page order. Installing is the one control that cannot succeed on Linux: the release is a
# Windows installer, refused only after its download and signature check.
CONTROLS = [
    "game_watch start", "voice_keys start", "game_duck on", "sound_apps", "app_audio start",
    "overlay show", "desktop", "desktop_option tray on", "desktop_option tray off",
    "desktop_option startup on", "desktop_option startup off", "notify", "chat_window",
    "update_client check", "game_duck off", "app_audio stop", "voice_keys stop", "game_watch stop",
    "overlay hide", "desktop_option hide", "update_client install",
]
INSTALL_REFUSED = "installing updates is not supported on Linux: the release is a Windows installer"

CLICK = """
    const button = document.querySelector(`[data-control="${name}"]`);
    delete button.dataset.state;
    button.click();
    for (let i = 0; i < 600 && !button.dataset.state; ++i) await new Promise((r) => setTimeout(r, 50));
    return [button.dataset.state || "no reply", button.dataset.reply];"""


def run(t):
    updates = UpdateServer(t.pki_dir)
    try:
        notifications = desktop_env.NotificationServer(t.bus)
        t.server.serve_demo()
        t.start_program()
        page = t.server.wait_page(path="/")
        expect_equal(page.run("return document.title;").value, "Orvane Voice demonstration", "the page")

        replies = {}
        for name in CONTROLS:
            replies[name] = page.run(f"const name = {name!r};" + CLICK).value
            if name == "game_duck on":
                # While ducking is on, the page sends the level again every second.
                sent = page.run("""
                    const sent = () => Number(document.getElementById("duck-sent").textContent);
                    for (let i = 0; i < 100 && sent() < 3; ++i) await new Promise((r) => setTimeout(r, 100));
                    return sent();""").value
                expect(sent >= 3, f"levels sent while ducking was on: {sent}")
        expected = {name: "ok" for name in CONTROLS}
        expected["update_client install"] = "error"
        expect_equal({name: state for name, (state, _) in replies.items()}, expected,
                     f"reply states (replies: {replies})")
        expect_equal(replies["update_client check"][1], f'"{VERSION}"', "the check's reply")
        expect_equal(replies["update_client install"][1], INSTALL_REFUSED, "the install's reply")
        expect(updates.requests.count("/OrvaneVoice-Setup.exe") == 1, f"installer downloads: {updates.requests}")
        expect_equal(notifications.wait_shown()["body"], "Hello from the demonstration page", "the notification")

        expect('"version":"0.7.1"' in page.run("return document.getElementById('desktop-info').textContent;").value,
               "the desktop read-out")
    finally:
        updates.close()


if __name__ == "__main__":
    harness.main(run)
