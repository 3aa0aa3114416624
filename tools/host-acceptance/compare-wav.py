#!/usr/bin/env python3
"""Compares the WAV files of the host acceptance run (32-bit float or PCM).

  compare-wav.py frames FILE COUNT           FILE has COUNT frames, 2 channels
  compare-wav.py equal GOT WANT [--scale S] [--delay N] [--tolerance T]
      every sample of GOT within T of S * WANT delayed by N frames (the first
      N frames of GOT against silence; a negative N compares GOT with WANT
      -N frames later, the last -N frames of GOT with nothing); prints the
      largest difference and how many samples differ at all
  compare-wav.py differs GOT OTHER MIN       some sample differs by more than MIN
  compare-wav.py impulse GOT IR [--delay N] [--tolerance T]
      GOT is the response to a unit impulse at frame N: from there each
      channel holds the impulse response file IR's (a mono IR on every
      channel; at the same rate), then silence, within T of the IR's peak;
      prints the largest difference over the peak
  compare-wav.py response GOT RATE IR SKIP TOLERANCE_DB F1 A1 F2 A2
      GOT is at RATE Hz and, from SKIP seconds on, channel c holds a sine of
      frequency Fc whose amplitude is Ac times |H(Fc)| of channel c of the
      impulse response file IR, computed at the file's own rate (within
      TOLERANCE_DB); prints both amplitudes and their ratio in dB
Exit status 0 when the check holds, 1 when it fails, 2 on a bad file.
"""
import array
import math
import struct
import sys


class BadFile(Exception):
    pass


