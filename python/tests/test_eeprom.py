"""An I2C EEPROM card through the package: no code, whole-card reads, the
card's edges refused with nothing written."""

import pytest

import ktic


def test_write_read_detect_and_edges(start_reader):
    with ktic.open(start_reader("24c02").device) as r:
        assert r.detect() == "24c02"
        card = r.card("24c02")
        assert card.check() is True
        assert r.card("24c64").check() is False

        card.write(0, bytes(range(256)))
        assert card.read() == bytes(range(256))
        card.write(250, b"\xaa" * 6)
        assert card.read(248, 8) == b"\xf8\xf9" + b"\xaa" * 6

        with pytest.raises(ktic.OutOfRange) as past_end:
            card.write(251, b"\x55" * 6)
        assert past_end.value.code in (-143, -144)
        with pytest.raises(ValueError):  # OutOfRange is a ValueError too
            card.read(256, 1)
        assert card.read(248, 8) == b"\xf8\xf9" + b"\xaa" * 6, "a refused write must change nothing"


def test_detect_names_nothing_in_an_empty_slot(start_reader):
    with ktic.open(start_reader("none").device) as r:
        assert r.detect() is None
