"""The package itself: its constants are the C headers', and it finds the
library where it says it does."""

import os
import re
import shutil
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


def test_the_installed_package_loads_the_library_installed_with_it(tmp_path, start_reader):
    build = os.environ.get("KTIC_BUILD_DIR")
    if not build:
        pytest.skip("KTIC_BUILD_DIR is not set (CTest sets it)")
    prefix = tmp_path / "prefix with space"
    for part in ("lib", "python"):
        subprocess.run([os.environ.get("KTIC_CMAKE", "cmake"), f"-DCMAKE_INSTALL_PREFIX={prefix}", "-P", f"{build}/{part}/cmake_install.cmake"],
                       check=True, capture_output=True, timeout=60)
    [site] = prefix.glob("lib/python3*/dist-packages")
    device = start_reader("4442").device
    code = ("import ktic, ktic._capi as c; r = ktic.open(%r); print(r.card('4442').info.chip); "
            "print(c.api().lib._name)" % device)
    env = {k: v for k, v in os.environ.items() if k not in ("KTIC_LIBRARY", "PYTHONPATH")}
    run = subprocess.run([sys.executable, "-c", code], env=dict(env, PYTHONPATH=str(site)), cwd=tmp_path,
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    chip, library = run.stdout.splitlines()
    assert chip == "SLE4442"
    assert Path(library).parent.parent == prefix and Path(library).name == "libktic.so.1"


def test_the_version_is_the_projects():
    import ktic
    assert ktic.__version__ == (CHECKOUT / "VERSION").read_text().strip()
    assert re.fullmatch(r"\d+\.\d+\.\d+", ktic.__version__)


def test_importing_leaves_the_heavy_modules_out():
    # What made the import slow: the package needs none of them to load.
    heavy = ["typing", "ctypes.util", "pathlib", "contextlib", "threading", "subprocess", "signal"]
    probe = "import sys; before = set(sys.modules); %s; print(sorted(m for m in %r if m in sys.modules and m not in before))"
    base = run_python(probe % ("pass", heavy))
    after = run_python(probe % ("import ktic", heavy))
    assert base.returncode == 0 and after.returncode == 0, after.stderr
    assert after.stdout == base.stdout


def test_pip_installs_the_package_into_a_virtual_environment(tmp_path, start_reader):
    # As the README says: Debian's setuptools, no index, no build isolation,
    # a venv that sees the system's packages; from a copy of the package's
    # folder, so that the build leaves nothing in the checkout.
    probes = [[sys.executable, "-c", "import setuptools, venv, wheel"], [sys.executable, "-m", "pip", "--version"]]
    if any(subprocess.run(p, capture_output=True, timeout=60).returncode != 0 for p in probes):
        pytest.skip("this Python lacks venv, pip, setuptools or wheel "
                    "(Debian: python3-venv python3-pip python3-setuptools python3-wheel)")
    shutil.copytree(CHECKOUT / "python", tmp_path / "python", symlinks=False,
                    ignore=shutil.ignore_patterns("tests", "__pycache__", "build", "*.egg-info"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True,
                   capture_output=True, timeout=120)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PIP_INDEX_URL")}
    install = subprocess.run([str(venv / "bin" / "pip"), "install", "--no-index", "--no-build-isolation", "./python"],
                             cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    assert install.returncode == 0, install.stdout + install.stderr
    device = start_reader("4442").device
    code = ("import ktic; print(ktic.__version__); print(ktic.__file__); "
            "r = ktic.open(%r); print(r.card('sle4442').info.chip, r.status)" % device)
    run = subprocess.run([str(venv / "bin" / "python"), "-c", code], cwd=tmp_path, env=env, capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    version, where, seen = run.stdout.splitlines()
    assert version == (CHECKOUT / "VERSION").read_text().strip()
    assert Path(where).is_relative_to(venv)
    assert seen == "SLE4442 True"