def read_wav(path):
    """Returns (channels, rate, interleaved samples as floats)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as error:
        raise BadFile(f"{path}: {error.strerror}")
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise BadFile(f"{path}: not a RIFF WAVE file")
    offset = 12
    fmt = None
    samples = None
    while offset + 8 <= len(data):
        chunk_id = data[offset:offset + 4]
        size = struct.unpack_from("<I", data, offset + 4)[0]
        body = data[offset + 8:offset + 8 + size]
        if chunk_id == b"fmt ":
            if len(body) < 16:
                raise BadFile(f"{path}: short fmt chunk")
            tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", body)
            if tag == 0xFFFE and len(body) >= 26:
                tag = struct.unpack_from("<H", body, 24)[0]
            fmt = (tag, channels, rate, bits)
        elif chunk_id == b"data":
            samples = body
        offset += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise BadFile(f"{path}: no fmt or data chunk")
    tag, channels, rate, bits = fmt
    if tag == 3 and bits == 32:
        values = array.array("f")
        values.frombytes(samples[:len(samples) // 4 * 4])
        if sys.byteorder != "little":
            values.byteswap()
        return channels, rate, list(values)
    if tag == 1 and bits in (16, 24, 32):
        width = bits // 8
        scale = float(1 << (bits - 1))
        count = len(samples) // width
        values = [int.from_bytes(samples[i * width:(i + 1) * width], "little", signed=True) / scale
                  for i in range(count)]
        return channels, rate, values
    raise BadFile(f"{path}: unsupported format {tag}/{bits} bits")


def frames_of(channels, values):
    return len(values) // channels if channels else 0


def check_frames(path, count):
    channels, rate, values = read_wav(path)
    frames = frames_of(channels, values)
    print(f"{path}: {frames} frames, {channels} channels, {rate} Hz")
    return channels == 2 and frames == int(count)


def check_equal(got_path, want_path, scale, delay, tolerance):
    got_channels, _, got = read_wav(got_path)
    want_channels, _, want = read_wav(want_path)
    if got_channels != want_channels or len(got) != len(want):
        print(f"length differs: {frames_of(got_channels, got)} frames x {got_channels} "
              f"against {frames_of(want_channels, want)} x {want_channels}")
        return False
    channels = got_channels
    largest = 0.0
    differing = 0
    for i, value in enumerate(got):
        source = i - delay * channels
        if source >= len(want):
            break
        expected = scale * want[source] if source >= 0 else 0.0
        difference = abs(value - expected)
        if difference != 0.0:
            differing += 1
            largest = max(largest, difference)
    print(f"largest difference {largest:.3g}, {differing} of {len(got)} samples differ")
    return largest <= tolerance


def check_impulse(got_path, ir_path, delay, tolerance):
    channels, rate, got = read_wav(got_path)
    ir_channels, ir_rate, ir = read_wav(ir_path)
    if rate != ir_rate:
        print(f"{got_path} at {rate} Hz, {ir_path} at {ir_rate} Hz")
        return False
    frames = frames_of(channels, got)
    ir_frames = frames_of(ir_channels, ir)
    peak = max((abs(v) for v in ir), default=0.0)
    largest = 0.0
    for c in range(channels):
        h = ir[min(c, ir_channels - 1)::ir_channels]
        for n in range(frames):
            k = n - delay
            expected = h[k] if 0 <= k < ir_frames else 0.0
            largest = max(largest, abs(got[n * channels + c] - expected))
    relative = largest / peak if peak > 0.0 else float("inf")
    print(f"largest difference {relative:.3g} of the impulse response's peak over {frames} frames")
    return relative <= tolerance


def check_differs(got_path, other_path, minimum):
    _, _, got = read_wav(got_path)
    _, _, other = read_wav(other_path)
    largest = max((abs(a - b) for a, b in zip(got, other)), default=0.0)
    print(f"largest difference from the bypassed signal {largest:.3g}")
    return largest > minimum


def response_magnitude(h, rate, frequency):
    """|sum h[n] exp(-j 2 pi f n / rate)|."""
    w = 2.0 * math.pi * frequency / rate
    re = sum(v * math.cos(w * n) for n, v in enumerate(h))
    im = sum(v * math.sin(w * n) for n, v in enumerate(h))
    return math.hypot(re, im)


def sine_amplitude(x, rate, frequency):
    """Least-squares amplitude of a sine of the frequency in x."""
    w = 2.0 * math.pi * frequency / rate
    cc = ss = cs = xc = xs = 0.0
    for n, v in enumerate(x):
        c = math.cos(w * n)
        s = math.sin(w * n)
        cc += c * c
        ss += s * s
        cs += c * s
        xc += v * c
        xs += v * s
    determinant = cc * ss - cs * cs
    a = (xc * ss - xs * cs) / determinant
    b = (xs * cc - xc * cs) / determinant
    return math.hypot(a, b)


def check_response(got_path, rate, ir_path, skip, tolerance_db, sines):
    channels, got_rate, got = read_wav(got_path)
    ir_channels, ir_rate, ir = read_wav(ir_path)
    if got_rate != rate or channels != len(sines):
        print(f"{got_path}: {channels} channels at {got_rate} Hz, not {len(sines)} at {rate} Hz")
        return False
    holds = True
    for c, (frequency, amplitude) in enumerate(sines):
        h = ir[min(c, ir_channels - 1)::ir_channels]
        want = amplitude * response_magnitude(h, ir_rate, frequency)
        x = got[c::channels][int(skip * rate):]
        heard = sine_amplitude(x, rate, frequency)
        decibels = 20.0 * math.log10(heard / want) if heard > 0.0 and want > 0.0 else float("inf")
        print(f"channel {c}: {frequency:g} Hz amplitude {heard:.5f}, impulse response at {ir_rate} Hz gives {want:.5f} "
              f"({decibels:+.2f} dB)")
        holds = holds and abs(decibels) <= tolerance_db
    return holds


def parse_options(rest, defaults):
    """Pairs "--name value" over the defaults; any other word is refused."""
    options = dict(defaults)
    while len(rest) >= 2 and rest[0] in options:
        options[rest[0]] = rest[1]
        rest = rest[2:]
    if rest:
        raise BadFile(f"unknown options {rest}")
    return options


def main(argv):
    if len(argv) >= 3 and argv[0] == "frames":
        return check_frames(argv[1], argv[2])
    if len(argv) >= 3 and argv[0] == "equal":
        options = parse_options(argv[3:], {"--scale": "1", "--delay": "0", "--tolerance": "1e-6"})
        return check_equal(argv[1], argv[2], float(options["--scale"]), int(options["--delay"]),
                           float(options["--tolerance"]))
    if len(argv) >= 3 and argv[0] == "impulse":
        options = parse_options(argv[3:], {"--delay": "0", "--tolerance": "1e-6"})
        return check_impulse(argv[1], argv[2], int(options["--delay"]), float(options["--tolerance"]))
    if len(argv) == 4 and argv[0] == "differs":
        return check_differs(argv[1], argv[2], float(argv[3]))
    if len(argv) >= 8 and argv[0] == "response" and len(argv) % 2 == 0:
        sines = [(float(argv[i]), float(argv[i + 1])) for i in range(6, len(argv), 2)]
        return check_response(argv[1], int(argv[2]), argv[3], float(argv[4]), float(argv[5]), sines)
    print(__doc__, file=sys.stderr)
    return None


if __name__ == "__main__":
    try:
        result = main(sys.argv[1:])
    except BadFile as error:
        print(error, file=sys.stderr)
        sys.exit(2)
    sys.exit(2 if result is None else (0 if result else 1))
