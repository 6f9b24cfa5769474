"""`cmake --install` into a prefix of its own lays out a program that runs from there: its web
process loads the page bridge's module from the installed library folder, and the desktop entry
and icons named by the identifier (the notifications' desktop entry) lie where the desktop looks
for them. A copy of the program away from any module says so on one line and keeps its bridge."""
import glob
import os
import shutil
import subprocess

import harness
from harness import IDENTIFIER, err, expect, expect_equal

MODULE = "liborvane_bridge_ext.so"
MISSING = "web process module"
NO_PERCENT = err("invalid args `percent` for command `game_duck`: command game_duck missing required key percent")


def cmake_of(build_dir):
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_COMMAND:"):
                return line.split("=", 1)[1].strip()
    return "cmake"


def mapped_modules(pid):
    """Paths of the bridge module mapped by the program's web processes."""
    found = set()
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            if int(stat.rsplit(")", 1)[1].split()[1]) != pid or "WebKitWebProces" not in stat:
                continue
            with open(f"/proc/{entry}/maps") as f:
                found.update(line.split(None, 5)[-1].strip() for line in f if line.rstrip().endswith(MODULE))
        except (OSError, ValueError, IndexError):
            continue
    return found


def desktop_entry(path):
    with open(path) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def start(t, executable):
    after = t.server.page_count()
    program = t.start_program(executable=executable)
    page = t.server.wait_page(path="/", after=after)
    expect_equal(page.invoke("game_duck", {}), NO_PERCENT, f"a call from the page of {executable}")
    return program


def run(t):
    prefix = os.path.join(t.tmp, "prefix with space")
    installed = subprocess.run([cmake_of(t.build_dir), "--install", t.build_dir, "--prefix", prefix],
                               capture_output=True, text=True)
    expect(installed.returncode == 0, f"cmake --install failed: {installed.stdout}{installed.stderr}")

    program_path = os.path.join(prefix, "bin", "orvane-voice")
    module_path = os.path.join(prefix, "lib", "orvane-voice", "webext", MODULE)
    entry_path = os.path.join(prefix, "share", "applications", IDENTIFIER + ".desktop")
    for path in (program_path, module_path, entry_path):
        expect(os.path.isfile(path), f"{path} was not installed")
    entry = desktop_entry(entry_path)
    expect_equal(entry.get("Exec"), f'"{program_path}"', "the desktop entry's program")
    icons = glob.glob(os.path.join(prefix, "share", "icons", "hicolor", "*", "apps", entry.get("Icon", "") + ".png"))
    expect(len(icons) >= 1, f"no icon {entry.get('Icon')!r} under share/icons/hicolor")

    program = start(t, program_path)
    expect_equal(os.readlink(f"/proc/{program.pid}/exe"), program_path, "the running program")
    harness.wait_for(lambda: mapped_modules(program.pid), 20, "a web process with the bridge module")
    expect_equal(mapped_modules(program.pid), {module_path}, "modules the web processes mapped")
    expect(MISSING not in program.stderr(), f"the installed program missed its module: {program.stderr()}")
    program.stop()

    bare = os.path.join(t.tmp, "bare", "orvane-voice")
    os.makedirs(os.path.dirname(bare))
    shutil.copy2(program_path, bare)
    program = start(t, bare)
    expect_equal(mapped_modules(program.pid), set(), "modules mapped without an installed one")
    said = [line for line in program.stderr().splitlines() if MISSING in line]
    expect_equal(len(said), 1, f"lines about the missing module (stderr: {program.stderr()})")


if __name__ == "__main__":
    harness.main(run)
