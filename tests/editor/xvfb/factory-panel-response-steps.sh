# Sourced by factory-panel-acceptance.sh after its step 13: a user's own
# responses loaded from the installed factory panel, in a new host with a
# strip of its own that takes dropped files (--drop-area) and noise in whose
# level swells and falls every 2 s (--swell: meters that are redrawn move
# between any two screenshots). The user's home, configuration folder (recent files) and
# responses are the test's own; there is no session bus, so the load key's
# dialog is zenity's. It uses the caller's helpers (start_host, end_host,
# wait_for, click, lcd_shows, screenshot, fail) and $work, $results,
# $plugin_dir, $cmake, $build, $render, $lcd_decode.
#  14. the panel's own browser (a shift-click on LOAD): its home folder, a
#      folder chosen, a 10 s stereo response chosen; it plays as tried (the
#      library's list as it was), the LCD says how and its MIX strip shows
#      LEVEL and DRY; KEEP lists it once and the LCD says where; the
#      response that plays (rendered by zorvan-render at that location) is
#      the file as sox converts it to 48 kHz, correlation at least 0.99; while it imported
#      and loaded the window thread kept idling (the host's idle calls), the
#      meters were redrawn (screenshots), and the host's figures of the
#      audio thread over that time are printed (mark lines);
#  15. zenity (a plain click on LOAD): its dialog opens, a path is typed into
#      its location field, and that file plays; then Long.wav again, and
#      next, next (wrapping round) and previous go through its folder
#      ("2/2 Zed.wav"), the library's list as it was;
#  16. a file dragged from pcmanfm (its row dragged with the pointer onto
#      the panel): the panel shows it takes it (its frame and the LCD's
#      "DROP TO LOAD"), and dropped, the file plays;
#  17. a text file dragged the same way is refused with words ("CANNOT LOAD"
#      and why, a frame of the refusing colour), and what plays is the same;
#  18. a file dropped on the host's own strip reaches the host ("host drop:"
#      in its log), and the panel loads nothing;
#  19. the state chunk saved and the host ended cleanly;
#  20. the chunk restored by zorvan-render into a fresh install renders the
#      same as in this one (within 1e-6 of the peak), the file tried there
#      (its copy in the auditions folder, the list as it was); with its file
#      moved away, a new host on another fresh install names the file on
#      the LCD ("MISSING: ...") and saves the same chunk again.
# Screenshots of each step stay in the results folder (response-*.png).

for tool in pcmanfm zenity xclip; do
  command -v "$tool" >/dev/null || fail "missing tool: $tool (tools/run-tests.sh installs it)"
done

user=$work/user
mkdir -p "$user/home/irs/Rooms" "$user/config/pcmanfm/default" "$user/drag"
# Rooms: pink noise decaying over its length, at 44.1 kHz (played converted).
room() { sox -R -n -r 44100 -c 2 -b 24 "$1" synth "$2" pinknoise fade q 0 "$2" "$2" vol 0.5 2>/dev/null || fail "sox could not make $1"; }
room "$user/home/irs/Long.wav" 10
room "$user/home/irs/Rooms/Small.wav" 0.5
room "$user/home/irs/Zed.wav" 0.3 # after Long.wav: previous and next go between them
room "$user/drag/Plate.wav" 0.8
echo "these are notes, not sound" > "$user/drag/notes.txt"
# pcmanfm lists a folder's files in rows, in name order: notes.txt, then Plate.wav.
printf '[ui]\nview_mode=list\n' > "$user/config/pcmanfm/default/pcmanfm.conf"

