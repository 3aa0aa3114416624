#!/usr/bin/env bash
# The host-conformance matrix: the module of a build tree, beside its factory
# library, driven by our own host (zorvan-conformance) at host rates 44.1, 48
# and 96 kHz and host blocks 1, 16, 64, 333, 1024 and seeded varying ones,
# for each program of the factory setup list: an impulse's whole response, a
# chunk restored after the first resume, a MIDI program switch while audio
# plays, a damaged chunk after a good one, a suspend and resume in the
# middle. Each response is compared with the impulse response the program
# plays at rest as sox converts it to the host rate (the driver times and
# aligns it as the program does). One line per case; fails when a case fails
# that is not listed in PENDING.
# Usage: tools/conformance-matrix.sh [build-folder]   (default build/release)
# CONFORMANCE_ONLY=<glob> runs only the matching cases (for example
# 'switch@44100/*'); CONFORMANCE_DUMP=<folder> receives the response and
# the reference of each failing case.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
module="$build/plugin/zorvan.so"
driver="$build/tools/host/zorvan-conformance"
rates=(44100 48000 96000)

# Cases that fail today through a fault being mended elsewhere: they run
# and are reported, but do not fail the matrix. Each entry is a glob over
# case names (<kind>@<rate>/b<blocks>/p<location>) and the fault; the entry
# goes once its fault is mended (the matrix then prints "(passes now)").
moving_kernel='a program whose LFO moves its kernel: after a change or a suspend the impulse meets a kernel in motion, its head crossfading on each tick while the later partitions still play an older mix (an impulse 0.5 s after the load hears a 48/52 mix in its first 4000 frames and the mix of 0.16 s after 10000), so no one mix is the reference; the matrix needs the mix of each partition at the impulse'
PENDING=(
  "chunk@*/p2=$moving_kernel"
  "switch@*/p2=$moving_kernel"
  "badchunk@*/p2=$moving_kernel"
  "suspend@*/p2=$moving_kernel"
)

for tool in "$driver" "$module"; do
  [ -e "$tool" ] || { echo "conformance matrix: $tool is missing (build the release preset first)" >&2; exit 2; }
