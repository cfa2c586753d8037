#!/usr/bin/env python3
"""The fleet's clients for bench/fleet: many TFTP clients in one process,
each on an address of its own, each fetching the images one after the
other and checking every byte, behaving like the firmware of the fleet.

Kinds (name: what is asked, how the client waits):
  pxe       blksize 1432 + tsize, lock-step; the ACK resent after 1, 2, 3,
            4 s of silence, giving up after the fifth
  window4   blksize 1432, windowsize 4; ACK per window, at once on a gap
  window8   blksize 1468, windowsize 8; the same
  classic   no options: 512-byte blocks in lock-step, resent every 2 s, 5 tries

A client whose transfer fails (no answer, an ERROR) waits a second and asks
again, at most three times a file, as firmware does when it retries a boot.
Run by bench/fleet inside its client namespace; writes one JSON object with
every client's figures to standard output.
"""

import argparse
import json
import os
import selectors
import socket
import struct
import sys
import time

RRQ, DATA, ACK, ERROR, OACK = 1, 3, 4, 5, 6

KINDS = {
    # blksize, windowsize, tsize, resend timers (s), the last one's end gives up
    "pxe": (1432, 0, True, (1, 2, 3, 4, 4)),
    "window4": (1432, 4, False, (1, 1, 1, 1, 1, 1)),
    "window8": (1468, 8, False, (1, 1, 1, 1, 1, 1)),
    "classic": (0, 0, False, (2, 2, 2, 2, 2)),
}
ATTEMPTS = 3
RETRY_PAUSE = 1.0


class Transfer:
    """One download on a socket of its own."""

    def __init__(self, client, remote, expected, now):
        self.client = client
        self.remote = remote
        self.expected = expected
        blksize, window, tsize, timers = KINDS[client.kind]
        self.timers = timers
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setblocking(False)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 18)
        self.sock.bind((client.address, 0))
        request = struct.pack("!H", RRQ) + remote.encode() + b"\0octet\0"
        if blksize:
            request += b"blksize\0%d\0" % blksize
        if window:
            request += b"windowsize\0%d\0" % window
        if tsize:
            request += b"tsize\0" + b"0\0"
        self.asked = blksize > 0 or window > 0 or tsize
        self.block_size = 512
        self.window = 1
        self.peer = None
        self.next_block = 1
        self.offset = 0
        self.unacked = 0
        self.gap_acked = False
        self.last = request
        self.tries = 0
        self.done = None  # "ok" or a reason
        # From the server's first answer on: a lost request is the
        # client's own timer to make up, whatever the server does.
        self.last_progress = None
        self.send(now)

    def send(self, now):
        target = self.peer or (self.client.server, self.client.port)
        try:
            self.sock.sendto(self.last, target)
        except OSError:
            pass
        self.due = now + self.timers[min(self.tries, len(self.timers) - 1)]

    def ack(self, block, now):
        self.last = struct.pack("!HH", ACK, block & 0xFFFF)
        self.client.acks += 1
        self.tries = 0
        self.send(now)

    def on_timer(self, now):
        if self.tries >= len(self.timers):
            self.done = "timeout"
            return
        self.tries += 1
        self.client.resends += 1
        self.send(now)

    def on_datagram(self, data, source, now):
        if self.peer is None:
            self.peer = source
            self.last_progress = now
        elif source != self.peer:
            return
        if len(data) < 4:
            return
        opcode, number = struct.unpack("!HH", data[:4])
        if opcode == ERROR:
            self.done = "error %d %s" % (number, data[4:].split(b"\0")[0].decode(errors="replace"))
            return
        if opcode == OACK and self.next_block == 1 and self.offset == 0:
            fields = data[2:].split(b"\0")
            granted = dict(zip(fields[0::2], fields[1::2]))
            self.block_size = int(granted.get(b"blksize", b"512"))
            self.window = int(granted.get(b"windowsize", b"1"))
            self.client.needed += 1
            self.ack(0, now)
            return
        if opcode != DATA:
            return
        self.client.received += 1
        expected_block = self.next_block & 0xFFFF
        if number == expected_block:
            payload = data[4:]
            if (len(payload) > self.block_size
                    or self.expected[self.offset:self.offset + len(payload)] != payload):
                self.done = "wrong content"
                return
            self.client.needed += 1
            if now - self.last_progress > self.client.longest_stall:
                self.client.longest_stall = now - self.last_progress
            self.last_progress = now
            self.offset += len(payload)
            self.next_block += 1
            self.unacked += 1
            self.gap_acked = False
            final = len(payload) < self.block_size
            if final and self.offset != len(self.expected):
                self.done = "wrong length"
                return
            if final or self.unacked >= self.window:
                self.unacked = 0
                self.ack(number, now)
            else:
                self.due = now + self.timers[0]
                self.tries = 0
            if final:
                self.done = "ok"
            return
        # Out of order: a gap in a window, or a block sent again. Lock-step
        # clients acknowledge it again; windowed ones acknowledge the last
        # block in order, once until the next one in order arrives.
        self.client.duplicates += 1
        if self.window == 1 or not self.gap_acked:
            self.gap_acked = self.window > 1
            self.unacked = 0
            self.ack(self.next_block - 1, now)

    def close(self):
        self.sock.close()


