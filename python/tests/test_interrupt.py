"""Ctrl-C during a long run raises KeyboardInterrupt within a second, and the
session goes on; progress is called as the run goes."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import capfront
from conftest import SOURCE

LONG_TRANSIENT = "Long RC\nV1 in 0 SIN(0 1 10k)\nR1 in out 1k\nC1 out 0 10n\n.tran 1m 100\n.end\n"

SCRIPTS = {
    "a long transient": "capfront.Circuit(sys.argv[1]).run()",
    "a long Monte Carlo": f"capfront.Model({str(SOURCE / 'bench/blocks/mc_chain.toml')!r}).monte_carlo(10**7, jobs=2)",
}


@pytest.mark.parametrize("what", SCRIPTS)
def test_ctrl_c_stops_a_run_within_a_second(what, tmp_path):
    deck = tmp_path / "long.cir"
    deck.write_text(LONG_TRANSIENT)
    script = textwrap.dedent(f"""
        import sys, time, capfront
        print("running", flush=True)
        try:
            {SCRIPTS[what]}
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("interrupted", repr(time.monotonic()), flush=True)
        # The session goes on: a short run works after it.
        open(sys.argv[1], "w").write("RC\\nV1 in 0 DC 1\\nR1 in out 1k\\nC1 out 0 1n\\n.tran 1u 10u\\n.end\\n")
        print("again", len(capfront.Circuit(sys.argv[1]).run().tran), flush=True)
    """)
    child = subprocess.Popen([sys.executable, "-c", script, str(deck)], stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline().strip() == "running"
    time.sleep(1.0)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    try:
        out, _ = child.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        child.kill()
        raise
    words = out.split()
    assert words[0] == "interrupted", out
    assert float(words[1]) - sent < 1.0
    assert words[2:] == ["again", "11"]


def test_progress_is_called_with_rising_fractions(tmp_path):
    deck = tmp_path / "rc.cir"
    deck.write_text("RC\nV1 in 0 SIN(0 1 10k)\nR1 in out 1k\nC1 out 0 10n\n.tran 1u 0.5\n.end\n")
    seen = []
    capfront.Circuit(deck).run(progress=seen.append)
    assert len(seen) >= 3 and seen == sorted(seen) and seen[-1] == 1.0 and 0 < seen[0] < 1


def test_an_exception_from_progress_stops_the_run(tmp_path):
    deck = tmp_path / "rc.cir"
    deck.write_text("RC\nV1 in 0 SIN(0 1 10k)\nR1 in out 1k\nC1 out 0 10n\n.tran 1u 5\n.end\n")

    def stop(fraction):
        raise RuntimeError(f"stopped at {fraction}")

    began = time.monotonic()
    with pytest.raises(RuntimeError, match="stopped at"):
        capfront.Circuit(deck).run(progress=stop)
    assert time.monotonic() - began < 1.0
