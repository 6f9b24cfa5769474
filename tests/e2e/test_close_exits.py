"""With the marker "exit-on-close" in the configuration directory, closing the main window ends the
program with status 0: a file or a directory of that name, in $XDG_CONFIG_HOME or, without it, in
$HOME/.config."""
import os

import harness
import x11
from harness import IDENTIFIER, expect_equal


def run(t):
    cases = [
        ("a file in $XDG_CONFIG_HOME", t.config_home, "file", {}),
        ("a directory in $XDG_CONFIG_HOME", t.config_home, "directory", {}),
        ("a file in $HOME/.config", os.path.join(t.home, ".config"), "file", {"XDG_CONFIG_HOME": None}),
    ]
    for what, base, kind, env in cases:
        marker = os.path.join(base, IDENTIFIER, "exit-on-close")
        os.makedirs(os.path.dirname(marker), exist_ok=True)
        if kind == "file":
            open(marker, "w").close()
        else:
            os.makedirs(marker)
        before = t.server.page_count()
        program = t.start_program(env=env)
        page = t.server.wait_page(path="/", after=before)
        display = x11.Display(t.display)
        try:
            display.request_close(x11.wait_window(display, program.pid, "Orvane Voice"))
        finally:
            display.close()
        expect_equal(program.wait_exit(30), 0, f"exit status with {what}")
        expect_equal(page.events_of("ov-visibility"), [], f"visibility reports with {what}")
        if kind == "file":
            os.remove(marker)
        else:
            os.rmdir(marker)


if __name__ == "__main__":
    harness.main(run)
