"""A security memory card (SLE4442) through the package: the code guards
writing, a wrong code costs a try, and what the chip lacks is refused."""

import pytest

import ktic


def test_code_guards_writes_and_data_reads_back(start_reader):
    with ktic.open(start_reader("4442").device) as r:
        card = r.card("sle4442")
        assert card.info.chip == "SLE4442" and card.info.capacity == 256
        assert card.error_counter == 3
        with pytest.raises(ktic.Error):
            card.write(0x40, b"before the code")
        card.present_code(b"\xff\xff\xff")
        card.write(0x40, b"written by pytest")
        assert card.read(0x40, 17) == b"written by pytest"
        whole = card.read()
        assert len(whole) == 256 and whole[0x40:0x51] == b"written by pytest"
        assert card.read_code() == b"\xff\xff\xff"
        assert len(card.protection()) == 4


def test_wrong_code_is_an_exception_and_spends_a_try(start_reader):
    with ktic.open(start_reader("4442").device) as r:
        card = r.card("4442")
        with pytest.raises(ktic.WrongCode) as e:
            card.present_code(b"\x12\x34\x56")
        assert e.value.code == -0x94
        assert "0x94" in str(e.value)
        assert e.value.tries_left == 2 and str(e.value).endswith("; 2 tries left")
        assert card.error_counter == 2
        card.present_code(b"\xff\xff\xff")
        assert card.error_counter == 3


@pytest.mark.parametrize("call", [
    lambda c: c.flash_status(),
    lambda c: c.write_all(),
    lambda c: c.personalise(),
    lambda c: c.read_with_protection(0, 4),
])
def test_an_operation_the_chip_lacks_is_refused_before_the_wire(start_reader, call):
    with ktic.open(start_reader("4442").device) as r:
        frames = []
        r.set_trace(lambda direction, frame: frames.append(frame))
        with pytest.raises(ktic.Unsupported):
            call(r.card("sle4442"))
        assert frames == []


def test_card_names_and_facts():
    names = ktic.card_names()
    assert "4442" in names and "24c02" in names
    assert ktic.CardInfo("SLE4442").operations >= {"read", "write", "code", "protection"}
    assert "code" not in ktic.CardInfo("sle4432").operations
    with pytest.raises(ktic.UnknownCard):
        ktic.CardInfo("sle9999")



@pytest.mark.parametrize("card, codes, raised", [
    ("sle4442", [b"\x56\x78", b"\x12\x34"], None),
    ("sle4428", [b"\x92\x23\x10\x92"], None),
    ("sle4442", [], None),
    ("sle4428", [b"\x92\x23"], ktic.OutOfRange),  # its codes have 4 bytes
    ("sle4442", [b"\x12\x34"] * 21, ktic.OutOfRange),  # at most 20
    ("24c02", [b"\x12\x34"], ktic.Unsupported),
])
def test_identification_codes_are_taken_whole_or_refused(start_reader, card, codes, raised):
    with ktic.open(start_reader("4442").device) as r:
        if raised:
            with pytest.raises(raised):
                r.set_idcodes(card, codes)
        else:
            r.set_idcodes(card, codes)
        assert r.card("sle4442").check() is True
