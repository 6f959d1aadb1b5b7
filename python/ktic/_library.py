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
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
from pathlib import Path
from typing import List, Optional

# The shared library's soname: its major version is the project's.
SONAME = "libktic.so.1"

_PACKAGE_DIR = Path(__file__).resolve().parent


def _installed_path() -> Optional[str]:
    """The path the install recorded; written by the install only."""
    try:
        with open(_PACKAGE_DIR / "installed-library.txt", encoding="utf-8") as f:
            line = f.readline(4096).rstrip("\n")
    except OSError:
        return None
    return line or None


def candidates() -> List[str]:
    """Where the library is looked for, first choice first."""
    found: List[str] = []
    env = os.environ.get("KTIC_LIBRARY")
    if env:
        # An explicit choice is the only one: a wrong path must not quietly
        # fall back to some other copy of the library.
        return [env]
    checkout = _PACKAGE_DIR.parent.parent
    if (checkout / "lib" / "ktic.h").is_file():
        found.append(str(checkout / "build" / "lib" / SONAME))
    installed = _installed_path()
    if installed:
        found.append(installed)
    found.append(SONAME)
    by_name = ctypes.util.find_library("ktic")
    if by_name:
        found.append(by_name)
    return found


def load() -> ctypes.CDLL:
    """The loaded library; OSError naming every place tried when none loads."""
    tried = []
    for path in candidates():
        if os.sep in path and not os.path.exists(path):
            tried.append(f"{path}: not found")
            continue
        try:
            return ctypes.CDLL(path)
        except OSError as e:
            tried.append(f"{path}: {e}")
    raise OSError("libktic cannot be loaded (set KTIC_LIBRARY to its path); tried: " + "; ".join(tried))
