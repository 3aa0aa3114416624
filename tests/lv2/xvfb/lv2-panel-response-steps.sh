# Sourced by lv2-panel-acceptance.sh after its step 8, while jalv.gtk3 shows
# the panel: a user's own responses loaded from the panel in jalv, into the
# LV2 user folder ($work/jalv-data/zorvan). jalv runs with the user's home
# and configuration folder of the test's own ($user) and no session bus, so
# the load key's dialog is zenity's. It uses the caller's helpers (shoot,
# fail, those of panel-desktop.sh) and $widget (the panel's window), $work,
# $results, $vst_module, $editor_host, $lcd_decode, $jalv_pid.
#   9. the panel's own browser (a shift-click on LOAD): a folder, a stereo
#      response chosen; the LCD says where it went; rendered at that location
#      of the user folder's library by zorvan-render, it is the file as sox
#      converts it to 48 kHz (correlation at least 0.99);
#  10. zenity (a plain click on LOAD): a path typed into its dialog plays;
#  11. a file dragged from pcmanfm onto the panel: shown as taken ("DROP TO
#      LOAD"), dropped, it plays (jalv's window takes drops itself: the
#      panel is the proxy of its window and passes the rest on); a text file
#      dragged the same way is refused with words.
# Screenshots of each step stay in the results folder (jalv-response-*.png).

render=$(dirname "$editor_host")/zorvan-render
jalv_lcd_shows() { panel_lcd_shows "$widget" "$1" jalv-lcd; } # pattern
jalv_shot() { cp "$work/jalv-lcd.png" "$results/jalv-response-$1.png"; }
jalv_click() { xdotool mousemove --window "$widget" "$1" "$2" sleep 0.1 click 1; }

# ---- Step 9: the panel's own browser ----
xdotool mousemove --window "$widget" 568 31 keydown shift click 1 keyup shift
sleep 0.5
shoot "$widget" "$results/jalv-response-browser.png"
jalv_click 570 74 # irs/ (after the home's title and "..")
sleep 0.5
jalv_click 570 88 # Hall.wav (after the title, ".." and Rooms/)
jalv_lcd_shows 'KEEP adds it' && grep -q '^Hall.wav' "$work/jalv-lcd.txt" \
  || fail "step 9: the file chosen in the panel's browser did not play in jalv (see $results/jalv-lcd.txt)"
jalv_shot browser-loaded
# Tried, not kept: KEEP (on the LCD, column 30 of row 1) lists it.
jalv_click $((194 + 6 * 32 + 3)) $((53 + 12 * 1 + 6))
jalv_lcd_shows '^KEPT AT [0-9]+: "Hall"' || fail "step 9: KEEP did not list Hall.wav in jalv (see $results/jalv-lcd.txt)"
jalv_shot kept
hall_at=$(sed -nE 's/^KEPT AT ([0-9]+): "Hall".*/\1/p' "$work/jalv-lcd.txt" | head -1)
"$render" --plugin "$vst_module" --data "$work/jalv-data/zorvan" --program "$hall_at" --signal impulse --seconds 1 --tail 0 --quiet \
  "$work/jalv-hall.wav" > "$work/render.log" 2>&1 || fail "step 9: zorvan-render of the user folder's location $hall_at failed"
# The converter keeps its filter's lead-in (16 samples of the lower rate)
# before a converted response: the reference is sox's conversion of the file
# after 17 silent samples, less its first sample, as the plug-in times it.
sox "$user/home/irs/Hall.wav" -b 32 -e floating-point "$work/jalv-hall-reference.wav" pad 17s rate -v -L 48000 trim 1s 2>/dev/null
hall_correlation=$(awk 'FNR == 1 { file++ } /^;/ { next }
       file == 1 { a[na++] = $2; a[na++] = $3 } file == 2 { b[nb++] = $2; b[nb++] = $3 }
       END { n = na < nb ? na : nb; best = -1
             for (lag = -8; lag <= 8; lag += 2) { ab = 0; aa = 0; bb = 0
               for (i = 0; i < n; i++) { j = i + lag; if (j < 0 || j >= n) continue; ab += a[i] * b[j]; aa += a[i] * a[i]; bb += b[j] * b[j] }
               c = aa > 0 && bb > 0 ? ab / sqrt (aa * bb) : 0; if (c > best) best = c }
             printf "%.5f\n", best }' <(sox "$work/jalv-hall.wav" -t dat -) <(sox "$work/jalv-hall-reference.wav" -t dat -))
awk -v c="$hall_correlation" 'BEGIN { exit !(c >= 0.99) }' || fail "step 9: location $hall_at correlates $hall_correlation with Hall.wav converted"
echo "step 9: ok (the panel's browser in jalv; Hall.wav at $hall_at of the user folder, correlation $hall_correlation)"

# ---- Step 10: zenity ----
choose_in_zenity 0 "$user/home/irs/Rooms/Small.wav" jalv_click 568 31 \
  || fail "step 10: zenity's dialog did not show, or never answered with the typed path"
jalv_lcd_shows '^Small.wav' || fail "step 10: the file typed into zenity did not load in jalv (see $results/jalv-lcd.txt)"
jalv_shot zenity-loaded
echo "step 10: ok (zenity in jalv)"

# ---- Step 11: files dragged from pcmanfm ----
# pcmanfm to the right of jalv's panel, its folder's files in rows (name
# order: notes.txt, then Plate.wav); a row dragged onto the panel's LCD.
open_file_manager "$user/drag" 940 400 330 300 || fail "step 11: pcmanfm showed no window"
pids+=("$manager_pid")
jalv_drag() { drag_row_onto_lcd 1155 "$1" "$widget"; } # the row at y, not released
jalv_drag 533 # Plate.wav
jalv_lcd_shows '^DROP TO LOAD Plate.wav' || fail "step 11: the panel in jalv did not show it takes the file (see $results/jalv-lcd.txt)"
jalv_shot drag-over
xdotool mouseup 1
jalv_lcd_shows '^Plate.wav' || fail "step 11: the file dropped on the panel in jalv did not load (see $results/jalv-lcd.txt)"
jalv_shot drag-loaded
jalv_drag 505 # notes.txt
jalv_lcd_shows '^CANNOT LOAD notes.txt' || fail "step 11: the text file was not refused with words in jalv (see $results/jalv-lcd.txt)"
jalv_shot text-over
xdotool mouseup 1
close_file_manager
echo "step 11: ok (pcmanfm's files dropped on the panel in jalv: Plate.wav played, notes.txt refused)"
