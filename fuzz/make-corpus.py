#!/usr/bin/env python3
"""Writes the seed corpus of each fuzzer into corpus/<target>/.

The engine targets read their input with libFuzzer's FuzzedDataProvider,
which takes texts from the front of the input (a backslash followed by any
other byte ends one) and numbers from the back, last byte first; the seeds
below are built that way so that each drives a real exchange.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def request(opcode, name, mode):
    return struct.pack(">H", opcode) + name + b"\0" + mode + b"\0"


def datagrams(*packets):
    # Doubles every backslash and ends each text with a backslash and a byte.
    return b"".join(p.replace(b"\\", b"\\\\") + b"\\ " for p in packets)


# The listener: one or several datagrams to the service port, from an IPv4
# client (a last byte of 0) and from an IPv6 one (1).
listener = {
    "read-octet": datagrams(request(1, b"small", b"octet")),
    "read-netascii": datagrams(request(1, b"dir/inner", b"NetAscii")),
    "write-new": datagrams(request(2, b"new", b"octet")),
    "write-directory": datagrams(request(2, b"dir", b"octet")),
    "missing": datagrams(request(1, b"missing", b"octet")),
    "leaves-root": datagrams(request(1, b"../canary", b"octet"), request(2, b"a\\..\\..\\canary", b"octet")),
    "absolute": datagrams(request(1, b"/canary", b"octet")),
    "bad-mode": datagrams(request(1, b"small", b"mail"), request(1, b"small", b"")),
    "unterminated": datagrams(b"\0\x01small\0octet", b"\0\x01small"),
    "other-opcodes": datagrams(b"\0\x03\0\x01data", b"\0\x04\0\x01", b"\0\x05\0\x01oops\0", b"\xff\xff", b"\0"),
    "repeated": datagrams(request(1, b"large", b"octet"), request(1, b"large", b"octet"), request(2, b"up", b"octet")),
    "long-name": datagrams(request(1, b"x" * 125, b"octet"), request(1, b"x" * 126, b"octet")),
}
for name, data in listener.items():
    write("ListenerFuzzer", name, data + b"\0")
    write("ListenerFuzzer", name + "-ipv6", data + b"\1")


# The transfer: numbers are read from the back, so the steps are listed in
# order and reversed. A request pick: bit 0 write, bit 1 netascii, bits 2-3
# the file (small, large, empty, up).
def steps(pick, numbers, front=b""):
    return front + bytes(reversed([pick] + numbers))


ACK_SAME = [1, 2]  # an ACK of the last block seen
ACK_PREVIOUS = [1, 1]  # an ACK of the block before it
TICK = [0, 0, 0x0F, 0xA0]  # the clock moves 4 s
transfer = {
    "download-large": steps(4, ACK_SAME * 5),
    "download-netascii": steps(4 | 2, ACK_SAME * 5),
    "download-empty": steps(8, ACK_SAME * 2),
    "download-duplicate-acks": steps(4, ACK_SAME + ACK_PREVIOUS + ACK_SAME * 4),
    "download-timeouts": steps(0, TICK * 3 + ACK_SAME * 2),
    "download-sync-error": steps(4, [1, 4]),
    "download-error": steps(4, [5, 0, 0]),
    "upload-short": steps(1, [2, 3, 0, 10], b"uploaded!!"),
    "upload-netascii": steps(1 | 2, [2, 3, 0, 6], b"a\r\nb\r\0"),
    "upload-timeouts": steps(1, TICK * 8),
    "stranger": steps(0, [4], b"\0\x04\0\x01\\ "),
    "raw": steps(0, [3], b"\0\x04\\ "),
}
for name, data in transfer.items():
    write("TransferFuzzer", name, data)

# The request parser: one raw datagram each.
parser = {
    "read-octet": request(1, b"small", b"octet"),
    "write-netascii": request(2, b"dir/inner", b"NetAscii"),
    "options": request(1, b"small", b"octet") + b"blksize\0" + b"1428\0",
    "leaves-root": request(2, b"a\\..\\..\\canary", b"octet"),
    "bad-mode": request(1, b"small", b"mail"),
    "unterminated": b"\0\x01small\0octet",
    "long-name": request(1, b"x" * 126, b"octet"),
    "ack": b"\0\x04\0\x01",
}
for name, data in parser.items():
    write("RequestParserFuzzer", name, data)

# The transfer core: a pick (bit 0 write, bit 1 netascii, bits 2-4 the file
# size, bit 5 a failing read, bit 6 a full disk), then events read from the
# back like the transfer's steps.
core = {
    "download": steps(6 << 2, ACK_SAME * 5),
    "download-netascii": steps(6 << 2 | 2, ACK_SAME * 5),
    "download-empty": steps(0, ACK_SAME * 2),
    "download-blocks": steps(3 << 2, ACK_SAME * 3),
    "download-duplicate-acks": steps(6 << 2, ACK_SAME + ACK_PREVIOUS + ACK_SAME * 4),
    "download-timeouts": steps(6 << 2, [0, 0, 10] * 4 + ACK_SAME * 2),
    "download-read-fails": steps(6 << 2 | 0x20, [1] + ACK_SAME * 3),
    "upload-short": steps(1, [2, 3, 0, 10], b"uploaded!!"),
    "upload-full-disk": steps(1 | 0x40, [2, 3, 0, 10], b"uploaded!!"),
}
for name, data in core.items():
    write("TransferCoreFuzzer", name, data)

# The negotiated transfer: flags and sizes from the back, then events.
negotiated = {
    "download-window": steps(1, [1, 100, 1, 4, 0, 0x10, 0] + ACK_SAME * 6),
    "download-plain": steps(1, [0, 0, 0, 0, 0x20] + ACK_SAME * 4),
    "upload-window": steps(0, [1, 16, 1, 3, 0, 0, 0] + [2, 3, 0, 10] * 3, b"x" * 30),
}
for name, data in negotiated.items():
    write("NegotiatedTransferFuzzer", name, data)

# Netascii: file contents with line ends at block borders.
netascii = {
    "empty": b"",
    "lines": b"A\nB\r\nC\rD\0E\n",
    "lone-cr-end": b"text\r",
    "border-lf": b"x" * 511 + b"\n" + b"y",
    "border-cr": b"x" * 511 + b"\r\n\r\r\n",
}
for name, data in netascii.items():
    write("NetasciiFuzzer", name, data)


# Image headers.
def block(image=b"c2900-image", family=b"C2900", feature=b"IPBASE", version=b"11.2(8)B",
          media=b"flash", sysdescr=b"Switch software"):
    return (b"QZ_BEGIN QZ_IMAGE$" + image + b"$QZ_FAMILY$" + family + b"$QZ_FEATURE$" + feature +
            b"$QZ_VERSION$" + version + b"$QZ_MEDIA$" + media + b"$QZ_SYSDESCR$" + sysdescr +
            b"$QZ_END$$")


headers = {
    "whole": b"\x7fBIN" + block() + b"\0" * 64,
    "late": b"\0" * 4090 + block(),
    "unterminated": b"QZ_BEGIN QZ_IMAGE$abc",
    "huge-field": block(image=b"i" * 300, sysdescr=b"s" * 700),
    "no-block": b"just bytes",
    "two-families": block(family=b"C2900,C3500", feature=b"ENT"),
}
for name, data in headers.items():
    write("ImageHeaderFuzzer", name, data)


# Catalogues: a count and 1940-byte records.
def record(file_name=b"image.bin", version=b"11.2(8)B", family=b"C2900", media=b"flash",
           size=4096, compression=0):
    fields = [(file_name, 261), (b"c2900-image", 129), (family, 65), (version, 129), (media, 65),
              (b"IPBASE", 129), (b"IP base", 513), (b"Switch", 513), (b"", 129)]
    data = b"".join(text.ljust(width, b"\0")[:width] for text, width in fields)
    return data + b"\0" + struct.pack("<HI", compression, size)


catalogues = {
    "empty": struct.pack("<i", 0),
    "one": struct.pack("<i", 1) + record(),
    "two": struct.pack("<i", 2) + record() + record(b"other.bin", b"12.0(1)", b"C3500", b"nvram", 99, 1),
    "truncated": struct.pack("<i", 1) + record()[:1000],
    "negative": struct.pack("<i", -1),
    "unterminated": struct.pack("<i", 1) + b"\x41" * 1940,
}
for name, data in catalogues.items():
    write("CatalogueFuzzer", name, data)

# Table files of both kinds.
tables = {
    "keys": b"# features\nIPBASE = IP base feature set\n  ENT=Enterprise  \n\n",
    "families": b"C2900, C2950 = WS-C2924, WS-C2950\nC3500 = WS-C3524\n",
    "no-equals": b"KEY = value\nbroken line\nLATER = never\n",
    "long-line": b"K = " + b"v" * 1500 + b"\n",
    "binary": b"\0\x01=\xff\xfe\n=\n",
}
for name, data in tables.items():
    write("TableFuzzer", name, data)

# Version texts: two texts (ended by a backslash and a byte), then the
# display numbers.
versions = {
    "plain": b"11.2(8)B\\ 12.0\\ ",
    "equal": b"11.2\\ 11.20\\ ",
    "invalid": b"abc\\ 10.2(x)\\ ",
    "huge": b"2147483648.1\\ 99999999999.99999(77777777)\\ ",
    "release": b"11.2(8)\\ 11.2(10)\\ ",
    "empty": b"\\ \\ ",
}
for name, data in versions.items():
    write("VersionFuzzer", name, data)
