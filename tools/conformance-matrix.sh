#!/usr/bin/env bash
# The host-conformance matrix: the module of a build tree, beside its factory
# library, driven by our own host (zorvan-conformance) at host rates 44.1, 48
# and 96 kHz and host blocks 1, 16, 64, 333, 1024 and seeded varying ones,
# for each program of the factory setup list: an impulse's whole response, a
# chunk restored after the first resume, a MIDI program switch while audio
# plays, a damaged chunk after a good one, a suspend and resume in the
# middle. Each response is compared with the impulse response the program
# plays at rest as sox converts it to the host rate (the driver times and
# aligns it as the program does); after a change, a program whose LFO
# cross-fades two files is compared with the mixes of the two that its LFO
# can give while the impulse is heard. One line per case; fails when a case
# fails that is not listed in PENDING.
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
PENDING=()

for tool in "$driver" "$module"; do
  [ -e "$tool" ] || { echo "conformance matrix: $tool is missing (build the release preset first)" >&2; exit 2; }
done
command -v sox >/dev/null || { echo "conformance matrix: sox is missing" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each program of the module's setup list with the impulse response it plays
# at rest and the level of its first-peak alignment ("program location file
# dB", "-" for a file that cannot be told and for no first-peak alignment):
# the one file it names, or for a vector of several files the file at the
# vector's position before any input, from the program's values (a source's
# value -1..1 spans the vector's MINVALUE..MAXVALUE): a MIX control gives
# its value; an LFO, its shape at its phase offset (where it starts when
# the program loads, moving or not); an envelope follower, its lowest level
# over silence. A program whose sine LFO cross-fades the two files of its
# vector also gives the other file and that file's share over time ("moving
# location file rate-Hz start-phase share-at-sine-minus-1 share-at-sine-1",
# the start phase in half periods), and the setup its DSP buffer and the
# program rate ("setup frames microseconds"), which bound how old a kernel
# an impulse can meet.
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
def moving_vector(program, rest):
    """(other file, rate Hz, start phase, share at -1, share at 1) of a vector
    of two files that a sine LFO of constant rate cross-fades, or None."""
    vectors = values(program, "VECTOR")
    controls = values(program, "CONTROL")
    if len(vectors) != 1 or len(controls) != 1 or not values(controls[0], "SOURCE"):
        return None
    source = values(controls[0], "SOURCE")[0]
    if not re.fullmatch(r"LFO\d", source):
        return None
    lfo = values(program, source)[0]
    rate_source = values(lfo, "SOURCE")
    if values(lfo, "SHAPE") != ["Sine"] or values(lfo, "PHASESOURCE") or not rate_source:
        return None
    rate_value = source_at_rest(program, rate_source[0])
    if rate_value is None:
        return None
    low_rate, high_rate = number(lfo, "MINRATE"), number(lfo, "MAXRATE")
    rate = low_rate + (high_rate - low_rate) * (rate_value + 1.0) / 2.0
    elements = re.findall(r"<ELEMENT>\s*<FILENAME>(.*?)</ELEMENT>", vectors[0], re.S)
    names = [element.split("<")[0].strip() for element in elements]
    weights = [number(element, "WEIGHT") for element in elements]
    if rate <= 0.0 or len(names) != 2 or rest not in names or weights[0] == weights[1]:
        return None
    other = 1 - names.index(rest)
    common = values(vectors[0], "COMMON")[0]
    low, high = number(common, "MINVALUE"), number(common, "MAXVALUE")
    # The other file's share at a position on the vector: linear between the weights.
    share = lambda position: (position - weights[1 - other]) / (weights[other] - weights[1 - other])
    return names[other], rate, number(lfo, "PHASEFACTOR") / 180.0, share(low), share(high)
def setup_value(xml, key, default):
    found = values(xml, key)
    return int(found[0]) if found else default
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
vectors = os.path.join(folder, key("VECTORSUBPATH"))
# The setup's program rate takes the lookahead's value when only that is given.
setup_rate = setup_value(master, "PROGRAMRATE", setup_value(master, "AHEADLENGTH", 3000))
setup_list = text(os.path.join(folder, key("SETUPSUBPATH"), key("SETUPROMNAME")))
for entry in re.findall(r"<PROGRAM>(.*?)</PROGRAM>", setup_list, re.S):
    location, name = values(entry, "SEQUENCE")[0], values(entry, "FILENAME")[0]
    program = text(os.path.join(folder, key("PROGRAMSUBPATH"), name))
    vector = rest_vector(program)
    first_peak = ""
    if number(program, "FIRSTPEAKMODE") != 0:
        first_peak = "%d" % round(number(program, "FIRSTPEAKTHRESHOLD"))
    print("program", location, os.path.join(vectors, vector) if vector else "-", first_peak or "-")
    moving = moving_vector(program, vector) if vector else None
    if moving:
        print("moving", location, os.path.join(vectors, moving[0]), *("%.17g" % v for v in moving[1:]))
        own_rate = setup_value(program, "PROGRAMRATE", -1)
        print("setup", setup_value(master, "DSPBUFFER", 8192), own_rate if own_rate > 0 else setup_rate)
PY

# The references: each impulse response as given, and converted by sox
# (linear phase) to every host rate (at its own rate, the file's samples),
# each after 10 ms of silence, so that the conversion keeps what the
# response's first samples ring before them (the driver drops the lead).
lead_ms=10
program_args=(--lead "$lead_ms")
mkdir -p "$work/source"
for rate in "${rates[@]}"; do mkdir -p "$work/$rate"; done
add_reference() {
  local vector=$1 name own_rate rate
  name=$(basename "$vector")
  [ -e "$work/source/$name" ] && return
  cp "$vector" "$work/source/$name"
  own_rate=$(soxi -r "$vector")
  for rate in "${rates[@]}"; do
    if [ "$rate" = "$own_rate" ]; then
      sox -q "$vector" -b 64 -e floating-point "$work/$rate/$name" pad "$(printf '0.%03d' "$lead_ms")"
    else
      sox -q "$vector" -b 64 -e floating-point "$work/$rate/$name" pad "$(printf '0.%03d' "$lead_ms")" rate -v -L "$rate"
    fi
  done
}
while read -r what location vector rest; do
  case $what in
    program)
      first_peak=$rest
      [ "$first_peak" = - ] && first_peak=
      if [ "$vector" = - ]; then
        program_args+=(--program "$location")
        continue
      fi
      add_reference "$vector"
      program_args+=(--program "$location=$(basename "$vector")${first_peak:+@$first_peak}") ;;
    moving)
      add_reference "$vector"
      program_args+=(--moving "$location=$(basename "$vector"),${rest// /,}") ;;
    setup)
      program_args+=(--dsp-buffer "$location" --program-rate "$vector") ;;
  esac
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
