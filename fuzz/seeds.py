#!/usr/bin/env python3
"""Writes the seed corpus of control_dispatch_fuzz (see ControlDispatchFuzz.cpp for the format)."""
import os
import struct
import sys

STREAM, PASS, SETTINGS = 0, 1, 2
TOKEN, EVENT = 0x40, 0x20


def dwords(*values):
    return b"".join(struct.pack("<i", v) for v in values)


def request(select, body, out_length):
    return bytes([0, select]) + struct.pack("<HH", len(body), out_length) + body


def op(number, argument=0):
    return bytes([number, argument])


def stream(command, length=16, flags=TOKEN, extra=b"", out_length=None):
    body = dwords(command, 0) + extra
    return request(STREAM | flags, body + bytes(max(0, length - len(body))), out_length or length)


def settings_set(sub, value=0, second=0):
    return request(SETTINGS, dwords(23, sub, value, second) + bytes(112), 128)


def settings_get(sub):
    return request(SETTINGS, dwords(24, sub) + bytes(120), 128)


seeds = {
    "stream_session": stream(1, 256, EVENT, dwords(7, 0)) + stream(6) + op(8, 30) + stream(3, 16, TOKEN, b"", 46080)
    + stream(4, 12 + 120, TOKEN, dwords(120) + bytes(120)) + stream(5, 512) + op(9) + stream(2),
    "settings": settings_set(ord("0"), 44100) + settings_set(ord("1"), 256) + settings_set(ord("2"), 3)
    + settings_set(ord("9"), 3, 150) + settings_set(ord("7"), 2) + settings_get(ord("3")) + settings_get(ord(":"))
    + settings_get(ord("B")) + request(SETTINGS, dwords(23, ord("C"), 0x17, 0x42, 0, 0) + bytes(104), 128),
    "passthrough": request(PASS, dwords(28) + dwords(*([1] * 324)), 16) + request(PASS, dwords(27), 1296)
    + request(PASS, dwords(26, 0x17, 0x41, 1, 0, 0, 0, 0) + bytes(64), 256) + request(PASS, dwords(25), 4),
    "removal_with_hold": stream(1, 256, EVENT, dwords(7, 0)) + stream(5, 512) + op(10) + op(10) + stream(1, 256),
    "hold_of_a_reopened_token": stream(1, 256, EVENT, dwords(7, 0)) + stream(5, 512) + stream(2) + stream(1, 256)
    + stream(2) + stream(1, 256) + op(9) + stream(6) + request(SETTINGS, dwords(24, ord("3")) + bytes(120), 128),
    "powered_down_rate": op(11, 0) + settings_set(ord("0"), 44100) + op(11, 1) + op(8, 20) + settings_get(ord("3")),
    "refused_rate": op(14, 1) + settings_set(ord("0"), 96000) + op(14, 0) + op(11, 0) + op(11, 1) + op(12, 1)
    + op(12, 0) + op(13),
}

here = os.path.dirname(os.path.abspath(__file__))
folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "seeds", "control_dispatch")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
