#!/usr/bin/env python3
"""Builds the committed seed corpora: small generated files, the bundled
example and their listings, each with the flag byte the harnesses read first.
usage: fuzz/make_seeds.py BUILD_DIR   (needs the built mtxdis)"""
import hashlib
import os
import subprocess
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
mtxdis = os.path.join(sys.argv[1], "mtxdis")


def save(harness, data):
    d = os.path.join(root, "fuzz", "corpus", harness)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
        f.write(data)


files = [open(os.path.join(root, "examples", "song.mid"), "rb").read()]
for seed in range(1, 13):
    for profile in ("canonical", "wild", "reader"):
        out = subprocess.run([sys.executable, os.path.join(root, "tests", "smfgen.py"), profile,
                              str(seed), "/dev/stdout"], capture_output=True, check=True).stdout
        if len(out) <= 4096:
            files.append(out)
for i, smf in enumerate(files):
    for flag_byte in (0x00, 0x0D, 0x1F):
        save("lister_fuzz", bytes([flag_byte]) + smf)
    save("roundtrip_fuzz", bytes([i % 16]) + smf)
    # The flag byte, then the size of the small blocks.
    save("block_fuzz", bytes([i * 37 % 256, 5 + i % 19]) + smf)
    # Damaged: cut in the middle, and with a byte flipped there.
    half = len(smf) // 2
    save("repair_fuzz", bytes([i % 16]) + smf[:half])
    save("repair_fuzz", bytes([i % 16]) + smf[:half] + bytes([smf[half] ^ 0x80]) + smf[half + 1:])
    for flags in ([], ["-n", "-v", "-b", "-f40"]):
        text = subprocess.run([mtxdis, *flags], input=smf, capture_output=True).stdout
        if text:
            save("scanner_fuzz", text)
            save("compiler_fuzz", bytes([i % 2]) + text)

# A status byte where a channel data byte is due (first byte, second byte,
# under running status), strict and with -k, in blocks of 5 and 6 bytes.
for events in ("00903c40 009090ff 00903c00", "00903c40 00803cc0 00903c00", "00903c40 003c40 003dff 003c00"):
    body = bytes.fromhex(events.replace(" ", "")) + b"\xff\x2f\x00"
    smf = b"MThd\0\0\0\6\0\0\0\1\0\x60MTrk" + len(body).to_bytes(4, "big") + body
    for flag_byte, sizes in ((0x00, 3), (0x10, 4)):
        save("block_fuzz", bytes([flag_byte, sizes]) + smf)
