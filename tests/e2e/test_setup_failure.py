"""A failing setup ends the program at start-up with status 101 and the error on standard error:
without HOME and XDG_CONFIG_HOME the configuration directory cannot be resolved."""
import harness
from harness import expect, expect_equal


def run(t):
    program = t.start_program(env={"HOME": None, "XDG_CONFIG_HOME": None})
    expect_equal(program.wait_exit(60), 101, "exit status")
    expect("unknown path" in program.stderr(), f"standard error: {program.stderr()!r}")


if __name__ == "__main__":
    harness.main(run)
