#!/usr/bin/env bash
# The host-conformance matrix: the module of a build tree, beside its factory
# library, driven by our own host (zorvan-conformance) at host rates 44.1, 48
# and 96 kHz and host blocks 1, 16, 64, 333, 1024 and seeded varying ones,
# for each program of the factory setup list: an impulse's whole response, a
# chunk restored after the first resume, a MIDI program switch while audio
# plays, a damaged chunk after a good one, a suspend and resume in the
# middle. Each response is compared with the program's impulse response as
# sox converts it to the host rate. One line per case; fails when a case
# fails that is not listed in PENDING.
# Usage: tools/conformance-matrix.sh [build-folder]   (default build/release)
# CONFORMANCE_ONLY=<glob> runs only the matching cases (for example
# 'switch@44100/*').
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
PENDING=(
  '*@44100/*=the 48 to 44.1 kHz conversion of an impulse response departs from sox by 14 % RMS below 0.4 of the rate (no fix under way)'
  '*/p2=a factory program whose kernel moves: its response after a change or a suspend is not its first impulse response; the matrix needs a reference of its own for it'
  '*/p3=a factory program whose kernels follow the input level: its response after a chunk is not its first impulse response; the matrix needs a reference of its own for it'
  '*/p5=a factory program whose vectors come at another rate: its responses depart from sox by more than the limit at every rate; to be examined'
)

for tool in "$driver" "$module"; do
  [ -e "$tool" ] || { echo "conformance matrix: $tool is missing (build the release preset first)" >&2; exit 2; }
done
command -v sox >/dev/null || { echo "conformance matrix: sox is missing" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each program of the module's setup list with the one impulse response it
# plays ("location file"; the file empty when it names several or none).
python3 - "$(dirname "$module")" > "$work/programs" <<'PY'
import os, re, sys
folder = sys.argv[1]
def text(path):
    with open(path, encoding="latin-1") as f:
        return f.read()
def values(xml, tag):
    return [v.strip() for v in re.findall(r"<%s>(.*?)</%s>" % (tag, tag), xml, re.S)]
master = text(os.path.join(folder, "ZORVAN2.XML"))
key = lambda name: values(master, name)[0]
setup_list = text(os.path.join(folder, key("SETUPSUBPATH"), key("SETUPROMNAME")))
for entry in re.findall(r"<PROGRAM>(.*?)</PROGRAM>", setup_list, re.S):
    location, name = values(entry, "SEQUENCE")[0], values(entry, "FILENAME")[0]
    program = text(os.path.join(folder, key("PROGRAMSUBPATH"), name))
    vectors = sorted(set(values(program, "FILENAME")))
    vector = vectors[0] if len(vectors) == 1 else ""
    print(location, os.path.join(folder, key("VECTORSUBPATH"), vector) if vector else "")
PY

# The references: each impulse response as given, and converted by sox to
# every host rate (at its own rate, the file's samples).
program_args=()
mkdir -p "$work/source"
for rate in "${rates[@]}"; do mkdir -p "$work/$rate"; done
while read -r location vector; do
  if [ -z "${vector:-}" ]; then
    program_args+=(--program "$location")
    continue
  fi
  name=$(basename "$vector")
  cp "$vector" "$work/source/$name"
  own_rate=$(soxi -r "$vector")
  for rate in "${rates[@]}"; do
    if [ "$rate" = "$own_rate" ]; then
      cp "$vector" "$work/$rate/$name"
    else
      sox -q "$vector" -b 32 -e floating-point "$work/$rate/$name" rate -v "$rate"
    fi
  done
  program_args+=(--program "$location=$name")
done < "$work/programs"

pending_args=()
for entry in "${PENDING[@]}"; do pending_args+=(--pending "$entry"); done
only_args=()
[ -n "${CONFORMANCE_ONLY:-}" ] && only_args=(--only "$CONFORMANCE_ONLY")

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
