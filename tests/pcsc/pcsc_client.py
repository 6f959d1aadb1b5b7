#!/usr/bin/python3
# A PC/SC application for the end-to-end test, over pyscard and libpcsclite
# (which reach pcscd through PCSCLITE_CSOCK_NAME when it is set).
#   pcsc_client.py readers            one reader name a line
#   pcsc_client.py apdu N HEX...      connects to reader N, prints "ATR ..."
#                                     and then each reply (data and SW) a line
#   pcsc_client.py present N          "present" or "absent": a card in reader N
#   pcsc_client.py attrib N           the vendor, serial number and type
#                                     attributes of reader N
#   pcsc_client.py repeat N K HEX...  connects to reader N, sends the APDUs
#                                     in turn K times over, prints each
#                                     distinct reply with its count
import sys

from smartcard import scard
from smartcard.System import readers
from smartcard.util import toBytes, toHexString

ATTRIBUTES = [("vendor", scard.SCARD_ATTR_VENDOR_NAME), ("serial", scard.SCARD_ATTR_VENDOR_IFD_SERIAL_NO),
              ("type", scard.SCARD_ATTR_VENDOR_IFD_TYPE)]


def text(attr):
    return bytes(attr).rstrip(b"\0").decode()


def main(argv):
    names = readers()
    if argv[1] == "readers":
        for r in names:
            print(str(r))
        return 0
    if argv[1] == "apdu":
        conn = names[int(argv[2])].createConnection()
        conn.connect()
        print("ATR " + toHexString(conn.getATR()))
        for apdu in argv[3:]:
            data, sw1, sw2 = conn.transmit(toBytes(apdu))
            print(toHexString(data + [sw1, sw2]))
        conn.disconnect()
        return 0
    if argv[1] in ("present", "attrib"):
        _, ctx = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
        name = str(names[int(argv[2])])
        if argv[1] == "present":
            _, states = scard.SCardGetStatusChange(ctx, 0, [(name, scard.SCARD_STATE_UNAWARE)])
            print("present" if states[0][1] & scard.SCARD_STATE_PRESENT else "absent")
            return 0
        # A direct connection: the attributes need no card in the slot.
        rv, card, _ = scard.SCardConnect(ctx, name, scard.SCARD_SHARE_DIRECT, 0)
        if rv != scard.SCARD_S_SUCCESS:
            print("connect: " + scard.SCardGetErrorMessage(rv))
            return 1
        for label, attr in ATTRIBUTES:
            rv, value = scard.SCardGetAttrib(card, attr)
            print(label + " " + (text(value) if rv == scard.SCARD_S_SUCCESS else scard.SCardGetErrorMessage(rv)))
        scard.SCardDisconnect(card, scard.SCARD_LEAVE_CARD)
        return 0
    if argv[1] == "repeat":
        conn = names[int(argv[2])].createConnection()
        conn.connect()
        seen = {}
        for _ in range(int(argv[3])):
            for apdu in argv[4:]:
                data, sw1, sw2 = conn.transmit(toBytes(apdu))
                key = apdu + " -> " + toHexString(data + [sw1, sw2])
                seen[key] = seen.get(key, 0) + 1
        conn.disconnect()
        for key in sorted(seen):
            print("%d x %s" % (seen[key], key))
        return 0
    print("unknown command " + argv[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
