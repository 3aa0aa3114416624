#!/usr/bin/env bash
# The bundle through Debian's LV2 tools: sord_validate with the LV2 schemas
# (lv2_validate) finds no error in its data, lv2info lists the plug-in with
# its ports (named as the panel names them, dB marks where the value maps
# onto dB), its X11 UI and the file property's features, and lv2apply
# renders clicks and a tone through it as
# zorvan-render renders them through the VST module (1e-6), and plays
# another location when its program control selects one.
#   lv2-tools.sh BUNDLE_FOLDER ZORVAN_RENDER COMPARE_WAV
set -uo pipefail
bundle=$(cd "$1" && pwd)
bundles=$(dirname "$bundle")
render=$2
compare=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/lv2-tools.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data LV2_PATH=$bundles
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# Every schema file of lv2-dev, then our two files.
if ! lv2_validate "$bundle/manifest.ttl" "$bundle/zorvan.ttl" >"$work/validate.log" 2>&1; then
  fail "lv2_validate exited with $?"
fi
grep -q '^Found 0 errors' "$work/validate.log" || { fail "sord_validate found errors"; grep -i -A4 'error' "$work/validate.log" | head -40; }
tail -n 1 "$work/validate.log"

lv2info urn:zorvan:convolver >"$work/info.log" 2>&1 || fail "lv2info exited with $?"
for symbol in in_left in_right out_left out_right param_0 param_9 program latency freewheel control notify playing; do
  grep -q "Symbol: *$symbol\$" "$work/info.log" || fail "lv2info lists no port $symbol"
done
grep -q 'Small Room' "$work/info.log" || fail "lv2info lists no program names"
# What a host's generic controls show: the name, the panel's names where one
# fits every program, dB marks where the value maps onto dB.
grep -q '^	Name: *Zorvan$' "$work/info.log" || fail "lv2info lists no plug-in named Zorvan"
for name in Level 'Control 2' 'Control 8' 'Gain in' 'Gain out' Program 'Program playing'; do
  grep -q "^		Name: *$name\$" "$work/info.log" || fail "lv2info lists no control named $name"
done
grep -q 'Mix [0-9]' "$work/info.log" && fail "a control is still named Mix n"
grep -q '0.5 = "0 dB"' "$work/info.log" || fail "the gains have no 0 dB mark at 0.5"
grep -q '1.0 = "0 dB"' "$work/info.log" || fail "the level has no 0 dB mark at 1"
grep -q 'lv2:portProperty lv2:integer , lv2:enumeration' "$bundle/zorvan.ttl" || fail "the program control is no enumeration"
# The file property's needs (lv2info lists no properties: the data holds it,
# jalv-file-property.sh shows it in a host).
grep -q 'worker#schedule' "$work/info.log" || fail "lv2info lists no optional feature worker:schedule"
grep -q 'worker#interface' "$work/info.log" || fail "lv2info lists no extension data worker:interface"
grep -q 'state#mapPath' "$work/info.log" || fail "lv2info lists no optional feature state:mapPath"
grep -A2 'urn:zorvan:convolver#panel' "$work/info.log" | grep -q 'Binary: .*/zorvan.lv2/zorvan-ui.so' \
  || fail "lv2info lists no X11 UI in zorvan-ui.so"
grep -A1 'urn:zorvan:convolver#panel' "$work/info.log" | grep -q 'ui#X11UI' || fail "the UI is not an X11 UI"
echo "lv2info: $(grep -c 'Symbol:' "$work/info.log") ports"

# lv2apply reads a file: clicks and a tone burst, as the demo signal has
# (zorvan-render's render of the same file is the reference).
python3 - "$work/in.wav" <<'PY'
import math, struct, sys
rate, seconds = 48000, 1.5
frames = int(rate * seconds)
samples = []
for i in range(frames):
    t = i / rate
    click = 0.8 if i in (0, rate // 4, rate // 2) else 0.0
    tone = 0.25 * math.sin(2 * math.pi * 440 * t) if 0.75 <= t < 1.0 else 0.0
    samples.append(click + tone)
data = b"".join(struct.pack("<ff", s, s) for s in samples)
header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 3, 2, rate, rate * 8, 8, 32)
open(sys.argv[1], "wb").write(header + b"data" + struct.pack("<I", len(data)) + data)
PY
# lv2apply runs one frame per call and names no block bound, so the shell
# tells the effect its default block (1024): the start program's static
# response is the same whatever the effect was told, while a program whose
# kernel moves with the program rate is compared by our lilv host, which
# names its bound (lv2_tests). Here the program control must select it.
lv2apply -i "$work/in.wav" -o "$work/lv2-start.wav" -c freewheel 1 urn:zorvan:convolver >"$work/apply.log" 2>&1 \
  || { fail "lv2apply exited with $?"; tail -5 "$work/apply.log"; }
"$render" --in "$work/in.wav" --block 1 --tail 0 --quiet "$work/vst-start.wav" >"$work/render.log" 2>&1 \
  || { fail "zorvan-render exited with $?"; tail -5 "$work/render.log"; }
echo "lv2apply against zorvan-render, the start program:"
python3 "$compare" equal "$work/lv2-start.wav" "$work/vst-start.wav" --tolerance 1e-6 || fail "lv2apply's render differs"
python3 "$compare" differs "$work/lv2-start.wav" "$work/in.wav" 0.01 >/dev/null || fail "lv2apply passed the input through"
lv2apply -i "$work/in.wav" -o "$work/lv2-2.wav" -c freewheel 1 -c program 2 urn:zorvan:convolver >"$work/apply.log" 2>&1 \
  || { fail "lv2apply -c program 2 exited with $?"; tail -5 "$work/apply.log"; }
echo "lv2apply -c program 2 against the start program:"
python3 "$compare" differs "$work/lv2-2.wav" "$work/lv2-start.wav" 0.01 || fail "the program control selected nothing"
[ $failed -eq 0 ] && echo "lv2 tools: passed"
exit $failed
