#!/usr/bin/env bash
# Real-host acceptance: Ardour (Debian's ardour package, headless, Dummy
# backend) scans the release module, loads it into a project, exports audio
# through it and saves and restores its state chunk. The exports are compared
# with zorvan-render and with the test module probe.so, whose output is known
# by formula (a broken Ardour set-up is told apart from a broken plug-in),
# one at 44.1 kHz with the impulse response file of the program it plays, and
# one after a MIDI program change to a response imported by zorvan-import.
# Then the same checks once more for the LV2 bundle (installed in ~/.lv2 of
# the run's home, its data folder under the run's XDG data home), whose
# exports must also equal the VST module's, and a project saved with a
# non-default program control reopens playing that program; one that took an
# impulse-response file (the file property, set by a preset) and plays the
# file's program reopens playing the same, also for another user.
#
#   tools/host-acceptance.sh [BUILD_FOLDER]     (default build/release)
#
# Ends with "host acceptance: N passed, N failed" and fails unless every check
# ran and passed. Needs the release build (Ardour cannot load a sanitizer
# build) and python3; as root it installs the ardour package and libjemalloc2
# when missing. The work folder is removed after a pass and kept after a
# failure.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
files=$root/tools/host-acceptance
build=$(cd "${1:-$root/build/release}" 2>/dev/null && pwd) || { echo "host acceptance: no build folder ${1:-build/release}"; exit 2; }
module_folder=$build/plugin
lv2_bundle=$build/lv2/bundles/zorvan.lv2
lv2_uri=urn:zorvan:convolver
# The LV2 sessions run with every block of memory Ardour takes filled with
# 0xa5 (jemalloc's junk filling): Ardour never writes the unit field of the
# event sequences it hands the plug-in, which its GUI leaves holding
# whatever the memory held; here it holds 0xa5a5a5a5 in every run, so the
# MIDI program changes and the tempo reach the plug-in through such
# sequences.
lv2_junk=MALLOC_CONF=junk:true
probe=$build/tests/tools/host/probe/probe.so
render=$build/tools/host/zorvan-render
import=$build/tools/import/zorvan-import
frames=48000
tolerance=1e-6
export_preset=5a0e7e52-3f0c-4b7c-9d64-8f1e2c7a5001 # tools/host-acceptance/float-wav.preset
zorvan_id=1865429296                               # "o010"
jemalloc=/usr/lib/x86_64-linux-gnu/libjemalloc.so.2 # Debian's libjemalloc2
# Ardour 7.3's AVX-512F mixing of its exports writes past its buffers (see
# session() below): where the processor has it, Ardour runs its AVX routines.
if [ -z "${ARDOUR_FPU_FLAGS:-}" ] && grep -qw avx512f /proc/cpuinfo; then
  export ARDOUR_FPU_FLAGS=95
fi

for needed in "$module_folder/zorvan.so" "$module_folder/ZORVAN2.XML" "$probe" "$render" "$lv2_bundle/zorvan.ttl" "$import"; do
  [ -e "$needed" ] || { echo "host acceptance: $needed is missing (build the release preset first)"; exit 2; }
done
# Ardour and the allocator it runs on here (see session below) are installed
# when missing, as root on Debian.
if ! command -v ardour7-lua >/dev/null || [ ! -e "$jemalloc" ]; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "host acceptance: installing ardour and libjemalloc2"
    source "$root/tools/apt-install.sh"
    apt_install "host acceptance" --no-install-recommends ardour libjemalloc2 >/dev/null || exit 2
  fi