# The user's environment, before a command (an array, so that a program run
# in the background is the process $! names).
source "$(dirname "${BASH_SOURCE[0]}")/../../support/gtk-dialogs.sh"
zenity_witness "$work/bin" || fail "missing tool: zenity"
as_user=(env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR -u ZORVAN_FILE_CHOOSER HOME="$user/home" XDG_CONFIG_HOME="$user/config" PATH="$work/bin:$PATH")
shot() { cp "$work/lcd.png" "$results/response-$1.png"; }
key_x=568 key_y=31 # the load key's middle
kept_location() { sed -nE "s/^(KEPT|ALREADY) AT ([0-9]+): \"$1\".*/\2/p" "$work/lcd.txt" | head -1; }
keep_key() { cell 32 1; } # KEEP on the program page while a tried response plays
next_key() { click 577 13; }
previous_key() { click 558 13; }

# The host, as the user runs it.
host_options=(--drop-area --swell)
start_host_as_user() {
  rm -f "$work/commands" "$work/host.log"
  mkfifo "$work/commands"
  "${as_user[@]}" "$host" --plugin "$plugin_dir/zorvan.so" --settle 1 "${host_options[@]}" < "$work/commands" > "$work/host.log" 2>&1 &
  host_pid=$!
  exec 3> "$work/commands"
  wait_for '^ready'
  host_window=$(sed -n 's/^host window \(0x[0-9a-f]*\).*/\1/p' "$work/host.log")
  editor_window=$(sed -n 's/^editor window \(0x[0-9a-f]*\)$/\1/p' "$work/host.log" | head -1)
}
start_host_as_user
lcd_shows '^  ProgMode' || fail "step 14: the new host shows no program page"

# ---- Step 14: the panel's own browser, a 10 s response ----
xdotool mousemove --window "$editor_window" "$key_x" "$key_y" keydown shift click 1 keyup shift
entry_y() { echo $((46 + 14 * $1)); } # the browser's entry n under the key
sleep 0.5
screenshot "$results/response-browser-home.png"
click 570 "$(entry_y 2)" # irs/ (after the folder's title and "..")
sleep 0.5
screenshot "$results/response-browser-irs.png"
cp "$list" "$work/list-before"
echo "mark before-import" >&3
marked_at=$(date +%s%N)
click 570 "$(entry_y 3)" # Long.wav (after the title, ".." and Rooms/)
# Screenshots until the program plays: the meters' part of those taken while
# the file is read and its program loads (the old program plays the noise on,
# then the meters fall while no block runs) tells whether the panel was
# redrawn meanwhile.
meter_states=() saw_loading=no first_loading= last_loading=
for _ in $(seq 100); do
  screenshot "$work/lcd.png"
  "$lcd_decode" "$work/lcd.png" > "$work/lcd.txt"
  # While the file is read and its program loads ("LOADING" on the
  # program page, the tried response's notice not yet there).
  if grep -q '^LOADING Long.wav' "$work/lcd.txt" && ! grep -q 'KEEP adds it' "$work/lcd.txt"; then
    saw_loading=yes
    meter_states+=("$(convert "$work/lcd.png" -crop 130x125+40+10 +repage rgb:- | md5sum | cut -c1-8)")
    last_loading=$(date +%s%N)
    first_loading=${first_loading:-$last_loading}
  fi
  if grep -q '^Long.wav' "$work/lcd.txt" && grep -q 'KEEP adds it' "$work/lcd.txt" && grep -q '^  ProgMode' "$work/lcd.txt"; then break; fi
  sleep 0.2
