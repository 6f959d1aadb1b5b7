"""The worked examples of docs/python.md, run as written against the
virtual reader (only the device path is the test's own)."""

import contextlib
import io
import re

from conftest import CHECKOUT


def example(mark):
    text = (CHECKOUT / "docs" / "python.md").read_text()
    found = re.search(r"<!-- example: %s -->\n```python\n(.*?)```" % re.escape(mark), text, re.S)
    assert found, f"docs/python.md has no example {mark}"
    return found.group(1)


def run(code, device, placeholder):
    assert placeholder in code
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(code.replace(placeholder, device), "docs/python.md", "exec"), {})
    return out.getvalue().splitlines()


def test_memory_card_example(start_reader):
    lines = run(example("python"), start_reader("4442").device, "/tmp/reader")
    assert lines[:4] == ["KTSIM-V1.00A", "True", "4442", "3"]
    assert lines[4] == "b'Hello, card'"
    assert lines[5].startswith("-148 ")
    assert lines[6] == "2"


def test_cpu_card_example(start_reader):
    lines = run(example("python-cpu"), start_reader("cpu").device, "/tmp/cpu-reader")
    assert len(lines) == 2 and lines[0]
    assert lines[1] == "1122334455667788 9000"
