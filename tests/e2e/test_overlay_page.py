"""The overlay page itself in the engine: each step of a table of render and sample calls, and the
DOM it must leave. The shell probe loads the page with the test driver as an init script."""
import json
import os

import harness
from harness import FIXTURE_DIR, expect_equal

# What the page shows, read back after each step.
READ = """
const body = document.body, row = document.getElementById("performance");
const pills = [...document.querySelectorAll("main > div")];
const width = document.documentElement.clientWidth;
return {
  names: pills.map((d) => d.querySelector("span").textContent),
  markup: document.querySelector("main").querySelectorAll("b, i, img").length,
  justify: getComputedStyle(body).justifyItems,
  flush_right: pills.length ? pills.every((d) => Math.abs(d.getBoundingClientRect().right - width) < 1) : null,
  opacity: getComputedStyle(body).opacity,
  row: getComputedStyle(row).display,
  cells: [...row.children].map((s) => [s.children[0].tagName + ":" + s.children[0].textContent,
                                       s.children[1].tagName + ":" + s.children[1].textContent]),
};
"""

DASHES = [["SMALL:FPS", "B:—"], ["SMALL:CPU", "B:—"], ["SMALL:GPU", "B:—"], ["SMALL:GPU °C", "B:—"]]


def cells(fps, cpu, gpu, temp):
    return [["SMALL:FPS", "B:" + fps], ["SMALL:CPU", "B:" + cpu], ["SMALL:GPU", "B:" + gpu],
            ["SMALL:GPU °C", "B:" + temp]]


# (what, call, expected members of READ's answer); each step starts from the one before.
STEPS = [
    ("as loaded", None, {"names": [], "row": "none", "cells": DASHES, "justify": "start", "opacity": "1"}),
    ("names as text, left, metrics on",
     ("render", [["Anna", "<b>Bo</b> & <img src=x>", 'q"\\'], False, 80, True]),
     {"names": ["Anna", "<b>Bo</b> & <img src=x>", 'q"\\'], "markup": 0, "justify": "start",
      "flush_right": False, "opacity": "0.8", "row": "flex", "cells": DASHES}),
    ("right aligned, metrics off", ("render", [["Anna"], True, 30, False]),
     {"names": ["Anna"], "justify": "end", "flush_right": True, "opacity": "0.3", "row": "none"}),
    ("a sample while the row is hidden", ("sample", [[60, 12, 34, 55]]),
     {"row": "none", "cells": cells("60", "12%", "34%", "55°")}),
    ("no names, metrics on: the row alone", ("render", [[], False, 100, True]),
     {"names": [], "row": "flex", "opacity": "1", "cells": cells("60", "12%", "34%", "55°")}),
    ("every suffix, zeros are values", ("sample", [[0, 0, 0, 0]]), {"cells": cells("0", "0%", "0%", "0°")}),
    ("null and missing entries are dashes", ("sample", [[None, 7]]), {"cells": cells("—", "7%", "—", "—")}),
    ("an empty sample", ("sample", [[]]), {"cells": DASHES}),
    ("a render replaces the list", ("render", [["C", "D"], False, 65, True]),
     {"names": ["C", "D"], "opacity": "0.65", "row": "flex", "cells": DASHES}),
]

# Samples one after another, each after a script that may change the row: (what, script, sample,
# cells, whether the row kept the cells it had before).
REPEATS = [
    ("new figures", "", [1, 2, 3, 4], cells("1", "2%", "3%", "4°"), False),
    ("the same figures again", "", [1, 2, 3, 4], cells("1", "2%", "3%", "4°"), True),
    ("one figure changed", "", [1, 2, 3, 5], cells("1", "2%", "3%", "5°"), False),
    ("the same figures after a cell was taken out", "row.firstChild.remove();", [1, 2, 3, 5],
     cells("1", "2%", "3%", "5°"), False),
]

def run(t):
    t.start_probe("--init-script", os.path.join(FIXTURE_DIR, "driver.js"), "--window",
                  "speakers=asset:/overlay.html")
    page = t.server.wait_page(origin="orvane-asset://localhost", path="/overlay.html")
    page.run("if (document.readyState !== 'complete') await new Promise((r) => addEventListener('load', r));")
    for what, call, expected in STEPS:
        if call:
            name, args = call
            page.run(f"window.{name}(...{json.dumps(args)});")
        shown = page.run(READ).value
        expect_equal({k: shown[k] for k in expected}, expected, what)
    for what, script, values, expected, kept in REPEATS:
        same = page.run("const row = document.getElementById('performance'), before = row.lastChild;" + script +
                        f"window.sample({json.dumps(values)}); return row.lastChild === before;").value
        expect_equal((page.run(READ).value["cells"], same), (expected, kept), what)

if __name__ == "__main__":
    harness.main(run)