done
echo "mark import" >&3
elapsed_ms=$((($(date +%s%N) - marked_at) / 1000000))
grep -Eq '^stereo, 10.000 s, gain [-+][0-9.]+ dB; KEEP adds it' "$work/lcd.txt" || fail "step 14: Long.wav does not play as tried (see $results/lcd.txt)"
"$lcd_decode" "$work/lcd.png" extra > "$work/strip.txt"
grep -Eq '^LEVEL +DRY ' "$work/strip.txt" || fail "step 14: the MIX strip shows no LEVEL and DRY: $(head -1 "$work/strip.txt")"
shot browser-loaded
# Tried, not kept: the library's list as it was; KEEP lists it.
cmp -s "$list" "$work/list-before" || fail "step 14: trying Long.wav changed the library's list"
keep_key
lcd_shows '^KEPT AT [0-9]+: "Long"' || fail "step 14: KEEP did not list Long.wav (see $results/lcd.txt)"
shot kept
long_at=$(kept_location Long)
cp "$list" "$work/list-after-keep"
[ "$(grep -o 'Long\.xml' "$list" | wc -l)" -eq 1 ] || fail "step 14: the list does not hold Long once"
wait_for '^mark import'
figures=$(grep '^mark import' "$work/host.log")
idle_calls=$(sed -E 's/.* idle_calls=([0-9]+).*/\1/' <<< "$figures")
[ "${idle_calls:-0}" -gt 0 ] || fail "step 14: the window thread did not idle while the response loaded: $figures"
distinct=0
[ "${#meter_states[@]}" -eq 0 ] || distinct=$(printf '%s\n' "${meter_states[@]}" | sort -u | wc -l)
# The swelling noise crosses several segments between two screenshots:
# screenshots that all show the same meters are meters held.
# Judged only where they must have moved: four screenshots or more over a
# second of loading or more, while the host's audio thread kept up (its
# blocks cover 80 % of the time or more): a busy machine that starves the
# host's audio holds the meters whatever the panel does.
loading_ms=0
[ -z "$first_loading" ] || loading_ms=$(((last_loading - first_loading) / 1000000))
process_calls=$(sed -E 's/.* process_calls=([0-9]+).*/\1/' <<< "$figures")
period_ms=$(sed -E 's/.* period_ms=([0-9.]+).*/\1/' <<< "$figures")
audio_share=$(awk -v c="$process_calls" -v p="$period_ms" -v e="$elapsed_ms" 'BEGIN { printf "%d", (e > 0 ? 100 * c * p / e : 0) }')
meters_judged=no
if [ "${#meter_states[@]}" -ge 4 ] && [ "$loading_ms" -ge 1000 ] && [ "$audio_share" -ge 80 ]; then
  meters_judged=yes
  [ "$distinct" -gt 1 ] || fail "step 14: the meters were not redrawn while the response loaded (${#meter_states[@]} screenshots over $loading_ms ms, audio blocks $audio_share % of the time)"
fi
echo "$figures"
grep '^lockwait mark-import' "$work/host.log" || true
# The response that plays: the file as sox converts it, correlated.
correlation() { # render, reference: the best normalised correlation over lags -4 to 4, both channels, their first 2 s
  awk 'FNR == 1 { file++ } /^;/ { next }
       file == 1 { a[na++] = $2; a[na++] = $3 } file == 2 { b[nb++] = $2; b[nb++] = $3 }
       END { n = na < nb ? na : nb; if (n > 192000) n = 192000; best = -1
             for (lag = -8; lag <= 8; lag += 2) { ab = 0; aa = 0; bb = 0
               for (i = 0; i < n; i++) { j = i + lag; if (j < 0 || j >= n) continue; ab += a[i] * b[j]; aa += a[i] * a[i]; bb += b[j] * b[j] }
               c = aa > 0 && bb > 0 ? ab / sqrt (aa * bb) : 0; if (c > best) best = c }
             printf "%.5f\n", best }' <(sox "$1" -t dat -) <(sox "$2" -t dat -)
}
"$render" --plugin "$plugin_dir/zorvan.so" --program "$long_at" --signal impulse --seconds 2 --tail 0 --quiet "$work/long-render.wav" \
  > "$work/render.log" 2>&1 || fail "step 14: zorvan-render of location $long_at failed: $(tail -2 "$work/render.log")"
# The converter keeps its filter's lead-in (16 samples of the lower rate)
# before a converted response: the reference is sox's conversion of the file
# after 17 silent samples, less its first sample, as the plug-in times it.
sox "$user/home/irs/Long.wav" -b 32 -e floating-point "$work/long-reference.wav" pad 17s rate -v -L 48000 trim 1s 2>/dev/null
long_correlation=$(correlation "$work/long-render.wav" "$work/long-reference.wav")
awk -v c="$long_correlation" 'BEGIN { exit !(c >= 0.99) }' || fail "step 14: location $long_at correlates $long_correlation with Long.wav converted"
echo "step 14: ok (the panel's browser; Long.wav at $long_at, correlation $long_correlation; LOADING seen: $saw_loading; meter states: $distinct in ${#meter_states[@]} screenshots over $loading_ms ms, audio blocks $audio_share % of the time, judged: $meters_judged)"