fi
command -v ardour7-lua >/dev/null || { echo "host acceptance: ardour7-lua not found (apt-get install ardour)"; exit 2; }
[ -e "$jemalloc" ] || { echo "host acceptance: $jemalloc not found (apt-get install libjemalloc2)"; exit 2; }
scanner=$(dpkg -L ardour 2>/dev/null | grep '/ardour-vst-scanner$' | head -n 1)
[ -x "$scanner" ] || { echo "host acceptance: ardour-vst-scanner not found in the ardour package"; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/host-acceptance.XXXXXX")
export HOME=$work/home LXVST_PATH=$work/vst XDG_DATA_HOME=$work/data
unset DISPLAY LV2_PATH
config=$HOME/.config/ardour7
mkdir -p "$config/export" "$config/scripts" "$LXVST_PATH" "$work/projects" "$work/logs" "$work/chunks"
cp "$files/float-wav.preset" "$config/export/"
cp "$files/acceptance-signal.lua" "$files/acceptance-program-change.lua" "$config/scripts/"
cp -r "$module_folder/zorvan.so" "$module_folder/ZORVAN2.XML" "$module_folder/Zorvan" "$LXVST_PATH/"
cp "$probe" "$LXVST_PATH/"
# The LV2 bundle as `cmake --install` puts it: Ardour finds it (and the
# presets it saves) in ~/.lv2.
mkdir -p "$HOME/.lv2"
cp -r "$lv2_bundle" "$HOME/.lv2/"
# A musician's own response in the plug-in folder's library, at its own
# level (--no-normalise): seeded pink noise decaying over 0.3 s, stereo at
# 48 kHz, at the first free location (6, after the factory programs).
imported_location=
if sox -R -n -r 48000 -c 2 -b 32 -e floating-point "$work/Imported Hall.wav" synth 0.3 pinknoise fade q 0 0.3 0.3 vol 0.5 \
     2>"$work/logs/imported-sox.log" \
   && "$import" --library "$LXVST_PATH" --no-normalise "$work/Imported Hall.wav" >"$work/logs/import.log" 2>&1; then
  imported_location=$(sed -n 's/^location \([0-9]*\): .*/\1/p' "$work/logs/import.log")
fi
# Ardour uses its cache only when it is strictly newer than the module.
touch -d '-1 minute' "$LXVST_PATH/zorvan.so" "$LXVST_PATH/probe.so"

passed=0
failed=0
compare() { python3 "$files/compare-wav.py" "$@"; }

log_tail() {
  echo "  --- last lines of $1"
  grep -v -i 'mp3' "$1" | tail -n 15 | sed 's/^/  | /'
}

# scan MODULE: writes the module's entry into Ardour's VST cache.
scan() {
  local log=$work/logs/scan-$(basename "$1").log
  if ! LD_LIBRARY_PATH=$(dirname "$scanner") timeout 60 "$scanner" -f "$1" >"$log" 2>&1; then
    echo "  the scan of $1 failed"
    log_tail "$log"
    return 1
  fi
}

# session NAME VAR=VALUE...: one luasession process running session.lua with
# the settings given; a process that dies by a signal or times out runs once
# more. The export, if any, is projects/NAME/NAME.wav.
# Ardour 7.3 corrupts its heap in some processes that export, whatever the
# plug-in does (or with none): on a processor with AVX-512F its routine that
# mixes the export's channels writes four floats past a buffer when handed a
# short stretch at some alignments (mended in Ardour 8.5). On jemalloc, whose
# size classes align those buffers and whose bookkeeping lies apart from the
# blocks, no process died in 108, so luasession runs on it (LD_PRELOAD), and
# on such a processor Ardour is told to use its routines without AVX-512F
# (ARDOUR_FPU_FLAGS, set above); the exports and chunks are still compared
# sample by sample and byte by byte.
session() {
  local name=$1 attempt status log
  shift
  for attempt in 1 2; do
    log=$work/logs/$name-$attempt.log
    rm -rf "$work/projects/$name"
    env "$@" ACCEPT_FOLDER="$work/projects/$name" ACCEPT_NAME="$name" ACCEPT_WAV="$name" \
        ACCEPT_EXPORT="$export_preset" LD_PRELOAD="$jemalloc" timeout 120 ardour7-lua "$files/session.lua" >"$log" 2>&1 </dev/null
    status=$?
    if [ $status -eq 0 ] && grep -q '^accept: done' "$log"; then
      return 0
    fi
    if [ $status -lt 124 ] || [ $attempt -eq 2 ]; then
      echo "  luasession $name failed (exit status $status, attempt $attempt)"
      log_tail "$log"
      return 1
    fi
    echo "  luasession $name died (exit status $status): running it once more"
  done
}

# exported NAME: the export exists with the frames asked for.
exported() {
  compare frames "$work/projects/$1/$1.wav" "$frames" | sed 's/^/  /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || { log_tail "$(ls -t "$work"/logs/"$1"-*.log | head -n 1)"; return 1; }
}

# output_latency NAME: the session's output latency when its export began.
# Ardour places an export by it, and some sessions compute it otherwise than
# the rest (256 samples instead of 272, at random, whatever the plug-ins):
# such an export holds the same samples, that many frames earlier.
output_latency() {
  sed -n 's/^accept: output latency \([0-9-]*\)$/\1/p' "$(ls -t "$work"/logs/"$1"-*.log | head -n 1)" | tail -n 1
}

# place GOT WANT: sets delay to how many frames later export GOT is placed
# than export WANT (0 unless Ardour's output latency differed between them).
place() {
  local got want
  got=$(output_latency "$1")
  want=$(output_latency "$2")
  delay=0
  if [ -z "$got" ] || [ -z "$want" ]; then
    echo "  session $1 or $2 reported no output latency"
    return 1
  fi
  delay=$((got - want))
  [ $delay -eq 0 ] || echo "  Ardour's output latency was $got in session $1 and $want in $2: $1 is compared $delay frames late"
}

# chunk_of_project NAME OUT, chunk_of_preset LABEL OUT: the plug-in's state
# chunk, decoded from base64.
chunk_of_project() {
  sed -n 's/.*<chunk[^>]*>\([^<]*\)<\/chunk>.*/\1/p' "$work/projects/$1/$1.ardour" | head -n 1 | base64 -d >"$2" 2>/dev/null
  [ -s "$2" ]
}
chunk_of_preset() {
  sed -n "s/.*<ChunkPreset [^>]*label=\"$1\"[^>]*>\([^<]*\)<\/ChunkPreset>.*/\1/p" "$config/presets/vst-$zorvan_id" 2>/dev/null \
    | head -n 1 | base64 -d >"$2" 2>/dev/null
  [ -s "$2" ]
}

# heard_instead GOT DELAY WANT: when the impulse export GOT is, from frame
# DELAY, another factory program's response throughout (not WANT's), says
# so: the change never took effect before or during the export, as against
# one heard late or wrong.
heard_instead() {
  local other
  for other in SmallRoom BrightPlate; do
    [[ $3 == */$other ]] && continue
    if compare impulse "$1" "$module_folder/Zorvan/Vectors/$other.wav" --delay "$2" >/dev/null; then
      echo "  the export is $other's response throughout: the change never took effect"
    fi
  done
}

run_check() {
  local title=$1 began
  shift
  echo "check $title"
  began=$(date +%s)
  if "$@"; then
    passed=$((passed + 1))
    echo "  passed ($(( $(date +%s) - began )) s)"
  else
    failed=$((failed + 1))
    echo "  FAILED ($(( $(date +%s) - began )) s)"
  fi
}

check_scan() {
  scan "$LXVST_PATH/zorvan.so" && scan "$LXVST_PATH/probe.so" || return 1
  local cache
  cache=$(grep -l "id=\"$zorvan_id\"" "$HOME"/.cache/ardour7/vst/*.v2i 2>/dev/null | head -n 1)
  [ -n "$cache" ] || { echo "  no cache entry with id $zorvan_id"; log_tail "$work/logs/scan-zorvan.so.log"; return 1; }
  local field ok=0
  for field in 'name="zorvan"' 'category="Effect"' 'n_inputs="2"' 'n_outputs="2"' 'can_process_replace="1"' \
               'has_editor="1"'; do # every instance has its panel
    grep -q "$field" "$cache" || { echo "  the cache lacks $field"; ok=1; }
  done
  grep -h '<VST2Info' "$cache" | sed 's/^ */  /'
  return $ok
}

check_bypassed() {
  session B ACCEPT_MODE=export ACCEPT_PLUGIN=zorvan ACCEPT_BYPASS=1 && exported B
}

check_probe() {
  [ -f "$work/projects/B/B.wav" ] || { echo "  no bypassed signal to compare with"; return 1; }
  session P ACCEPT_MODE=export ACCEPT_PLUGIN=Probe ACCEPT_PARAM0=1.0 && exported P || return 1
  echo "  probe export against twice the signal, 5 samples late:"
  compare equal "$work/projects/P/P.wav" "$work/projects/B/B.wav" --scale 2 --delay 5 --tolerance 0 | sed 's/^/  /'
  return "${PIPESTATUS[0]}"
}

check_export() {
  session A ACCEPT_MODE=export ACCEPT_PLUGIN=zorvan ACCEPT_PARAM0=0.75 ACCEPT_SAVE=acceptance && exported A
}

check_render() {
  [ -f "$work/projects/A/A.wav" ] && [ -f "$work/projects/B/B.wav" ] || { echo "  no export A or B"; return 1; }
  "$render" --in "$work/projects/B/B.wav" --block 1024 --level 0 --tempo 120 --param 0=0.75 --raw --tail 0 --quiet \
      "$work/R.wav" >"$work/logs/render-R.log" 2>&1 || { log_tail "$work/logs/render-R.log"; return 1; }
  place A B || return 1
  echo "  export A against zorvan-render R:"
  compare equal "$work/projects/A/A.wav" "$work/R.wav" --delay "$delay" --tolerance "$tolerance" | sed 's/^/  /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  compare differs "$work/projects/A/A.wav" "$work/projects/B/B.wav" 0.05 | sed 's/^/  /'
  return "${PIPESTATUS[0]}"
}

check_preset_restore() {
  [ -f "$work/projects/A/A.wav" ] || { echo "  no export A"; return 1; }
  session C ACCEPT_MODE=export ACCEPT_PLUGIN=zorvan ACCEPT_LOAD=acceptance && exported C || return 1
  place C A || return 1
  echo "  export C (preset acceptance) against export A:"
  compare equal "$work/projects/C/C.wav" "$work/projects/A/A.wav" --delay "$delay" --tolerance "$tolerance" | sed 's/^/  /'
  return "${PIPESTATUS[0]}"
}

check_reload() {
  [ -f "$work/projects/A/A.ardour" ] || { echo "  no project A"; return 1; }
  # The reload opens A's project where it is (its own name and folder).
  local log status
  for attempt in 1 2; do
    log=$work/logs/D-$attempt.log
    ACCEPT_MODE=reload ACCEPT_FOLDER="$work/projects/A" ACCEPT_NAME=A ACCEPT_SAVE=reloaded LD_PRELOAD="$jemalloc" \
        timeout 120 ardour7-lua "$files/session.lua" >"$log" 2>&1 </dev/null
    status=$?
    if [ $status -eq 0 ] && grep -q '^accept: done' "$log"; then
      grep '^accept: reloaded' "$log" | sed 's/^/  /'
      return 0
    fi
    if [ $status -lt 124 ] || [ $attempt -eq 2 ]; then
      echo "  luasession D failed (exit status $status, attempt $attempt)"
      log_tail "$log"
      return 1
    fi
    echo "  luasession D died (exit status $status): running it once more"
  done
}

check_chunks() {
  local chunks=$work/chunks ok=0 name
  chunk_of_project A "$chunks/project" || { echo "  no chunk in project A"; ok=1; }
  chunk_of_preset acceptance "$chunks/acceptance" || { echo "  no chunk in preset acceptance"; ok=1; }
  chunk_of_preset reloaded "$chunks/reloaded" || { echo "  no chunk in preset reloaded"; ok=1; }
  [ $ok -eq 0 ] || return 1
  for name in project acceptance reloaded; do
    if head -c 7 "$chunks/$name" | grep -q '^NOCHUNK'; then
      echo "  the $name chunk is NOCHUNK"
      ok=1
    fi
  done
  cmp "$chunks/project" "$chunks/acceptance" && cmp "$chunks/project" "$chunks/reloaded" || ok=1
  echo "  chunks: $(stat -c %s "$chunks/project") bytes, project, preset acceptance and preset reloaded"
  [ $ok -eq 0 ] || return 1
  "$render" --in "$work/projects/B/B.wav" --chunk "$chunks/project" --block 1024 --level 0 --raw --tail 0 --quiet \
      "$work/R-chunk.wav" >"$work/logs/render-chunk.log" 2>&1 || { log_tail "$work/logs/render-chunk.log"; return 1; }
  place A B || return 1
  echo "  export A against zorvan-render with the project's chunk:"
  compare equal "$work/projects/A/A.wav" "$work/R-chunk.wav" --delay "$delay" --tolerance "$tolerance" | sed 's/^/  /'
  return "${PIPESTATUS[0]}"
}

# A project at 44.1 kHz with zorvan as it starts (the factory library's
# location 0, whose impulse response file is at 48 kHz): the export's sines
# (375 Hz left at 0.5, 750 Hz right at 0.25) come out at the amplitudes that
# the file's own response gives them, computed at the file's rate, not at
# those of our render (a program played unconverted is pitched 8 % down and
# misses them by several dB).
check_rate() {
  session E ACCEPT_MODE=export ACCEPT_PLUGIN=zorvan ACCEPT_RATE=44100 || return 1
  compare frames "$work/projects/E/E.wav" 44100 | sed 's/^/  /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  echo "  export E against the impulse response of Small Room:"
  compare response "$work/projects/E/E.wav" 44100 "$module_folder/Zorvan/Vectors/SmallRoom.wav" 0.5 0.5 375 0.5 750 0.25 \
    | sed 's/^/  /'
  return "${PIPESTATUS[0]}"
}

# One project at 48 kHz whose signal is a unit impulse, exported once for
# each way a host changes a playing instance, each export compared sample by
# sample with the impulse response file of the program it must play: as the
# instance starts (location 0, Small Room); a chunk of location 1 (Bright
# Plate, saved by zorvan-render) loaded as a preset after the first resume;
# a MIDI program change back to location 0; the chunk of location 1 and then
# a damaged chunk (refused: Bright Plate plays on); a deactivation and
# activation (suspend and resume); a MIDI program change to the response
# imported into the plug-in folder. Ardour's own output latency comes first
# in each export.
check_kinds() {
  local vectors=$module_folder/Zorvan/Vectors chunks=$work/chunks
  "$render" --signal impulse --seconds 0.1 --program 1 --block 1024 --save-chunk "$chunks/location1" --quiet \
      "$work/R-location1.wav" >"$work/logs/render-location1.log" 2>&1 || { log_tail "$work/logs/render-location1.log"; return 1; }
  printf '%s' '<SETUP><SELECTEDPROGRAM>-1</SELECTEDPROGRAM></SETUP>' >"$chunks/damaged"
  python3 - "$config/presets/vst-$zorvan_id" "$zorvan_id" "$chunks/location1" "$chunks/damaged" <<'PY' || return 1
import base64, os, sys
import xml.etree.ElementTree as tree
path, plugin_id, good, damaged = sys.argv[1:]
root = tree.parse(path).getroot() if os.path.exists(path) else tree.Element("VSTPresets")
for label, chunk in (("location1", good), ("damaged", damaged)):
    preset = tree.SubElement(root, "ChunkPreset", uri=f"VST:{plugin_id}:kinds-{label}", label=label)
    with open(chunk, "rb") as f:
        preset.text = base64.b64encode(f.read()).decode()
os.makedirs(os.path.dirname(path), exist_ok=True)
tree.ElementTree(root).write(path, encoding="UTF-8", xml_declaration=True)
PY
  [ -n "$imported_location" ] || { echo "  the import failed:"; log_tail "$work/logs/import.log"; return 1; }
  session K ACCEPT_MODE=kinds ACCEPT_PLUGIN=zorvan ACCEPT_CHUNK=location1 ACCEPT_SWITCH=0 ACCEPT_DAMAGED=damaged \
      ACCEPT_IMPORTED="$imported_location" || return 1
  grep '^accept: preset\|^accept: program changes sent' "$(ls -t "$work"/logs/K-*.log | head -n 1)" | sed 's/^/  /'
  local latency ok=0 kind want
  latency=$(output_latency K)
  for kind in impulse:SmallRoom chunk:BrightPlate switch:SmallRoom badchunk:BrightPlate suspend:BrightPlate \
             "imported:$LXVST_PATH/Zorvan/Vectors/Imported Hall"; do
    want=${kind#*:}
    kind=${kind%%:*}
    [[ $want == /* ]] || want=$vectors/$want
    echo "  $kind: export K-$kind against $(basename "$want").wav from frame ${latency:-?}:"
    if ! compare impulse "$work/projects/K/K-$kind.wav" "$want.wav" --delay "${latency:-0}" | sed 's/^/    /'; then
      echo "  the $kind case FAILED"
      heard_instead "$work/projects/K/K-$kind.wav" "${latency:-0}" "$want"
      ok=1
    fi
  done
  return $ok
}

# ---- The LV2 bundle ----

# lv2_chunk TTL OUT: the effect's chunk in an LV2 state (a project's or a
# preset's Turtle file), as its text.
lv2_chunk() {
  python3 - "$1" "$2" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
match = re.search(r'<urn:zorvan:convolver#chunk>\s+(?:"""(.*?)"""|"((?:[^"\\]|\\.)*)")', text, re.S)
if not match:
    sys.exit(1)
value = match.group(1) if match.group(1) is not None else match.group(2)
value = re.sub(r'\\(.)', lambda m: {"n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)), value)
open(sys.argv[2], "w", encoding="utf-8").write(value)
PY
  [ -s "$2" ]
}

# reload_session NAME PROJECT VAR=VALUE...: reopens project PROJECT (its own
# folder and name) in one luasession process; a process that dies by a
# signal runs once more.
reload_session() {
  local name=$1 project=$2 attempt status log
  shift 2
  for attempt in 1 2; do
    log=$work/logs/$name-$attempt.log
    env "$@" ACCEPT_MODE=reload ACCEPT_FOLDER="$work/projects/$project" ACCEPT_NAME="$project" ACCEPT_EXPORT="$export_preset" \
        LD_PRELOAD="$jemalloc" timeout 120 ardour7-lua "$files/session.lua" >"$log" 2>&1 </dev/null
    status=$?
    if [ $status -eq 0 ] && grep -q '^accept: done' "$log"; then
      grep '^accept: reloaded' "$log" | sed 's/^/  /'
      return 0
    fi
    if [ $status -lt 124 ] || [ $attempt -eq 2 ]; then
      echo "  luasession $name failed (exit status $status, attempt $attempt)"
      log_tail "$log"
      return 1
    fi
    echo "  luasession $name died (exit status $status): running it once more"
  done
}

check_lv2_scan() {
  session LS ACCEPT_MODE=scan ACCEPT_URI="$lv2_uri" || return 1
  local found
  found=$(grep '^accept: found' "$(ls -t "$work"/logs/LS-*.log | head -n 1)")
  echo "$found" | sed 's/^/  /'
  echo "$found" | tr "\t" " " | grep -q "^accept: found Zorvan $lv2_uri" || { echo "  the bundle is not listed as Zorvan"; return 1; }
}

check_lv2_export() {
  session AL ACCEPT_MODE=export ACCEPT_TYPE=LV2 ACCEPT_PLUGIN="$lv2_uri" $lv2_junk ACCEPT_PARAM0=0.75 ACCEPT_SAVE=acceptance-lv2 && exported AL
}

check_lv2_render() {
  [ -f "$work/projects/AL/AL.wav" ] && [ -f "$work/R.wav" ] && [ -f "$work/projects/A/A.wav" ] || { echo "  no export AL, A or render R"; return 1; }
  place AL B || return 1
  echo "  LV2 export AL against zorvan-render R:"
  compare equal "$work/projects/AL/AL.wav" "$work/R.wav" --delay "$delay" --tolerance "$tolerance" | sed 's/^/  /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  place AL A || return 1
  echo "  LV2 export AL against the VST export A:"
  compare equal "$work/projects/AL/AL.wav" "$work/projects/A/A.wav" --delay "$delay" --tolerance "$tolerance" | sed 's/^/  /'
  return "${PIPESTATUS[0]}"
}

check_lv2_preset_restore() {
  [ -f "$work/projects/AL/AL.wav" ] || { echo "  no export AL"; return 1; }
  session CL ACCEPT_MODE=export ACCEPT_TYPE=LV2 ACCEPT_PLUGIN="$lv2_uri" $lv2_junk ACCEPT_LOAD=acceptance-lv2 && exported CL || return 1
  place CL AL || return 1
  echo "  export CL (preset acceptance-lv2) against export AL:"
  compare equal "$work/projects/CL/CL.wav" "$work/projects/AL/AL.wav" --delay "$delay" --tolerance "$tolerance" | sed 's/^/  /'
  return "${PIPESTATUS[0]}"
}

# A project whose program control is 1 (Bright Plate) exports it, and
# reopened it exports the same.
check_lv2_program_reload() {
  [ -f "$work/projects/B/B.wav" ] || { echo "  no signal B"; return 1; }
  session PL ACCEPT_MODE=export ACCEPT_TYPE=LV2 ACCEPT_PLUGIN="$lv2_uri" $lv2_junk ACCEPT_PROGRAM=1 && exported PL || return 1
  "$render" --in "$work/projects/B/B.wav" --program 1 --block 1024 --level 0 --raw --tail 0 --quiet \
      "$work/R-program1.wav" >"$work/logs/render-program1.log" 2>&1 || { log_tail "$work/logs/render-program1.log"; return 1; }
  place PL B || return 1
  echo "  export PL (program control 1) against zorvan-render --program 1:"
  compare equal "$work/projects/PL/PL.wav" "$work/R-program1.wav" --delay "$delay" --tolerance "$tolerance" | sed 's/^/  /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  reload_session PLR PL $lv2_junk ACCEPT_WAV=PL-reloaded ACCEPT_SAVE=reloaded-lv2 || return 1
  compare frames "$work/projects/PL/PL-reloaded.wav" "$frames" | sed 's/^/  /'
  place PLR PL || return 1
  echo "  the reopened project's export against its first:"
  compare equal "$work/projects/PL/PL-reloaded.wav" "$work/projects/PL/PL.wav" --delay "$delay" --tolerance "$tolerance" | sed 's/^/  /'
  return "${PIPESTATUS[0]}"
}

check_lv2_states() {
  local chunks=$work/chunks ok=0 state
  state=$(ls "$work"/projects/AL/plugins/*/state*/state.ttl 2>/dev/null | tail -n 1)
  [ -n "$state" ] && lv2_chunk "$state" "$chunks/lv2-project" || { echo "  no chunk in project AL's state"; ok=1; }
  lv2_chunk "$HOME/.lv2/Zorvan_acceptance-lv2.lv2/acceptance-lv2.ttl" "$chunks/lv2-acceptance" || { echo "  no chunk in preset acceptance-lv2"; ok=1; }
  state=$(ls "$work"/projects/PL/plugins/*/state*/state.ttl 2>/dev/null | tail -n 1)
  [ -n "$state" ] && lv2_chunk "$state" "$chunks/lv2-program1" || { echo "  no chunk in project PL's state"; ok=1; }
  lv2_chunk "$HOME/.lv2/Zorvan_reloaded-lv2.lv2/reloaded-lv2.ttl" "$chunks/lv2-reloaded" || { echo "  no chunk in preset reloaded-lv2"; ok=1; }
  [ $ok -eq 0 ] || return 1
  cmp "$chunks/lv2-project" "$chunks/lv2-acceptance" && cmp "$chunks/lv2-program1" "$chunks/lv2-reloaded" || return 1
  grep -q '<SELECTEDPROGRAM> 1 </SELECTEDPROGRAM>' "$chunks/lv2-program1" || { echo "  project PL's state selects no location 1"; return 1; }
  echo "  chunks: $(stat -c %s "$chunks/lv2-project") bytes (project AL, preset acceptance-lv2), $(stat -c %s "$chunks/lv2-program1") (project PL, reopened)"
  "$render" --in "$work/projects/B/B.wav" --chunk "$chunks/lv2-project" --block 1024 --level 0 --raw --tail 0 --quiet \
      "$work/R-lv2-chunk.wav" >"$work/logs/render-lv2-chunk.log" 2>&1 || { log_tail "$work/logs/render-lv2-chunk.log"; return 1; }
  place AL B || return 1
  echo "  export AL against zorvan-render with the project's LV2 state chunk:"
  compare equal "$work/projects/AL/AL.wav" "$work/R-lv2-chunk.wav" --delay "$delay" --tolerance "$tolerance" | sed 's/^/  /'
  return "${PIPESTATUS[0]}"
}

check_lv2_rate() {
  session EL ACCEPT_MODE=export ACCEPT_TYPE=LV2 ACCEPT_PLUGIN="$lv2_uri" $lv2_junk ACCEPT_RATE=44100 || return 1
  compare frames "$work/projects/EL/EL.wav" 44100 | sed 's/^/  /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  echo "  export EL against the impulse response of Small Room:"
  compare response "$work/projects/EL/EL.wav" 44100 "$module_folder/Zorvan/Vectors/SmallRoom.wav" 0.5 0.5 375 0.5 750 0.25 \
    | sed 's/^/  /'
  return "${PIPESTATUS[0]}"
}

# The kinds of change of check 10 for the bundle: its presets carry the
# chunks of location 1 and the damaged one as LV2 states.
check_lv2_kinds() {
  local vectors=$module_folder/Zorvan/Vectors chunks=$work/chunks
  [ -s "$chunks/location1" ] && [ -s "$chunks/damaged" ] || { echo "  no chunks of check 10"; return 1; }
  python3 - "$HOME/.lv2/zorvan-kinds.lv2" "$lv2_uri" "$chunks/location1" "$chunks/damaged" <<'PY' || return 1
import os, sys
folder, uri, good, damaged = sys.argv[1:]
os.makedirs(folder, exist_ok=True)
def literal(path):
    text = open(path, "rb").read().split(b"\0")[0].decode("latin-1")
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\r", "\\r") + '"'
prefixes = ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
            "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n")
manifest, presets = prefixes, prefixes
for label, path in (("location1", good), ("damaged", damaged)):
    manifest += f"<urn:zorvan-acceptance:{label}> a pset:Preset ;\n  lv2:appliesTo <{uri}> ;\n  rdfs:seeAlso <presets.ttl> .\n\n"
    presets += (f"<urn:zorvan-acceptance:{label}> a pset:Preset ;\n  lv2:appliesTo <{uri}> ;\n  rdfs:label \"{label}\" ;\n"
                f"  state:state [ <urn:zorvan:convolver#chunk> {literal(path)} ] .\n\n")
open(os.path.join(folder, "manifest.ttl"), "w").write(manifest)
open(os.path.join(folder, "presets.ttl"), "w").write(presets)
PY
  session KL ACCEPT_MODE=kinds ACCEPT_TYPE=LV2 ACCEPT_PLUGIN="$lv2_uri" $lv2_junk ACCEPT_CHUNK=location1 ACCEPT_SWITCH=0 ACCEPT_DAMAGED=damaged || return 1
  grep '^accept: preset\|^accept: program changes sent' "$(ls -t "$work"/logs/KL-*.log | head -n 1)" | sed 's/^/  /'
  local latency ok=0 kind want
  latency=$(output_latency KL)
  for kind in impulse:SmallRoom chunk:BrightPlate switch:SmallRoom badchunk:BrightPlate suspend:BrightPlate; do
    want=${kind#*:}
    kind=${kind%%:*}
    echo "  $kind: export KL-$kind against $want.wav from frame ${latency:-?}:"
    if ! compare impulse "$work/projects/KL/KL-$kind.wav" "$vectors/$want.wav" --delay "${latency:-0}" | sed 's/^/    /'; then
      echo "  the $kind case FAILED"
      heard_instead "$work/projects/KL/KL-$kind.wav" "${latency:-0}" "$vectors/$want"
      ok=1
    fi
  done
  return $ok
}

# The file property: Ardour's Lua cannot set a plug-in's patch property
# (its Plugin has no set_property), so a preset hands the plug-in the file,
# as Ardour restores any LV2 state (lilv, state:mapPath): the chunk of a
# program made of the file on another machine (zorvan-render --ir's) and
# the file, a 44.1 kHz stereo response outside the project. This library
# lists no such program, so the file is tried here, as a file chosen in the
# plug-in's panel or a host's file field is: the export equals
# zorvan-render --ir of the file through the VST module, the library's list
# gains nothing, the project's state names the file beside the chunk, and
# the project reopened exports the same, also with another user's data
# folder, which lacks the file's copy until the state brings the file again.
check_lv2_file() {
  local chunks=$work/chunks file=$work/responses/studio-room.wav other=$work/data-other
  [ -f "$work/projects/B/B.wav" ] || { echo "  no signal B"; return 1; }
  mkdir -p "$work/responses"
  sox -R -n -r 44100 -c 2 -b 24 "$file" synth 0.25 pinknoise fade q 0 0.25 0.25 vol 0.5 2>"$work/logs/file-sox.log" \
    || { log_tail "$work/logs/file-sox.log"; return 1; }
  "$render" --signal impulse --seconds 0.1 --block 1024 --ir "$file" --save-chunk "$chunks/file" --quiet "$work/R-start.wav" \
      >"$work/logs/render-start.log" 2>&1 || { log_tail "$work/logs/render-start.log"; return 1; }
  local listed
  listed=$(cat "$XDG_DATA_HOME/zorvan/Zorvan/Setups/Factory.xml" 2>/dev/null)
  python3 - "$HOME/.lv2/zorvan-file.lv2" "$lv2_uri" "$chunks/file" "$file" <<'PY' || return 1
import os, sys, urllib.parse
folder, uri, chunk, response = sys.argv[1:]
os.makedirs(folder, exist_ok=True)
text = open(chunk, "rb").read().split(b"\0")[0].decode("latin-1")
literal = '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\r", "\\r") + '"'
prefixes = ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
            "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n")
preset = "<urn:zorvan-acceptance:file> a pset:Preset ;\n  lv2:appliesTo <" + uri + "> ;\n"
open(os.path.join(folder, "manifest.ttl"), "w").write(prefixes + preset + "  rdfs:seeAlso <presets.ttl> .\n")
open(os.path.join(folder, "presets.ttl"), "w").write(
    prefixes + preset + "  rdfs:label \"file\" ;\n  state:state [\n    <urn:zorvan:convolver#chunk> " + literal + " ;\n"
    "    <urn:zorvan:convolver#impulseResponse> <file://" + urllib.parse.quote(response) + ">\n  ] .\n")
PY
  session IL ACCEPT_MODE=export ACCEPT_TYPE=LV2 ACCEPT_PLUGIN="$lv2_uri" $lv2_junk ACCEPT_LOAD=file && exported IL || return 1
  [ "$(cat "$XDG_DATA_HOME/zorvan/Zorvan/Setups/Factory.xml" 2>/dev/null)" = "$listed" ] \
    || { echo "  the file tried changed the library's list"; return 1; }
  "$render" --in "$work/projects/B/B.wav" --ir "$file" --block 1024 --level 0 --raw --tail 0 --quiet "$work/R-file.wav" \
      >"$work/logs/render-file.log" 2>&1 || { log_tail "$work/logs/render-file.log"; return 1; }
  place IL B || return 1
  echo "  export IL (the file's program) against zorvan-render --ir of the file:"
  compare equal "$work/projects/IL/IL.wav" "$work/R-file.wav" --delay "$delay" --tolerance "$tolerance" | sed 's/^/  /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  compare differs "$work/projects/IL/IL.wav" "$work/projects/B/B.wav" 0.05 | sed 's/^/  /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  local state
  state=$(ls "$work"/projects/IL/plugins/*/state*/state.ttl 2>/dev/null | tail -n 1)
  [ -n "$state" ] && grep -q 'urn:zorvan:convolver#impulseResponse' "$state" || { echo "  project IL's state names no file"; return 1; }
  echo "  project IL's state: $(grep -o '<urn:zorvan:convolver#impulseResponse> <[^>]*>' "$state" | head -n 1)"
  reload_session ILR IL $lv2_junk ACCEPT_WAV=IL-reloaded || return 1
  place ILR IL || return 1
  echo "  the reopened project's export against its first:"
  compare equal "$work/projects/IL/IL-reloaded.wav" "$work/projects/IL/IL.wav" --delay "$delay" --tolerance "$tolerance" | sed 's/^/  /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  mkdir -p "$other"
  reload_session ILO IL $lv2_junk XDG_DATA_HOME="$other" ACCEPT_WAV=IL-other || return 1
  local copy
  copy=$(ls "$other"/zorvan/Zorvan/Vectors/Auditions/studio-room*.wav 2>/dev/null | head -n 1)
  [ -n "$copy" ] && cmp -s "$file" "$copy" || { echo "  the other user's library holds no copy of the file"; return 1; }
  place ILO IL || return 1
  echo "  reopened with another user's data folder, against the first export:"
  compare equal "$work/projects/IL/IL-other.wav" "$work/projects/IL/IL.wav" --delay "$delay" --tolerance "$tolerance" | sed 's/^/  /'
  return "${PIPESTATUS[0]}"
}

started=$(date +%s)
echo "host acceptance: Ardour $(dpkg-query -W -f '${Version}' ardour), work folder $work"
run_check "1: scan" check_scan
run_check "3: zorvan deactivated passes the signal (B)" check_bypassed
run_check "2: probe.so doubles the signal, 5 samples late" check_probe
run_check "4: export through zorvan, parameter 0 = 0.75, preset and project saved (A)" check_export
run_check "5: A equals zorvan-render of B" check_render
run_check "6: preset restored in a new project exports A again (C)" check_preset_restore
run_check "7: the project reloads with zorvan active (D)" check_reload
run_check "8: project and preset chunks equal, the chunk renders A" check_chunks
run_check "9: at 44.1 kHz the start program plays its impulse response at the project's rate (E)" check_rate
run_check "10: an impulse as the instance starts, after a chunk, a MIDI program change, a damaged chunk, a suspend and a change to an imported response (K)" check_kinds
run_check "11: LV2: Ardour finds the bundle (LS)" check_lv2_scan
run_check "12: LV2: export through the bundle, parameter 0 = 0.75, preset and project saved (AL)" check_lv2_export
run_check "13: LV2: AL equals zorvan-render of B and the VST export A" check_lv2_render
run_check "14: LV2: preset restored in a new project exports AL again (CL)" check_lv2_preset_restore
run_check "15: LV2: a project with program control 1 plays Bright Plate and reopens playing it (PL)" check_lv2_program_reload
run_check "16: LV2: project and preset states hold one chunk, the chunk renders AL" check_lv2_states
run_check "17: LV2: at 44.1 kHz the start program plays its impulse response at the project's rate (EL)" check_lv2_rate
run_check "18: LV2: an impulse as the instance starts, after a state, a MIDI program change (in a sequence whose unit field holds junk), a damaged state and a deactivation (KL)" check_lv2_kinds
run_check "19: LV2: a project with a chosen impulse-response file and its program plays the file and reopens playing it, also for another user (IL)" check_lv2_file

echo "host acceptance: $passed passed, $failed failed ($(( $(date +%s) - started )) s)"
if [ $failed -ne 0 ] || [ $passed -ne 19 ]; then
  echo "host acceptance: the work folder $work is kept"
  exit 1
fi
rm -rf "$work"
