"""Failures as exceptions, a wait ended from another thread, transactions,
and bad input: a clear exception, never a crash or a call on the wire."""

import errno
import os
import signal
import subprocess
import sys
import threading
import time
import tracemalloc

import pytest

import ktic

# How long a waiting call may take to end after cancel or close: the
# library ends it within one poll; the rest is thread scheduling on a busy
# machine. Far below the reader's own wait (8 s), which it must not sit out.
END_BOUND = 1.0
THREAD_BOUND = 10.0


def test_a_device_that_cannot_be_opened_is_an_os_error_with_its_errno(tmp_path):
    missing = str(tmp_path / "no-such-reader")
    (tmp_path / "plain").write_text("not a terminal")
    for device, builtin, number in [(missing, FileNotFoundError, errno.ENOENT),
                                    (str(tmp_path), OSError, errno.EISDIR),
                                    (str(tmp_path / "plain"), OSError, errno.ENOTTY)]:
        with pytest.raises(ktic.Error) as e:
            ktic.open(device)
        assert isinstance(e.value, builtin) and isinstance(e.value, ktic.OpenFailed), (device, type(e.value))
        assert e.value.errno == number, device
        assert e.value.filename == device
        assert e.value.step == "open" and e.value.sys_text in str(e.value) and e.value.code < 0
    with pytest.raises(FileNotFoundError):
        ktic.open(missing)
    with pytest.raises(ktic.DeviceNotFound):
        ktic.open(missing)


@pytest.mark.skipif(os.geteuid() == 0, reason="root opens any device: no permission to refuse")
def test_a_device_this_user_may_not_open_is_a_permission_error(tmp_path):
    locked = tmp_path / "locked"
    locked.write_text("")
    locked.chmod(0)
    with pytest.raises(PermissionError) as e:
        ktic.open(str(locked))
    assert isinstance(e.value, ktic.DeviceAccess) and e.value.errno == errno.EACCES


def test_a_silent_reader_times_out_within_the_wait_given(start_reader):
    with ktic.open(start_reader(None, "--faults", "silence,always").device, first_ms=200) as r:
        started = time.monotonic()
        with pytest.raises(TimeoutError) as e:
            r.status
        assert time.monotonic() - started < 3.0
        assert isinstance(e.value, ktic.Timeout) and e.value.code == -132


def _call_in_thread(fn):
    """Runs fn on a thread; returns (thread, outcome) where outcome gets the
    exception it raised and the moment it ended."""
    outcome = {}

    def run():
        try:
            fn()
        except BaseException as e:  # noqa: B902 - handed to the test
            outcome["error"] = e
        outcome["ended"] = time.monotonic()

    t = threading.Thread(target=run)
    t.start()
    return t, outcome


@pytest.mark.parametrize("stop, raised", [
    (lambda r: r.cancel(), ktic.Cancelled),
    (lambda r: r.close(), ktic.ReaderClosed),
])
def test_another_thread_ends_a_wait_on_a_silent_reader(start_reader, stop, raised):
    r = ktic.open(start_reader(None, "--faults", "silence,always").device)
    try:
        sent = threading.Event()
        r.set_trace(lambda direction, frame: sent.set() if direction == 0 else None)
        t, outcome = _call_in_thread(lambda: r.status)
        assert sent.wait(THREAD_BOUND), "the request never went out"
        asked = time.monotonic()
        stop(r)
        t.join(THREAD_BOUND)
        assert not t.is_alive()
        assert isinstance(outcome.get("error"), raised), outcome
        assert outcome["ended"] - asked < END_BOUND
    finally:
        r.close()


def test_cancel_then_the_reader_works_again(start_reader):
    with ktic.open(start_reader("4442").device) as r:
        r.cancel()  # no call running: ends the next call's first wait
        with pytest.raises(ktic.Cancelled):
            r.status
        assert r.status is True


def test_a_transaction_keeps_other_threads_out_until_it_ends(start_reader):
    with ktic.open(start_reader("4442").device) as r:
        order = []
        with r.transaction():
            t, outcome = _call_in_thread(lambda: order.append(("other", r.status)))
            for _ in range(3):
                order.append(("holder", r.status))
            t.join(0.3)
            assert t.is_alive(), "another thread's call ran inside the transaction"
        t.join(THREAD_BOUND)
        assert "error" not in outcome, outcome
        assert [who for who, _ in order] == ["holder"] * 3 + ["other"]

        # An exception inside the block still ends the transaction.
        with pytest.raises(KeyError):
            with r.transaction():
                raise KeyError("inside")
        t, outcome = _call_in_thread(lambda: r.status)
        t.join(THREAD_BOUND)
        assert not t.is_alive() and "error" not in outcome


CLOSED_CALLS = [
    lambda r: r.version,
    lambda r: r.status,
    lambda r: r.beep(),
    lambda r: r.memory_read(0, 4),
    lambda r: r.transmit(b"\x00\x84\x00\x00\x08"),
    lambda r: r.card("sle4442").read(0, 4),
    lambda r: r.cancel(),
    lambda r: r.transaction().__enter__(),
    lambda r: r.set_trace(None),
]