# ---- Step 15: zenity, a path typed ----
choose_in_zenity 360 "$user/home/irs/Rooms/Small.wav" click "$key_x" "$key_y" \
  || fail "step 15: zenity's dialog did not show, or never answered with the typed path"
lcd_shows '^Small.wav' || fail "step 15: the file typed into zenity did not load (see $results/lcd.txt)"
shot zenity-loaded
echo "step 15: ok (zenity; Small.wav tried)"

# ---- Step 15b: previous and next through the folder of Long.wav ----
choose_in_zenity 360 "$user/home/irs/Long.wav" click "$key_x" "$key_y" || fail "step 15b: zenity did not answer with Long.wav"
lcd_shows '^Long.wav' || fail "step 15b: Long.wav did not play (see $results/lcd.txt)"
next_key
lcd_shows '^2/2 Zed.wav' || fail "step 15b: next did not reach Zed.wav (see $results/lcd.txt)"
shot next
next_key
lcd_shows '^1/2 Long.wav' || fail "step 15b: next did not wrap round to Long.wav (see $results/lcd.txt)"
previous_key
lcd_shows '^2/2 Zed.wav' || fail "step 15b: previous did not wrap round to Zed.wav (see $results/lcd.txt)"
cmp -s "$list" "$work/list-after-keep" || fail "step 15b: stepping changed the library's list"
echo "step 15b: ok (next, wrap, previous)"

# ---- Steps 16 to 18: files dragged from pcmanfm ----
# pcmanfm's window below the host's, its folder's files in rows; a file's
# row dragged in steps, as a hand does.
"${as_user[@]}" pcmanfm --no-desktop "$user/drag" > "$work/pcmanfm.log" 2>&1 &
manager_pid=$!
for _ in $(seq 100); do
  manager=$(xdotool search --pid "$manager_pid" --onlyvisible 2>/dev/null | head -1 || true)
  [ -n "$manager" ] && break
  sleep 0.1
done
[ -n "$manager" ] || fail "step 16: pcmanfm showed no window"
sleep 0.5
xdotool windowmove "$manager" 0 400 windowsize "$manager" 500 300
sleep 0.5
notes_row=505 plate_row=533 # the rows' middles on the screen
drag_to() { # the row at y, to x, y on the screen; stops before the release
  xdotool mousemove 215 "$1" sleep 0.3 mousedown 1 sleep 0.2
  for s in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $((215 + s * ($2 - 215) / 10)) $(($1 + s * ($3 - $1) / 10)) sleep 0.08
  done
  sleep 0.5
}
frame_colour() { convert "$1" -crop 1x1+1+100 -depth 8 txt:- | grep -Eo '#[0-9A-F]{6}' | head -1; }

drag_to "$plate_row" 380 150
lcd_shows '^DROP TO LOAD Plate.wav' || fail "step 16: the panel did not show it takes the file (see $results/lcd.txt)"
shot drag-over
[ "$(frame_colour "$work/lcd.png")" = "#FABE28" ] || fail "step 16: no frame of the accepting colour round the panel"
xdotool mouseup 1
lcd_shows '^Plate.wav' || fail "step 16: the dropped file did not load (see $results/lcd.txt)"
shot drag-loaded
echo "step 16: ok (pcmanfm; Plate.wav tried)"

