"""Runs the package's tests with pytest; exit status 77 (a skip to CTest)
when pytest is not installed (Debian: python3-pytest)."""

import sys
from pathlib import Path

try:
    import pytest
except ImportError:
    print("Skipped: pytest is not installed (Debian: apt-get install python3-pytest)")
    sys.exit(77)

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", str(Path(__file__).resolve().parent)] + sys.argv[1:]))