@pytest.mark.parametrize("call", CLOSED_CALLS)
def test_a_closed_reader_raises_reader_closed(start_reader, call):
    r = ktic.open(start_reader("4442").device)
    r.close()
    r.close()  # closing again does nothing
    assert r.closed
    with pytest.raises(ktic.ReaderClosed) as e:
        call(r)
    assert e.value.code == -172


BAD_INPUT = [
    (lambda r: r.transmit("0084000008"), TypeError),
    (lambda r: r.card(4442), TypeError),
    (lambda r: r.card("sle4442\0junk"), ValueError),
    (lambda r: r.card("sle9999"), ktic.UnknownCard),
    (lambda r: r.card("sle4442").read(-1, 4), ValueError),
    (lambda r: r.card("sle4442").read(0, "4"), TypeError),
    (lambda r: r.card("sle4442").read(0, 2 ** 40), ValueError),
    (lambda r: r.card("sle4442").read(0, 2 ** 31), ktic.OutOfRange),
    (lambda r: r.card("sle4428").read_with_protection(0, 2 ** 30), ktic.OutOfRange),
    (lambda r: r.memory_read(0, 2 ** 31), ktic.OutOfRange),
    (lambda r: r.card("at88sc102").read(), ValueError),  # zoned: no "to the end"
    (lambda r: r.card("sle4442").write(0, [1, 2, 3]), TypeError),
    (lambda r: r.card("sle4442").present_code("FFFFFF"), TypeError),
    (lambda r: r.beep(256), ValueError),
    (lambda r: r.beep(True), TypeError),
    (lambda r: r.memory_write(0, "text"), TypeError),
    (lambda r: r.set_idcodes("sle4442", [b"\x81\x15", b"\x81"]), ValueError),
]


@pytest.mark.parametrize("call, raised", BAD_INPUT)
def test_bad_input_is_refused_before_anything_is_sent(start_reader, call, raised):
    with ktic.open(start_reader("4442").device) as r:
        frames = []
        r.set_trace(lambda direction, frame: frames.append(frame))
        tracemalloc.start()
        try:
            with pytest.raises(raised):
                call(r)
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        assert peak < 1 << 20, f"{peak} bytes taken for a call that is refused"
        assert frames == []
        assert r.status is True


def test_an_unknown_card_repeats_the_name_given(start_reader):
    with ktic.open(start_reader("4442").device) as r:
        with pytest.raises(ValueError) as e:
            r.card("sle4424")
    assert isinstance(e.value, ktic.UnknownCard)
    assert e.value.name == "sle4424" and "'sle4424'" in str(e.value)


@pytest.mark.parametrize("device, raised", [(None, TypeError), (42, TypeError), ("/dev/tty\0S0", ValueError)])
def test_bad_device_names(device, raised):
    with pytest.raises(raised):
        ktic.open(device)


def test_bad_options_are_refused(start_reader):
    device = start_reader().device
    with pytest.raises(ValueError):
        ktic.open(device, first_ms=-1)
    with pytest.raises(ValueError) as e:
        ktic.open(device, first_ms=60001)
    assert isinstance(e.value, ktic.BadArgument) and e.value.code == -170
    with pytest.raises(TypeError):
        ktic.open(device, speed=9600)


@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
def test_trace_functions_can_be_replaced_and_may_fail(start_reader):
    with ktic.open(start_reader("4442").device) as r:
        def broken(direction, frame):
            raise RuntimeError("a trace that fails")

        r.set_trace(broken)
        assert r.status is True
        seen = []
        r.set_trace(lambda direction, frame: seen.append((direction, frame[:2])))
        r.status
        assert seen == [(0, b"\xaa\xb9"), (1, b"\x55\x00")]
        r.set_trace(None)
        r.status
        assert len(seen) == 2


# A program of its own, as a user runs one: Ctrl-C while the main thread
# waits for a reader that never answers (its wait: a minute).
CTRL_C_PROGRAM = """
import sys, time, ktic
r = ktic.open(sys.argv[1], first_ms=60000)
r.set_trace(lambda direction, frame: print("sent", flush=True) if direction == 0 else None)
started = time.monotonic()
try:
    r.status
    print("answered", flush=True)
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
except BaseException as e:
    print(type(e).__name__, e, flush=True)
r.close()
"""


def test_ctrl_c_ends_a_wait_on_the_main_thread(start_reader):
    device = start_reader(None, "--faults", "silence,always").device
    child = subprocess.Popen([sys.executable, "-c", CTRL_C_PROGRAM, device], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "sent\n"
        time.sleep(0.2)  # into the wait, out of the trace function
        asked = time.monotonic()
        child.send_signal(signal.SIGINT)
        said = child.stdout.readline()
        ended = time.monotonic() - asked
        assert child.wait(THREAD_BOUND) == 0
    finally:
        child.kill()
        child.wait()
    assert said == "KeyboardInterrupt\n"
    # Far below the reader's own wait (60 s), which it must not sit out.
    assert ended < 10 * END_BOUND