class Client:
    def __init__(self, index, kind, address, server, port, images):
        self.index = index
        self.kind = kind
        self.address = address
        self.server = server
        self.port = port
        self.images = list(images)
        self.file = 0
        self.attempt = 0
        self.transfer = None
        self.started = None
        self.finished = None
        self.wake = None  # a retry's pause
        self.failures = []
        self.resends = self.acks = self.received = self.needed = self.duplicates = 0
        self.longest_stall = 0.0
        self.times = []

    def begin(self, now, selector):
        if self.started is None:
            self.started = now
        remote, expected = self.images[self.file]
        self.transfer = Transfer(self, remote, expected, now)
        self.transfer_started = now
        selector.register(self.transfer.sock, selectors.EVENT_READ, self)

    def settle(self, now, selector):
        t = self.transfer
        if t is None or t.done is None:
            return
        selector.unregister(t.sock)
        t.close()
        self.transfer = None
        if t.done == "ok":
            self.times.append(now - self.transfer_started)
            self.file += 1
            self.attempt = 0
            if self.file == len(self.images):
                self.finished = now
            else:
                self.begin(now, selector)
            return
        self.failures.append("%s: %s" % (t.remote, t.done))
        self.attempt += 1
        if self.attempt < ATTEMPTS:
            self.wake = now + RETRY_PAUSE
        else:
            self.finished = False

    def due(self):
        if self.transfer is not None:
            return self.transfer.due
        return self.wake

    def result(self):
        ok = self.finished not in (None, False)
        return {"index": self.index, "kind": self.kind, "address": self.address,
                "ok": ok, "seconds": (self.finished - self.started) if ok else None,
                "file_seconds": self.times, "failures": self.failures,
                "resends": self.resends, "acks": self.acks, "received": self.received,
                "needed": self.needed, "duplicates": self.duplicates,
                "longest_stall": self.longest_stall}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--clients", required=True,
                        help="comma-separated index:kind:address of this process's clients")
    parser.add_argument("--image", action="append", required=True, metavar="REMOTE=LOCAL",
                        help="an image to fetch, its name on the server and its content here")
    parser.add_argument("--start-at", type=float, default=0,
                        help="CLOCK_MONOTONIC second at which all begin (a shared start)")
    parser.add_argument("--time-limit", type=float, default=600)
    options = parser.parse_args()
    images = []
    for image in options.image:
        remote, _, local = image.partition("=")
        with open(local, "rb") as f:
            images.append((remote, f.read()))
    clients = []
    for role in options.clients.split(","):
        index, kind, address = role.split(":")
        clients.append(Client(int(index), kind, address, options.server, options.port, images))
    while time.monotonic() < options.start_at:
        time.sleep(min(0.01, max(0, options.start_at - time.monotonic())))
    selector = selectors.DefaultSelector()
    start = time.monotonic()
    for c in clients:
        c.begin(start, selector)
    limit = start + options.time_limit
    while True:
        now = time.monotonic()
        running = [c for c in clients if c.finished is None]
        if not running or now >= limit:
            break
        nearest = min((c.due() for c in running if c.due() is not None), default=now + 1)
        timeout = max(0, min(nearest, limit) - now)
        for key, _ in selector.select(timeout):
            c = key.data
            t = c.transfer
            while t is not None and t.done is None:
                try:
                    data, source = t.sock.recvfrom(70000)
                except BlockingIOError:
                    break
                except OSError:
                    t.done = "socket error"
                    break
                t.on_datagram(data, source, time.monotonic())
            c.settle(time.monotonic(), selector)
        now = time.monotonic()
        for c in running:
            d = c.due()
            if d is None or d > now:
                continue
            if c.transfer is not None:
                c.transfer.on_timer(now)
                c.settle(now, selector)
            elif c.finished is None:
                c.wake = None
                c.begin(now, selector)
    json.dump({"start": start, "clients": [c.result() for c in clients]}, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
