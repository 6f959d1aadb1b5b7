"""Runs the package's tests with pytest, from any python3:

    python3 python/tests/run.py [PYTEST OPTIONS]

The package is taken from this checkout. An interpreter without pytest
hands the run to Debian's own (/usr/bin/python3, with python3-pytest);
exit status 77 (a skip to CTest) when none has pytest."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_ROOT = os.path.dirname(HERE)
DEBIAN_PYTHON = "/usr/bin/python3"

try:
    import pytest
except ImportError:
    if os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON) and os.access(DEBIAN_PYTHON, os.X_OK):
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON, os.path.abspath(__file__)] + sys.argv[1:])
    print("Skipped: pytest is not installed (Debian: apt-get install python3-pytest)")
    sys.exit(77)

# The checkout's package, for the tests and the programs they start.
sys.path.insert(0, PACKAGE_ROOT)
os.environ["PYTHONPATH"] = PACKAGE_ROOT + (os.pathsep + os.environ["PYTHONPATH"] if os.environ.get("PYTHONPATH") else "")
sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", HERE] + sys.argv[1:]))
