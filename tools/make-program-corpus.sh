#!/usr/bin/env bash
# Writes the vector files of the program corpus (tests/library/programfile/
# corpus/vectors/: short impulse responses made by sox, raw value lists) and
# the seed corpus of fuzz_program_reader from the corpus programs: each seed
# is a program's text, then each element file it names after a line "--",
# with vector names reduced to the fuzzer's V.WAV and R.CSV.
# Usage: tools/make-program-corpus.sh   (needs Debian sox)
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=tests/library/programfile/corpus
vectors=$corpus/vectors
seeds=fuzz/corpus/fuzz_program_reader
mkdir -p "$vectors/hall" "$vectors/room" "$vectors/raw" "$seeds"
work=$(mktemp)
trap 'rm -f "$work"' EXIT

# Decaying tones of a few milliseconds, in the layouts programs meet.
tone() { # <output> <rate> <channels> <bits> <encoding> <frequency> <seconds>
  sox -D -n -r "$2" -c "$3" -b "$4" -e "$5" "$1" synth "$7" sine "$6" fade q 0 "$7" "$7" vol 0.8
}
tone "$vectors/a.wav" 44100 1 16 signed-integer 1000 0.003
tone "$vectors/b.wav" 44100 2 24 signed-integer 700 0.004
tone "$vectors/c.wav" 48000 1 32 floating-point 1500 0.003
tone "$vectors/d.wav" 44100 1 16 signed-integer 300 0.002
tone "$vectors/hall/h1.wav" 44100 2 16 signed-integer 500 0.005
tone "$vectors/hall/h2.wav" 44100 2 16 signed-integer 900 0.005
tone "$vectors/room/r1.wav" 22050 1 16 signed-integer 400 0.004

printf '0.5;0.25;-0.5;1;\r\n' >"$vectors/raw/r1.csv"
printf '0;0.125;0.25;0.375;0.5;\r\n' >"$vectors/raw/r2.csv"
printf '1;\r\n' >"$vectors/raw/r3.csv"
printf -- '-1;-0.5;0;0.5;1;0.5;0;-0.5;\r\n' >"$vectors/raw/r4.csv"

# Fuzz seeds: the fuzzer's store holds V.WAV, R.CSV and E1.XML .. E3.XML.
elementNames() { grep -o 'elements/[A-Za-z0-9_-]*\.xml' "$@" | sed 's/^.*:elements/elements/' || true; }
for program in "$corpus"/programs/*.xml; do
  name=$(basename "$program" .xml)
  # The element files the program names, and those they name in turn.
  mapfile -t elements < <(elementNames "$program" | sort -u)
  for element in "${elements[@]}"; do elementNames "$vectors/$element"; done | sort -u >"$work"
  mapfile -t elements < <(cat <(elementNames "$program") "$work" | awk '!seen[$0]++')
  renames=""
  for i in "${!elements[@]}"; do renames+="s#${elements[$i]}#E$((i + 1)).XML#g;"; done
  shorten() { # program or element file text with the fuzzer's names
    sed -E -e 's#<FILEPATH>[^<]*</FILEPATH>##g' -e 's#[A-Za-z0-9_/-]*\.wav#V.WAV#g' -e 's#[A-Za-z0-9_/-]*\.csv#R.CSV#g' \
      -e "${renames:-s#^##}" "$1"
  }
  {
    shorten "$program"
    for element in "${elements[@]:0:3}"; do
      printf '\n--\n'
      shorten "$vectors/$element"
    done
  } >"$seeds/$name"
done
