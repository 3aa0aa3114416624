# Sourced by factory-panel-acceptance.sh after its step 5, whose last
# button's list page is on the LCD: the edit pages and the blend strip on
# the installed factory panel. It uses the caller's helpers (click,
# lcd_shows, lcd_inverse, screenshot, drawn_at, value_of, truncated, fail),
# its program rows (button, button_x, button_y, reached) and $work,
# $results, $skin, $editor_window, $lcd_decode.
#   6. a double click on the program page's EDIT opens the memory page and
#      changes nothing: the program page shows the same program at the same
#      location after it, and the list page reads the same before and after
#      (read again after Room Blend's button, whose PRM 2 is BLEND on MIX2,
#      fader 2 and the strip's x, for steps 7 and 8);
#   7. "pct" typed into the empty Unit field of the parameter page (a click
#      on its second cell, as a user may click) shows "pct" there and under
#      fader 2 in the MIX strip;
#   8. the blend strip's handle dragged to three quarters of its travel: the
#      host is told parameter 1 (MIX2, BLEND) took that place, and a second
#      later the handle is still drawn where it was dropped.

# An LCD cell's middle in the editor's window: 6 x 12 cells from (194, 53).
cell_x() { echo $((194 + 6 * $1 + 3)); }
cell_y() { echo $((53 + 12 * $1 + 6)); }

blend_row=$((${reached[4]:-0} - 1))
[ "$blend_row" -ge 0 ] || fail "step 6: no button loads location 4 (Room Blend)"

# ---- Step 6: a double click on EDIT deletes nothing ----
# The library's names on the list page step 5 left (rows 1 to 11).
sed -n 2,12p "$work/lcd.txt" > "$work/names-before.txt"
click "$(cell_x 2)" 215 # PROG
lcd_shows '^  ProgMode' || fail "step 6: the PROG soft key brought no program page"
sed -n 3p "$work/lcd.txt" > "$work/program-before.txt" # the program's name and location
xdotool mousemove --window "$editor_window" "$(cell_x 52)" "$(cell_y 3)" sleep 0.1 click --repeat 2 --delay 120 1
lcd_shows '^  EditMode: Memory' || fail "step 6: the double click on EDIT brought no memory page"
sleep 1 # a job the second click posted would have run by now
click "$(cell_x 52)" "$(cell_y 0)" # EXIT
lcd_shows '^  ProgMode' || fail "step 6: EXIT brought no program page"
sed -n 3p "$work/lcd.txt" | cmp -s - "$work/program-before.txt" \
  || fail "step 6: after the double click the program page shows \"$(sed -n 3p "$work/lcd.txt")\", not \"$(cat "$work/program-before.txt")\""
click 338 215 # MAST, then Room Blend's button
lcd_shows '^  MasterMode' || fail "step 6: the MAST soft key brought no master page"
w=$(identify -format '%w' "$skin/${button[$blend_row]}") h=$(identify -format '%h' "$skin/${button[$blend_row]}")
click $((button_x[blend_row] + w / 2)) $((button_y[blend_row] + h / 4))
lcd_shows '^  ListMode' || fail "step 6: Room Blend's button brought no list page"
sed -n 2,12p "$work/lcd.txt" | cmp -s - "$work/names-before.txt" \
  || { cp "$work/lcd.txt" "$results/lcd.txt"; fail "step 6: the library's list changed after the double click (see $results/lcd.txt)"; }
echo "step 6: ok (the double click on EDIT left the program and the library as they were)"

# ---- Step 7: "pct" typed into the Unit field ----
click "$(cell_x 2)" 215 # PROG
lcd_shows '^  ProgMode' || fail "step 7: no program page"
click "$(cell_x 52)" "$(cell_y 3)" # EDIT
lcd_shows '^  EditMode: Memory' || fail "step 7: EDIT brought no memory page"
click "$(cell_x 12)" 215 # PRMS
lcd_shows '^  EditMode: PRMs' || fail "step 7: the PRMS soft key brought no PRM list"
# The display takes one click an update and drops the others queued with
# it: each click waits for the last one's effect. PRM 2 is selected from
# PRM 1, so that its row turning inverse shows that click was taken.
click "$(cell_x 10)" "$(cell_y 2)" # the first visible PRM's row
lcd_inverse 2 6 10 || fail "step 7: the first visible PRM's row did not show selected (see $results/inverse.txt)"
click "$(cell_x 10)" "$(cell_y 3)" # the second's
lcd_inverse 3 6 10 || fail "step 7: the second visible PRM's row did not show selected (see $results/inverse.txt)"
click "$(cell_x 52)" "$(cell_y 4)" # EDIT
lcd_shows '^  EditMode: PARM 2' || fail "step 7: no parameter page of PRM 2 (see $results/lcd.txt)"
click "$(cell_x 41)" "$(cell_y 2)" # the Unit field's second cell
lcd_shows '^Label: .*Unit: +\.\.\.' || fail "step 7: the Unit field did not start its entry (see $results/lcd.txt)"
xdotool type --window "$editor_window" --delay 80 pct
lcd_shows '^Label: .*Unit: +pct' || fail "step 7: the Unit field does not show pct (see $results/lcd.txt)"
# The PRM list shows the MIX strip (the parameter page's fields hide it).
click "$(cell_x 52)" "$(cell_y 0)" # PRMs
lcd_shows '^  EditMode: PRMs' || fail "step 7: no PRM list after the parameter page"
screenshot "$work/strip.png"
"$lcd_decode" "$work/strip.png" extra > "$work/extra.txt"
# Fader 2's field: cells 7 to 11 of the strip's unit row (its third).
unit=$(sed -n 3p "$work/extra.txt" | cut -c 8-12 | sed 's/^ *//; s/ *$//')
[ "$unit" = pct ] || { cp "$work/extra.txt" "$results/extra.txt"; fail "step 7: the MIX strip shows \"$unit\" under fader 2, not pct"; }
echo "step 7: ok (pct on the parameter page and under fader 2)"

# ---- Step 8: the blend strip dragged ----
# Its handle sits at 336 + int (118 x MIX2) on the line y = 251.
v=$(value_of 1)
from=$(truncated 336 118 "${v:-0}")
xdotool mousemove --window "$editor_window" "$from" 251 sleep 0.1 mousedown 1 sleep 0.1 \
        mousemove --window "$editor_window" 400 251 sleep 0.1 mousemove --window "$editor_window" 424 251 sleep 0.1 mouseup 1
sleep 1.5 # the panel states of several control ticks
v=$(value_of 1)
awk -v v="${v:-x}" 'BEGIN { exit !(v >= 0.735 && v <= 0.755) }' || fail "step 8: the host's last automation of parameter 1 is ${v:-none}, not 88 / 118"
screenshot "$work/handles.png"
# Within a pixel: the place goes through single precision on its way.
x=$(($(truncated 336 118 "$v") - 5))
drawn_at "$skin/padhandle.png" "$x" 246 || drawn_at "$skin/padhandle.png" $((x - 1)) 246 || drawn_at "$skin/padhandle.png" $((x + 1)) 246 \
  || fail "step 8: the strip's handle is not where it was dropped (${v})"
echo "step 8: ok (parameter 1 at $v, the handle where it was dropped)"
