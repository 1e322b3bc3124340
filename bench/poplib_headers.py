#!/usr/bin/env python3
"""Header load with Python's poplib, the exchanges of the POP3 client's header load:
connect, USER/PASS, STAT, then LIST n and TOP n 0 for every message, one at a time, QUIT.

Usage: poplib_headers.py HOST PORT USER PASSWORD [--tls CAFILE] [--rounds N]
Prints the mean microseconds per message over the rounds (after one warm-up round).
"""
import poplib
import ssl
import sys
import time


def load(host, port, user, password, context):
    if context is None:
        box = poplib.POP3(host, port)
    else:
        box = poplib.POP3_SSL(host, port, context=context)
    box.user(user)
    box.pass_(password)
    count, _ = box.stat()
    for n in range(1, count + 1):
        box.list(n)
        box.top(n, 0)
    box.quit()
    return count


def main(argv):
    host, port, user, password = argv[1], int(argv[2]), argv[3], argv[4]
    context = None
    rounds = 3
    rest = argv[5:]
    while rest:
        if rest[0] == "--tls":
            context = ssl.create_default_context(cafile=rest[1])
            rest = rest[2:]
        elif rest[0] == "--rounds":
            rounds = int(rest[1])
            rest = rest[2:]
        else:
            raise SystemExit("unknown argument " + rest[0])
    load(host, port, user, password, context)
    start = time.perf_counter()
    count = 0
    for _ in range(rounds):
        count += load(host, port, user, password, context)
    print(f"{(time.perf_counter() - start) * 1e6 / max(count, 1):.1f}")


if __name__ == "__main__":
    main(sys.argv)
