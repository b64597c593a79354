#!/usr/bin/env bash
# rctconv_test.sh -- runs the rctconv command line as a publisher would: demo, round trips,
# the committed demo title, and the exit codes and messages of wrong use and bad files.
# Usage: rctconv_test.sh RCTCONV SOURCE_DIR
set -u
rctconv=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

check() { # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what"; fi
}

# Runs rctconv; expects the exit code and, when given, a text on stderr.
expect() { # description, exit code, stderr text ('' for none expected), arguments...
  local what=$1 code=$2 text=$3; shift 3
  "$rctconv" "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" -ne "$code" ]; then
    failed=$((failed + 1)); echo "FAILED: $what: exit $got, expected $code"; cat "$work/err"; return
  fi
  if [ -n "$text" ] && ! grep -qF -- "$text" "$work/err"; then
    failed=$((failed + 1)); echo "FAILED: $what: stderr lacks '$text'"; cat "$work/err"; return
  fi
  passed=$((passed + 1))
}

expect "demo" 0 '' demo "$work/demo.rct"
check "committed demo title is what the generator makes" cmp -s "$work/demo.rct" "$src/demo/package/insttscr.rct"
check "demo is a TC00 image of 256 x 256" \
  test "$(od -An -tx1 -N16 "$work/demo.rct" | tr -d ' \n')" = 985a929a544330300001000000010000
check "demo's data size is the rest of the file" \
  test "$(od -An -tu4 -j16 -N4 "$work/demo.rct" | tr -d ' ')" = $(( $(stat -c %s "$work/demo.rct") - 20 ))

expect "decode" 0 '' decode "$work/demo.rct" "$work/demo.png"
for variant in TC00 TS00 TC01 TS01; do
  expect "encode $variant" 0 '' encode --variant "$variant" --name "title" "$work/demo.png" "$work/$variant.rct"
  expect "decode $variant" 0 '' decode "$work/$variant.rct" "$work/$variant.png"
  check "$variant keeps every pixel" cmp -s "$work/demo.png" "$work/$variant.png"
done
check "the encoder is deterministic" cmp -s "$work/TC00.rct" "$work/demo.rct"

# A 2 x 1 RGBA picture: an opaque pixel stays, a transparent one is laid on black.
python3 - "$work/alpha.png" <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
raw = bytes([0, 10, 20, 30, 255, 200, 100, 50, 0])
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 1, 8, 6, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
open(sys.argv[1], "wb").write(png)
PY
expect "encode RGBA" 0 '' encode "$work/alpha.png" "$work/alpha.rct"
check "RGBA: blue, green, red, then a literal black pixel" \
  test "$(od -An -tx1 -j20 "$work/alpha.rct" | tr -d ' \n')" = 1e140a00000000

expect "--help" 0 '' --help
check "--help prints the usage" grep -q "usage: rctconv encode" "$work/out"
expect "no command" 2 "no command given"
expect "unknown command" 2 "unknown command" convert a b
expect "encode without output" 2 "encode takes" encode "$work/demo.png"
expect "unknown variant" 2 "unknown variant" encode --variant TX00 "$work/demo.png" "$work/x.rct"
expect "unknown option" 2 "unknown option" encode --quality 9 "$work/demo.png" "$work/x.rct"
expect "decode with extra argument" 2 "decode takes" decode a b c
expect "missing PNG" 1 "cannot read" encode "$work/none.png" "$work/x.rct"
expect "missing RCT" 1 "cannot open" decode "$work/none.rct" "$work/x.png"
expect "not a PNG" 1 "cannot read" encode "$work/demo.rct" "$work/x.rct"
expect "not an RCT" 1 "unknown magic" decode "$work/demo.png" "$work/x.png"
head -c 100 "$work/demo.rct" > "$work/cut.rct"
expect "cut RCT" 1 "file ends inside" decode "$work/cut.rct" "$work/x.png"
check "no PNG left behind by a failed decode" test ! -e "$work/x.png"
expect "unwritable output" 1 "cannot create" demo "$work/no/such/folder/x.rct"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
