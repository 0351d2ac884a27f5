"""The docs checker's own rules: what output it takes as shown, and links."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import check_docs  # noqa: E402


@pytest.mark.parametrize("shown, printed, same", [
    ("v(out) = 0.75", "v(out) = 0.75", True),
    ("v(out) = 0.7071", "v(out) = 0.70710678", True),     # to the digits shown
    ("v(out) = 0.7071", "v(out) = 0.70716", False),       # past half the last digit
    ("x = 1e-3", "x = 0.0012", True),                     # 1e-3 shows one digit at 1e-3
    ("x = 1.0e-3", "x = 0.0012", False),
    ("45", "46", False),
    ("netsim: 7824 steps, 0.135 s", "netsim: 7824 steps, 2.5 s", True),   # a wall time
    ("netsim: 7824 steps, 0.135 s", "netsim: 7825 steps, 0.135 s", False),
    ('{"component": "Galdry", ...', '{"component": "Galdry", "inputs": []}', True),
    ('{"component": "Galdry", ...', '{"component": "Dorvik", "inputs": []}', False),
    ("v(in) = 1", "v(in) = 1 V", False),
])
def test_a_line_matches_to_the_digits_shown(shown, printed, same):
    assert check_docs.line_matches(shown, printed) == same


def test_an_elision_line_stands_for_any_lines():
    assert check_docs.lines_match(["a", "...", "d"], ["a", "b", "c", "d"])
    assert check_docs.lines_match(["a", "..."], ["a"])
    assert not check_docs.lines_match(["a", "d"], ["a", "b", "d"])
    assert not check_docs.lines_match(["a"], [])


def test_blocks_marked_not_run_are_left_out():
    text = "```console\n$ echo 1\n1\n```\n<!-- docs-test: not run -->\n```console\n$ make install\n```\n"
    assert check_docs.console_blocks(text) == [(1, [("echo 1", ["1"])])]


def test_a_broken_relative_link_is_named(tmp_path):
    (tmp_path / "there.md").write_text("x")
    page = tmp_path / "page.md"
    page.write_text("[ok](there.md#top) [web](https://example.org) [gone](missing.md)\n```\n[code](nope.md)\n```\n")
    failures = []
    check_docs.check_links(str(tmp_path), str(page), failures)
    assert failures == ["page.md: the link 'missing.md' names nothing (around line 1)"]


def test_a_stale_output_fails_with_both_texts(tmp_path):
    (tmp_path / "README.md").write_text("```console\n$ echo 0.5\n0.75\n```\n")
    (tmp_path / "bin").mkdir()
    failures = []
    check_docs.check_commands(str(tmp_path), str(tmp_path), str(tmp_path / "README.md"), failures)
    assert len(failures) == 1 and "shows:\n    0.75\n  prints:\n    0.5" in failures[0]
