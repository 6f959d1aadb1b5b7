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


def test_a_word_organised_card_counts_in_words(start_reader):
    with ktic.open(start_reader("93c46a").device) as r:
        card = r.card("93c46a")
        assert card.info.unit == 2
        before = card.read()
        assert len(before) == 128
        card.write(10, b"\x12\x34\x56\x78")  # two words at word 10, and nothing more
        assert card.read(10, 2) == b"\x12\x34\x56\x78"
        assert card.read() == before[:20] + b"\x12\x34\x56\x78" + before[24:]
        with pytest.raises(ValueError):
            card.write(0, b"\x01\x02\x03")  # a word and a half


def test_protection_bytes_come_apart_from_the_data(start_reader):
    with ktic.open(start_reader("4428").device) as r:
        card = r.card("sle4428")
        card.present_code(b"\xff\xff")
        card.write(0x100, b"\x11\x22\x33")
        card.write_with_protection(0x103, b"\x44")
        data, protection = card.read_with_protection(0x100, 4)
        assert data == b"\x11\x22\x33\x44"
        assert len(protection) == 4 and len(set(protection[:3])) == 1 and protection[3] != protection[0]
