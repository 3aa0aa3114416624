# Sourced by the editor acceptance scripts: the host window's pixels and the
# LCD read out of them. They use the caller's $host_window, $work (a scratch
# folder), $results and $lcd_decode.

# The host window's pixels as a PNG file.
screenshot() {
  xwd -silent -id "$host_window" -out "$work/shot.xwd"
  convert "$work/shot.xwd" -alpha off "$1"
}

# Waits until the LCD read from a fresh screenshot has a line matching $1
# (extended regex); a hang, not a speed, after 20 s. The last reading stays
# in $work/lcd.txt (and in $results/lcd.txt when it never matched).
lcd_shows() {
  for _ in $(seq 40); do
    screenshot "$work/lcd.png"
    "$lcd_decode" "$work/lcd.png" > "$work/lcd.txt"
    grep -Eq -- "$1" "$work/lcd.txt" && return 0
    sleep 0.5
  done
  cp "$work/lcd.txt" "$results/lcd.txt"
  return 1
}

# Waits until cells $2 to $3 of LCD row $1 are all drawn inverse (a
# selected row or field); a hang, not a speed, after 20 s. The last reading
# stays in $work/inverse.txt (and in $results/inverse.txt when it never
# matched).
lcd_inverse() {
  local want
  want=$(printf '#%.0s' $(seq "$2" "$3"))
  for _ in $(seq 40); do
    screenshot "$work/lcd.png"
    "$lcd_decode" "$work/lcd.png" inverse > "$work/inverse.txt"
    [ "$(sed -n "$(($1 + 1))p" "$work/inverse.txt" | cut -c "$(($2 + 1))-$(($3 + 1))")" = "$want" ] && return 0
    sleep 0.5
  done
  cp "$work/inverse.txt" "$results/inverse.txt"
  return 1
}
