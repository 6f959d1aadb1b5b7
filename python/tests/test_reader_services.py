"""The reader's own services through the package, against the virtual reader."""

import pytest

import ktic


def test_identity_and_card_status(start_reader):
    with ktic.open(start_reader("none", "--version-string", "PYTEST-V2.01").device) as r:
        assert r.version == "PYTEST-V2.01"
        serial = r.serial_number
        assert isinstance(serial, bytes) and len(serial) == 16
        assert r.status is False
    with ktic.open(start_reader("4442").device) as r:
        assert r.status is True
        r.beep(1)
        r.eject()
        assert r.status is False


def test_counter_and_memory_keep_what_was_written(start_reader):
    with ktic.open(start_reader().device) as r:
        r.counter = 1000
        r.counter_add(-1)
        r.counter_add(5)
        assert r.counter == 1004
        with pytest.raises(ktic.Error) as e:
            r.counter_add(-2000)
        assert e.value.code == -135
        assert r.counter == 1004, "a refused subtraction must leave the counter alone"

        r.memory_write(0x10, b"\x00\x01hello\xff")
        assert r.memory_read(0x10, 8) == b"\x00\x01hello\xff"


def test_device_password_locks_the_reader_at_its_next_start(start_reader, tmp_path):
    state = str(tmp_path / "reader.state")
    first = start_reader(None, "--state", state)
    with ktic.open(first.device) as r:
        r.change_password(b"\x12\x34\x56")
        assert r.read_password() == b"\x12\x34\x56"
        r.set_password_mode(True)
    first.stop()

    with ktic.open(start_reader(None, "--state", state).device) as r:
        with pytest.raises(ktic.PasswordRequired):
            r.status
        with pytest.raises(ktic.Error) as wrong:
            r.present_password(b"\x12\x34\x57")
        assert wrong.value.code == -0x8B
        r.present_password(b"\x12\x34\x56")
        assert r.status is False
        r.set_password_mode(False)


def test_a_reader_on_a_terminals_printer_port(start_reader):
    # The terminal switches its printer port on and off around each byte.
    reader = start_reader("4442", "--aux", r"\033[5i,\033[4i")
    with ktic.open(reader.device, aux_on=r"\033[5i", aux_off=r"\033[4i") as r:
        assert r.version == "KTSIM-V1.00A"
        assert r.status is True
