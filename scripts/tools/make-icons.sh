#!/usr/bin/env bash
# Draws the application mark (a rounded square with a sound wave) and writes the icon files.
set -euo pipefail
cd "$(dirname "$0")/../.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 256x256 xc:none -fill '#5865F2' -draw 'roundrectangle 8,8 248,248 56,56' \
  -stroke white -strokewidth 18 -fill none \
  -draw 'line 64,112 64,144' -draw 'line 100,84 100,172' -draw 'line 136,56 136,200' \
  -draw "line 172,92 172,164" -draw "line 206,116 206,140" "$tmp/256.png"
cp "$tmp/256.png" "$tmp/src.png"
for s in 16 24 32 48 64 128 256; do convert "$tmp/src.png" -resize ${s}x${s} "PNG32:$tmp/$s.png"; done
convert "$tmp/256.png" "PNG32:icons/icon.png"
for s in 16 24 32 48 64 256; do cp "$tmp/$s.png" "icons/icon-$s.png"; done
# ICO with PNG-compressed images
python3 - "$tmp" <<'PY'
import struct, sys, os
d = sys.argv[1]
sizes = [16, 24, 32, 48, 64, 256]
data = [open(f"{d}/{s}.png", "rb").read() for s in sizes]
out = struct.pack("<HHH", 0, 1, len(sizes))
off = 6 + 16 * len(sizes)
for s, b in zip(sizes, data):
    out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(b), off)
    off += len(b)
open("icons/icon.ico", "wb").write(out + b"".join(data))
# ICNS with PNG entries
entries = {"icp4": 16, "icp5": 32, "icp6": 64, "ic07": 128, "ic08": 256}
body = b""
for tag, s in entries.items():
    b = open(f"{d}/{s}.png", "rb").read()
    body += tag.encode() + struct.pack(">I", len(b) + 8) + b
open("icons/icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