drag_to "$notes_row" 380 150
lcd_shows '^CANNOT LOAD notes.txt' || fail "step 17: the text file was not refused with words (see $results/lcd.txt)"
shot text-over
[ "$(frame_colour "$work/lcd.png")" = "#E63228" ] || fail "step 17: no frame of the refusing colour round the panel"
xdotool mouseup 1
lcd_shows '^not a sound file: WAV, AIFF, FLAC' || fail "step 17: the refusal's words went (see $results/lcd.txt)"
grep -Eq '^Plate' "$work/lcd.txt" || fail "step 17: the program playing changed (see $results/lcd.txt)"
shot text-refused
echo "step 17: ok (notes.txt refused: $(sed -n 8p "$work/lcd.txt" | tr -s ' '))"

drag_to "$plate_row" 400 300 # the host's own strip
xdotool mouseup 1
wait_for '^host drop: file://.*/drag/Plate\.wav'
screenshot "$work/lcd.png"
"$lcd_decode" "$work/lcd.png" > "$work/lcd.txt"
grep -q '^CANNOT LOAD notes.txt' "$work/lcd.txt" || fail "step 18: the panel changed for a drop on the host's strip (see $results/lcd.txt)"
shot host-drop
kill "$manager_pid" 2>/dev/null || true
wait "$manager_pid" 2>/dev/null || true
echo "step 18: ok ($(grep '^host drop:' "$work/host.log" | tail -1 | tr -s ' '))"

# ---- Step 19: the state saved ----
echo "save-chunk $work/session.chunk" >&3
wait_for '^chunk saved'
end_host "step 19"
cp "$work/host.log" "$results/host-responses.log"
grep -q "<FILE> file://$user/drag/Plate.wav </FILE>" "$work/session.chunk" || fail "step 19: the chunk does not name Plate.wav"
echo "step 19: ok"

# ---- Step 20: the session in a fresh library ----
fresh_install() { # folder
  env -u DESTDIR "$cmake" --install "$build" --prefix "$1" > "$work/install-fresh.log" 2>&1 || fail "cmake --install into $1 failed"
}
render_session() { # plug-in folder, out
  "$render" --plugin "$1/zorvan.so" --chunk "$work/session.chunk" --signal impulse --seconds 1 --quiet "$2" > "$work/render.log" 2>&1 \
    || fail "step 20: zorvan-render of the session on $1 failed: $(tail -2 "$work/render.log")"
}
fresh_install "$work/fresh"
render_session "$plugin_dir" "$work/session-here.wav"
render_session "$work/fresh" "$work/session-fresh.wav"
ls "$work/fresh/Zorvan/Vectors/Auditions/"Plate-*.wav > /dev/null 2>&1 || fail "step 20: the fresh library did not try the session's file"
grep -Eiq '>[[:space:]]*Plate\.xml[[:space:]]*<' "$work/fresh/Zorvan/Setups/Factory.xml" && fail "step 20: the session's file entered the fresh library's list"
peak=$(sox "$work/session-here.wav" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')
difference=$(sox -m -v 1 "$work/session-here.wav" -v -1 "$work/session-fresh.wav" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')
awk -v p="$peak" -v d="$difference" 'BEGIN { exit !(p > 0 && d <= 1e-6 * p) }' \
  || fail "step 20: the session renders differently in a fresh library (largest difference $difference, peak $peak)"
mv "$user/drag/Plate.wav" "$user/drag/Plate-moved.wav"
fresh_install "$work/fresh2"
plugin_dir_saved=$plugin_dir plugin_dir=$work/fresh2
start_host_as_user
echo "load-chunk $work/session.chunk" >&3
lcd_shows "^MISSING: $user/drag/Plate.wav" || fail "step 20: the missing file is not named (see $results/lcd.txt)"
shot missing
echo "save-chunk $work/session-again.chunk" >&3
wait_for '^chunk saved'
end_host "step 20"
plugin_dir=$plugin_dir_saved
cmp -s "$work/session.chunk" "$work/session-again.chunk" || fail "step 20: the session saved again differs from the one restored"
mv "$user/drag/Plate-moved.wav" "$user/drag/Plate.wav"
echo "step 20: ok (fresh library: largest difference $difference of peak $peak; moved away: named, the session kept whole)"
