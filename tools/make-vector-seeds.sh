#!/usr/bin/env bash
# Writes the seed corpora of the vector-file fuzz targets: small sound files
# that sox wraps around raw samples made here, and a few text vectors.
# Usage: tools/make-vector-seeds.sh   (needs Debian sox)
set -euo pipefail
cd "$(dirname "$0")/.."
waves=fuzz/corpus/fuzz_wave_reader
texts=fuzz/corpus/fuzz_text_vector
mkdir -p "$waves" "$texts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 24 bytes of samples: enough for a few frames of every layout below.
printf '\001\000\376\377\377\177\000\200\144\000\234\377\020\047\360\330\000\100\000\300\377\077\001\300' >"$work/in.raw"
wrap() { # <input format> <output file> [output options]
  local format=$1 out=$2; shift 2
  sox -D -t raw $format "$work/in.raw" "$@" "$out"
}
wrap "-r 44100 -e unsigned -b 8 -c 1" "$waves/u8-mono.wav"
wrap "-r 44100 -e signed -b 16 -c 2" "$waves/s16-stereo.wav"
wrap "-r 48000 -e signed -b 24 -c 2" "$waves/s24-extensible.wav"
wrap "-r 96000 -e signed -b 24 -c 2" "$waves/s24-plain.wav" -t wavpcm
wrap "-r 44100 -e signed -b 32 -c 1" "$waves/s32-plain.wav" -t wavpcm
wrap "-r 44100 -e signed -b 16 -c 1" "$waves/f32-fact.wav" -e floating-point -b 32
wrap "-r 22050 -e signed -b 16 -c 1" "$waves/f64.wav" -e floating-point -b 64
wrap "-r 44100 -e signed -b 16 -c 6" "$waves/s16-six.wav"
wrap "-r 44100 -e signed -b 24 -c 2" "$waves/s24-stereo.w64"
wrap "-r 8000 -e signed -b 16 -c 1" "$waves/alaw.wav" -e a-law

printf '0.5;\r\n-0.25;\r\n' >"$texts/crlf"
printf '1;2;3' >"$texts/trailing-piece"
printf ';;1,5;0x10;1e999;-.5e-3;' >"$texts/odd-values"
sox "$waves/f32-fact.wav" "$work/values.dat"
grep -v '^;' "$work/values.dat" | awk '{ printf "%s;\n", $2 }' >"$texts/sox-dat-values"
