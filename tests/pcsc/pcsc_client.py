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
#   pcsc_client.py resets N K HEX...  K times over: a connection to reader N
#                                     that sends the APDUs (an odd number
#                                     of them, say), then SCardReconnect
#                                     with a card reset and the APDUs again,
#                                     then a disconnect that resets the card;
#                                     prints each distinct reply with its count
#   pcsc_client.py threads K HEX...   a thread for each card slot (a reader
#                                     named "... 00"), all at once: each
#                                     connects, sends the APDUs K times over
#                                     with a reset after every third round,
#                                     and prints "NAME: COUNT x APDU -> REPLY"
#                                     for each distinct reply
import sys
import threading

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
    if argv[1] == "resets":
        reader = names[int(argv[2])]
        seen = {}

        def send_all(conn):
            for apdu in argv[4:]:
                data, sw1, sw2 = conn.transmit(toBytes(apdu))
                key = apdu + " -> " + toHexString(data + [sw1, sw2])
                seen[key] = seen.get(key, 0) + 1

        for _ in range(int(argv[3])):
            conn = reader.createConnection()
            conn.connect(disposition=scard.SCARD_RESET_CARD)
            send_all(conn)
            conn.reconnect(disposition=scard.SCARD_RESET_CARD)
            send_all(conn)
            conn.disconnect()
        for key in sorted(seen):
            print("%d x %s" % (seen[key], key))
        return 0
    if argv[1] == "threads":
        rounds = int(argv[2])
        slots = [r for r in names if str(r).endswith(" 00")]
        results = {}

        def loop(reader):
            seen = {}
            try:
                conn = reader.createConnection()
                conn.connect()
                for i in range(rounds):
                    for apdu in argv[3:]:
                        data, sw1, sw2 = conn.transmit(toBytes(apdu))
                        key = apdu + " -> " + toHexString(data + [sw1, sw2])
                        seen[key] = seen.get(key, 0) + 1
                    if i % 3 == 2:
                        conn.reconnect(disposition=scard.SCARD_RESET_CARD)
                conn.disconnect()
            except Exception as e:  # reported beside the counts
                seen["error " + str(e)] = 1
            results[str(reader)] = seen

        threads = [threading.Thread(target=loop, args=(r,)) for r in slots]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for name in sorted(results):
            for key in sorted(results[name]):
                print("%s: %d x %s" % (name, results[name][key], key))
        return 0
    print("unknown command " + argv[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
