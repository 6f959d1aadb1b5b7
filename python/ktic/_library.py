"""Finding and loading libktic.

The package is pure Python over the shared library, which it looks for in
this order:

1. the file named by the environment variable ``KTIC_LIBRARY``;
2. the build tree when the package runs from a source checkout
   (``<checkout>/build/lib``, the folder the README's build uses);
3. the library that ``cmake --install`` put beside the installed package
   (the install records its path in ``installed-library.txt``);
4. the installed soname through the system's loader, then whatever
   ``ctypes.util.find_library`` names.

Only what importing needs is imported here: ctypes.util (which brings in
much of the standard library) waits until nothing else was found.
"""

from __future__ import annotations

import ctypes
import os

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import List, Optional

# The shared library's soname: its major version is the project's.
SONAME = "libktic.so.1"

_PACKAGE_DIR = os.path.dirname(os.path.realpath(__file__))


def _installed_path() -> Optional[str]:
    """The path the install recorded; written by the install only."""
    try:
        with open(os.path.join(_PACKAGE_DIR, "installed-library.txt"), encoding="utf-8") as f:
            line = f.readline(4096).rstrip("\n")
    except OSError:
        return None
    return line or None


def candidates() -> List[str]:
    """Where the library is looked for, first choice first (the last resort,
    ctypes.util's search, is load()'s own)."""
    found: List[str] = []
    env = os.environ.get("KTIC_LIBRARY")
    if env:
        # An explicit choice is the only one: a wrong path must not quietly
        # fall back to some other copy of the library.
        return [env]
    checkout = os.path.dirname(os.path.dirname(_PACKAGE_DIR))
    if os.path.isfile(os.path.join(checkout, "lib", "ktic.h")):
        found.append(os.path.join(checkout, "build", "lib", SONAME))
    installed = _installed_path()
    if installed:
        found.append(installed)
    found.append(SONAME)
    return found


def load() -> ctypes.CDLL:
    """The loaded library; OSError naming every place tried when none loads."""
    tried = []
    paths = candidates()
    for path in paths:
        if os.sep in path and not os.path.exists(path):
            tried.append(f"{path}: not found")
            continue
        try:
            return ctypes.CDLL(path)
        except OSError as e:
            tried.append(f"{path}: {e}")
    if not os.environ.get("KTIC_LIBRARY"):
        from ctypes import util
        by_name = util.find_library("ktic")
        if by_name:
            try:
                return ctypes.CDLL(by_name)
            except OSError as e:
                tried.append(f"{by_name}: {e}")
    raise OSError("libktic cannot be loaded (set KTIC_LIBRARY to its path); tried: " + "; ".join(tried))
