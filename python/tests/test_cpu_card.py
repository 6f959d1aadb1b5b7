"""A microprocessor card through the package: reset, APDUs over T=1 with the
follow-ups done by the library, and the frames on the trace."""

import pytest

import ktic

SCRIPT = """\
atr 3B 84 81 31 FE 45 4B 54 49 43 9A
chunk 32
0084000008 => 1122334455667788 9000
00B0000000 => {long} 9000
"""


def test_reset_and_apdus(start_reader, tmp_path):
    long_reply = bytes(i & 0xFF for i in range(300))
    script = tmp_path / "card.script"
    script.write_text(SCRIPT.format(long=long_reply.hex()))
    with ktic.open(start_reader("cpu", "--script", str(script)).device) as r:
        with pytest.raises(ktic.Error) as not_reset:
            r.transmit(bytes.fromhex("0084000008"))
        assert not_reset.value.code == -0x93

        assert r.reset() == bytes.fromhex("3B848131FE454B5449439A")
        frames = []
        r.set_trace(lambda direction, frame: frames.append((direction, frame)))
        assert r.transmit(bytes.fromhex("0084000008")) == bytes.fromhex("1122334455667788 9000")
        assert [d for d, _ in frames[:2]] == [0, 1] and frames[0][1][0] == 0xAA
        r.set_trace(None)
        # Chained blocks and GET RESPONSE follow-ups, joined by the library.
        assert r.transmit(bytes.fromhex("00B0000000")) == long_reply + b"\x90\x00"
        assert r.transmit(bytes.fromhex("00CA000000")) == bytes.fromhex("6D00")


@pytest.mark.parametrize("call", [lambda r: r.reset(sam=True), lambda r: r.reset(),
                                  lambda r: r.card("sle4442").read(0, 4)])
def test_an_empty_slot_or_socket_raises_no_card(start_reader, call):
    with ktic.open(start_reader("none").device) as r:
        with pytest.raises(ktic.NoCard):
            call(r)
