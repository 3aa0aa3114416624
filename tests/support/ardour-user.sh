# Sourced by the scripts that drive Ardour 7's GUI by hand: a fresh user's
# Ardour told to use JACK, and Ardour's windows found by their names.

# Ardour's configuration folder $1 (…/ardour7) with the first-run wizard
# done and the audio on JACK at 48 kHz in blocks of $2 frames.
ardour_on_jack() {
  mkdir -p "$1"
  touch "$1/.a7"
  cat > "$1/config" <<CONFIG
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config/>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="JACK" driver="" device="" input-device="" output-device="" sample-rate="48000" buffer-size="$2" n-periods="2" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
CONFIG
}

# The first top-level window whose name matches pattern $1 (a sed regex).
window_named() { xwininfo -root -children | sed -n "s/^ *\(0x[0-9a-f]*\) \"$1\".*/\1/p" | head -1; }
