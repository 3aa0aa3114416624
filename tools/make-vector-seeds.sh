#!/usr/bin/env bash
# Writes the seed corpora of the vector-file fuzz targets: small sound files
# that sox wraps around raw samples made here, and a few text vectors; and
# the response import's seeds: sound files of every family the import reads
# through libsndfile, each after the target's five header bytes (start and
# length of the cut, a name of no bytes).
# Usage: tools/make-vector-seeds.sh   (needs Debian sox)
set -euo pipefail
cd "$(dirname "$0")/.."
waves=fuzz/corpus/fuzz_wave_reader
texts=fuzz/corpus/fuzz_text_vector
responses=fuzz/corpus/fuzz_response_import
mkdir -p "$waves" "$texts" "$responses"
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

# Response files: the cut at 0 for the whole file, no name, then the file.
response() { # <seed name> <input format> [output options]
  local name=$1 format=$2; shift 2
  sox -D -t raw $format "$work/in.raw" "$@" "$work/$name"
  { printf '\000\000\000\000\000'; cat "$work/$name"; } >"$responses/$name"
}
response flac-s16 "-r 44100 -e signed -b 16 -c 2" -t flac
response aiff-s24 "-r 48000 -e signed -b 24 -c 1" -t aiff
response aifc-float "-r 48000 -e signed -b 16 -c 2" -t aifc -e floating-point -b 32
response caf-s16 "-r 96000 -e signed -b 16 -c 2" -t caf
response au-s16 "-r 22050 -e signed -b 16 -c 1" -t au
response ogg-vorbis "-r 44100 -e signed -b 16 -c 1" -t vorbis
response wav-mulaw "-r 8000 -e signed -b 16 -c 1" -t wav -e mu-law
response wav-ima-adpcm "-r 11025 -e signed -b 16 -c 1" -t wav -e ima-adpcm
response wav-s24-quad "-r 48000 -e signed -b 24 -c 4" -t wav
response wav-22050 "-r 22050 -e signed -b 16 -c 2" -t wavpcm
# The same files cut to half their bytes (a download that stopped).
for name in flac-s16 aiff-s24 aifc-float caf-s16 au-s16 ogg-vorbis; do
  bytes=$(stat -c %s "$work/$name")
  { printf '\000\000\000\000\000'; head -c $((bytes / 2)) "$work/$name"; } >"$responses/$name-cut-short"
done
# A WAV written to a pipe: its sizes are the writer's guesses.
sox -D -t raw -r 48000 -e signed -b 16 -c 1 "$work/in.raw" -t wav - 2>/dev/null | cat >"$work/pipe.wav"
{ printf '\000\000\000\000\000'; cat "$work/pipe.wav"; } >"$responses/wav-to-a-pipe"
