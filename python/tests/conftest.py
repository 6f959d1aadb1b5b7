"""The virtual reader the tests talk to: ktic-sim started as a process on a
pseudo-terminal, reached through a link in the test's own folder.

CTest names the program in KTIC_SIM (and the library in KTIC_LIBRARY); run
by hand from a checkout, build/sim/ktic-sim is used.
"""

from __future__ import annotations

import os
import signal
import subprocess
import time
from pathlib import Path
from typing import Callable, Iterator, List, Optional

import pytest

CHECKOUT = Path(__file__).resolve().parents[2]
START_BOUND = 10.0  # seconds for ktic-sim to make its terminal and link
STOP_BOUND = 5.0


def sim_program() -> str:
    return os.environ.get("KTIC_SIM") or str(CHECKOUT / "build" / "sim" / "ktic-sim")


class VirtualReader:
    """One running ktic-sim; `device` is the path to open."""

    def __init__(self, folder: Path, args: List[str]) -> None:
        self.device = str(folder / "reader")
        self._log = open(folder / "sim.log", "wb")
        self._proc = subprocess.Popen([sim_program(), "--link", self.device] + args,
                                      stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + START_BOUND
        while not os.path.islink(self.device):
            if self._proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("ktic-sim did not start: " + (folder / "sim.log").read_text(errors="replace"))
            time.sleep(0.01)

    @property
    def pid(self) -> int:
        return self._proc.pid

    def toggle_card(self) -> None:
        """Takes the card out of the slot, or puts it back."""
        os.kill(self._proc.pid, signal.SIGUSR1)

    def stop(self) -> None:
        if self._proc.poll() is None:
            self._proc.terminate()
            try:
                self._proc.wait(STOP_BOUND)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait(STOP_BOUND)
        self._log.close()


StartReader = Callable[..., VirtualReader]


@pytest.fixture
def start_reader(tmp_path: Path) -> Iterator[StartReader]:
    """Starts virtual readers for the test: start_reader("4442"),
    start_reader("none", "--faults", "silence,always"); all stopped after it."""
    running: List[VirtualReader] = []

    def start(card: Optional[str] = None, *args: str) -> VirtualReader:
        folder = tmp_path / f"reader{len(running)}"
        folder.mkdir()
        words = (["--card", card] if card else []) + list(args)
        r = VirtualReader(folder, words)
        running.append(r)
        return r

    yield start
    for r in running:
        r.stop()
