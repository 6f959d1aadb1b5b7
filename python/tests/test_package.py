"""The package itself: its constants are the C headers', and it finds the
library where it says it does."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from ktic import _capi

CHECKOUT = Path(__file__).resolve().parents[2]


def header_defines():
    defines = {}
    for header in (CHECKOUT / "lib").glob("ktic*.h"):
        for name, value in re.findall(r"^#define\s+(KTIC?_\w+)\s+\(?(-?(?:0x[0-9A-Fa-f]+|\d+))u?\)?",
                                      header.read_text(), re.M):
            defines[name] = int(value, 0)
    return defines


def test_constants_match_the_headers():
    defines = header_defines()
    ours = {name: value for name, value in vars(_capi).items() if re.match(r"KTIC?_", name)}
    assert ours and {n: defines.get(n) for n in ours} == ours
    bits = {"KTIC_CARD_" + op.upper(): bit for op, bit in _capi.CARD_OPERATIONS.items()}
    header_bits = {n: v for n, v in defines.items()
                   if n.startswith("KTIC_CARD_") and n not in ("KTIC_CARD_H",)}
    assert bits == header_bits


def run_python(code, **env):
    full = dict(os.environ, PYTHONPATH=str(CHECKOUT / "python"), **env)
    return subprocess.run([sys.executable, "-c", code], env=full, capture_output=True, text=True, timeout=60)


def test_an_explicit_library_path_is_the_only_one_tried(tmp_path):
    missing = str(tmp_path / "libktic.so.1")
    run = run_python("import ktic; ktic.card_names()", KTIC_LIBRARY=missing)
    assert run.returncode != 0
    assert missing in run.stderr and "KTIC_LIBRARY" in run.stderr