done
command -v sox >/dev/null || { echo "conformance matrix: sox is missing" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each program of the module's setup list with the impulse response it plays
# at rest and the level of its first-peak alignment ("location file dB", "-"
# for a file that cannot be told and for no first-peak alignment):
# the one file it names, or for a vector of several files the file at the
# vector's position before any input, from the program's values (a source's
# value -1..1 spans the vector's MINVALUE..MAXVALUE): a MIX control gives
# its value; an LFO, its shape at its phase offset (where it starts when
# the program loads, moving or not); an envelope follower, its lowest level
# over silence.
python3 - "$(dirname "$module")" > "$work/programs" <<'PY'
import math, os, re, sys
folder = sys.argv[1]
def text(path):
    with open(path, encoding="latin-1") as f:
        return f.read()
def values(xml, tag):
    return [v.strip() for v in re.findall(r"<%s>(.*?)</%s>" % (tag, tag), xml, re.S)]
def number(xml, tag, default=0.0):
    found = values(xml, tag)
    return float(found[0]) if found else default
def source_at_rest(program, source):
    """The value of a modulation source before any input, -1..1, or None."""
    if re.fullmatch(r"MIX\d", source):
        return number(program, source)
    if re.fullmatch(r"LFO\d", source):
        lfo = values(program, source)[0]
        if values(lfo, "SHAPE") != ["Sine"]:
            return None
        return math.sin(math.pi * number(lfo, "PHASEFACTOR") / 180.0)
    if re.fullmatch(r"EVF\d", source):
        return -1.0
    return None
def rest_vector(program):
    files = values(program, "FILENAME")
    if len(set(files)) == 1:
        return files[0]
    vectors = values(program, "VECTOR")
    controls = values(program, "CONTROL")
    if len(vectors) != 1 or len(controls) != 1 or not values(controls[0], "SOURCE"):
        return None
    common = values(vectors[0], "COMMON")[0]
    low, high = number(common, "MINVALUE"), number(common, "MAXVALUE")
    value = source_at_rest(program, values(controls[0], "SOURCE")[0])
    if value is None:
        return None
    position = low + (high - low) * (value + 1.0) / 2.0
    for element in re.findall(r"<ELEMENT>\s*<FILENAME>(.*?)</ELEMENT>", vectors[0], re.S):
        name = element.split("<")[0].strip()
        if abs(number(element, "WEIGHT") - position) < 1e-9:
            return name
    return None
master = text(os.path.join(folder, "ZORVAN2.XML"))
key = lambda name: values(master, name)[0]
setup_list = text(os.path.join(folder, key("SETUPSUBPATH"), key("SETUPROMNAME")))
for entry in re.findall(r"<PROGRAM>(.*?)</PROGRAM>", setup_list, re.S):
    location, name = values(entry, "SEQUENCE")[0], values(entry, "FILENAME")[0]
    program = text(os.path.join(folder, key("PROGRAMSUBPATH"), name))
    vector = rest_vector(program)
    first_peak = ""
    if number(program, "FIRSTPEAKMODE") != 0:
        first_peak = "%d" % round(number(program, "FIRSTPEAKTHRESHOLD"))
    print(location, os.path.join(folder, key("VECTORSUBPATH"), vector) if vector else "-", first_peak or "-")
PY

# The references: each impulse response as given, and converted by sox
# (linear phase) to every host rate (at its own rate, the file's samples),
# each after 10 ms of silence, so that the conversion keeps what the
# response's first samples ring before them (the driver drops the lead).
lead_ms=10
program_args=(--lead "$lead_ms")
mkdir -p "$work/source"
for rate in "${rates[@]}"; do mkdir -p "$work/$rate"; done
while read -r location vector first_peak; do
  [ "$first_peak" = - ] && first_peak=
  if [ "$vector" = - ]; then
    program_args+=(--program "$location")
    continue
  fi
  name=$(basename "$vector")
  cp "$vector" "$work/source/$name"
  own_rate=$(soxi -r "$vector")
  for rate in "${rates[@]}"; do
    if [ "$rate" = "$own_rate" ]; then
      sox -q "$vector" -b 64 -e floating-point "$work/$rate/$name" pad "$(printf '0.%03d' "$lead_ms")"
    else
      sox -q "$vector" -b 64 -e floating-point "$work/$rate/$name" pad "$(printf '0.%03d' "$lead_ms")" rate -v -L "$rate"
    fi
  done
  program_args+=(--program "$location=$name${first_peak:+@$first_peak}")
done < "$work/programs"

pending_args=()
for entry in "${PENDING[@]}"; do pending_args+=(--pending "$entry"); done
only_args=()
[ -n "${CONFORMANCE_ONLY:-}" ] && only_args=(--only "$CONFORMANCE_ONLY")
[ -n "${CONFORMANCE_DUMP:-}" ] && only_args+=(--dump "$CONFORMANCE_DUMP")

# One driver per rate, side by side; their lines in rate order, then the
# counts of all.
pids=()
for rate in "${rates[@]}"; do
  ZORVAN_FFT_WISDOM=0 "$driver" --plugin "$module" --references "$work" --rates "$rate" \
    "${program_args[@]}" "${pending_args[@]}" "${only_args[@]}" > "$work/cases.$rate" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!rates[@]}"; do
  wait "${pids[$i]}" || status=$?
  grep -v '^conformance:' "$work/cases.${rates[$i]}" || true
done
count() { cat "$work"/cases.* | grep -c "result=$1" || true; }
echo "conformance matrix: $(count pass) passed, $(count FAIL) failed, $(count pending) pending" \
     "($(cat "$work"/cases.* | grep -c 'passes now' || true) of them pass now)"
exit "$status"
