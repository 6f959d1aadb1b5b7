#!/usr/bin/python3
# A PC/SC application for the end-to-end test, over pyscard and libpcsclite
# (which reach pcscd through PCSCLITE_CSOCK_NAME when it is set).
#   pcsc_client.py readers            one reader name a line
#   pcsc_client.py apdu N HEX...      connects to reader N, prints "ATR ..."
#                                     and then each reply (data and SW) a line
import sys

from smartcard.System import readers
from smartcard.util import toBytes, toHexString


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
    print("unknown command " + argv[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
