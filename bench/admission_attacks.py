#!/usr/bin/env python3
"""Strangers (no device token) that try to hold a server's room, from 16 loopback
addresses (127.0.0.101 to 127.0.0.116), for bench/server.sh:

  silent-h2    per address 2 HTTP/2 connections with 3 PUT streams each that announce a
               4 MiB chunk and never send a byte; a PING every 5 s keeps them alive
  trickle-h1   per address 3 HTTP/1.1 PUTs of a 4 MiB chunk fed one byte every 5 s
  busy-h2      per address 64 HTTP/2 connections (1,024 in all) with one upload stream
               each that never ends: as many as the server admits

Whatever the server closes is opened again at once, until SECONDS have passed or SIGTERM
comes; then it prints what it opened and what the server closed.
Usage: admission_attacks.py MODE PORT SECONDS
"""
import resource
import signal
import socket
import ssl
import sys
import time

mode, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
addresses = [f"127.0.0.{101 + i}" for i in range(16)]
per_address = {"silent-h2": 2, "trickle-h1": 3, "busy-h2": 64}[mode]
streams = 3 if mode == "silent-h2" else 1
beat = 5.0

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def frame(kind, flags, stream, payload=b""):
    return len(payload).to_bytes(3, "big") + bytes([kind, flags]) + stream.to_bytes(4, "big") + payload


def literal(name, value):
    # HPACK literal without indexing, new name.
    return b"\x00" + bytes([len(name)]) + name + bytes([len(value)]) + value


def h2_opening():
    out = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0)
    for i in range(streams):
        block = (literal(b":method", b"PUT") + literal(b":scheme", b"https") + literal(b":authority", b"127.0.0.1") +
                 literal(b":path", b"/v1/chunks/x") + literal(b"content-length", b"4194304"))
        out += frame(1, 4, 1 + 2 * i, block)  # END_HEADERS, no END_STREAM
    return out


H1_HEAD = b"PUT /v1/chunks/x HTTP/1.1\r\nHost: a\r\nContent-Length: 4194304\r\n\r\n"


def context():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ctx.set_alpn_protocols(["http/1.1"] if mode == "trickle-h1" else ["h2"])
    return ctx


ctx = context()


def open_one(address):
    try:
        raw = socket.socket()
        raw.bind((address, 0))
        raw.settimeout(5)
        raw.connect(("127.0.0.1", port))
        s = ctx.wrap_socket(raw)
        s.sendall(H1_HEAD + b"x" if mode == "trickle-h1" else h2_opening())
        s.setblocking(False)
        return s
    except (OSError, ssl.SSLError):
        return None


def alive(s):
    """Drains what the server sent; False once it has closed the connection."""
    try:
        while True:
            if not s.recv(65536):
                return False
    except (ssl.SSLWantReadError, BlockingIOError):
        return True
    except (OSError, ssl.SSLError):
        return False


def feed(s):
    try:
        s.sendall(b"x" if mode == "trickle-h1" else frame(6, 0, 0, b"\0" * 8))
        return True
    except (ssl.SSLWantWriteError, BlockingIOError):
        return True
    except (OSError, ssl.SSLError):
        return False


end = time.time() + seconds
signal.signal(signal.SIGTERM, lambda *_: globals().update(end=0))
held = [(address, None) for address in addresses for _ in range(per_address)]
opened = closed = 0
next_beat = 0.0
while time.time() < end:
    feeding = time.time() >= next_beat
    if feeding:
        next_beat = time.time() + beat
    for i, (address, s) in enumerate(held):
        if s is not None and alive(s) and (not feeding or feed(s)):
            continue
        if s is not None:
            closed += 1
            s.close()
        s = open_one(address)
        opened += s is not None
        held[i] = (address, s)
    time.sleep(0.2)
for _, s in held:
    if s is not None:
        s.close()
print(f"   attacker: {opened} connections opened, {closed} closed by the server")
