"""Judges of the whole-meeting test: what a meeting host printed, the tones
in a mix, and the recording's conversion. Each returns figures and faults;
none of them starts a process but FFmpeg's and the reader's."""

import json
import math
import os
import re
import subprocess
import sys

import numpy

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# A tone counts as present when its peak stands this far above the median of
# the spectrum, and as absent when it stays this far below the present ones:
# the codecs' noise keeps every frequency some 40 dB over a pure tone's
# median.
TONE_MARGIN_DB = 20
ABSENT_BELOW_DB = 40
TONE_TOLERANCE_HZ = 5


def parse_summary(line):
    """The fields of a host's "summary ..." line: plain "key=value" items, one
    "chC={...}" group per received channel and a "screen={...}" group."""
    figures = {"channels": {}}
    for channel, body in re.findall(r"ch(\d+)=\{([^}]*)\}", line):
        figures["channels"][int(channel)] = {k: float(v) for k, v in re.findall(r"(\w+)=(-?[\d.]+)", body)}
    screen = re.search(r"screen=\{([^}]*)\}", line)
    if screen:
        figures["screen"] = {k: float(v) for k, v in re.findall(r"(\w+)=(-?[\d.]+)", screen.group(1))}
    rest = re.sub(r"(ch\d+|screen)=\{[^}]*\}", "", line)
    for key, value in re.findall(r"(\w+)=(-?[\d.]+)", rest):
        figures[key] = float(value)
    return figures


def parse_participants(line):
    """"participants ID:NAME:CHANNEL,... screen_owner=ID screen_active=0|1"
    -> ({id: (name, channel)}, owner, active)."""
    m = re.match(r"participants (\S*) screen_owner=(-?\d+) screen_active=(\d)", line)
    if not m:
        return None, None, None
    people = {}
    for item in filter(None, m.group(1).split(",")):
        pid, name, channel = item.split(":")
        people[int(pid)] = (name, int(channel))
    return people, int(m.group(2)), m.group(3) == "1"


def read_raw(path):
    """Signed 16-bit mono samples, as parec records them."""
    with open(path, "rb") as f:
        data = f.read()
    return numpy.frombuffer(data[:len(data) // 2 * 2], dtype="<i2").astype(numpy.float64)


def decode_audio(path, rate=48000):
    """Any file FFmpeg reads, as mono samples at `rate`."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-ac", "1", "-ar", str(rate), "-f", "s16le", "-"],
                         capture_output=True, check=True, timeout=120).stdout
    return numpy.frombuffer(out, dtype="<i2").astype(numpy.float64), rate


def sounding(samples, rate, block_ms=10, rms=50):
    """The blocks of 10 ms above the RMS threshold, joined, and a mask of them."""
    block = rate * block_ms // 1000
    n = len(samples) // block
    blocks = samples[:n * block].reshape(n, block)
    loud = numpy.sqrt(numpy.mean(blocks ** 2, axis=1)) > rms
    return blocks[loud].ravel(), loud


def tone_peaks(samples, rate, expected):
    """For each expected frequency: the interpolated peak within 30 Hz of it
    and its height in dB over the spectrum's median between 100 Hz and 4 kHz."""
    if len(samples) < rate // 5:
        return {f: (0.0, 0.0) for f in expected}
    pad = 4
    window = samples * numpy.hanning(len(samples))
    spectrum = numpy.abs(numpy.fft.rfft(window, n=len(window) * pad)) + 1e-9
    hz = rate / (len(window) * pad)
    floor = numpy.median(spectrum[int(100 / hz):int(4000 / hz)])
    peaks = {}
    for f in expected:
        lo, hi = int((f - 30) / hz), int((f + 30) / hz)
        k = lo + int(numpy.argmax(spectrum[lo:hi]))
        a, b, c = numpy.log(spectrum[k - 1:k + 2])
        offset = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0.0
        peaks[f] = ((k + offset) * hz, 20 * math.log10(spectrum[k] / floor))
    return peaks


def judge_tones(samples, rate, present, absent=()):
    """Faults for a tone of `present` missing or off by more than 5 Hz, and for
    a tone of `absent` less than ABSENT_BELOW_DB under the present ones."""
    faults = []
    figures = {}
    peaks = tone_peaks(samples, rate, list(present) + list(absent))
    for f in present:
        found, height = peaks[f]
        figures["%d Hz" % f] = "%.1f Hz +%.0f dB" % (found, height)
        if height < TONE_MARGIN_DB or abs(found - f) > TONE_TOLERANCE_HZ:
            faults.append("tone %d Hz: peak at %.1f Hz, %.0f dB over the floor" % (f, found, height))
    loudest = max((peaks[f][1] for f in present), default=0.0)
    for f in absent:
        found, height = peaks[f]
        if height >= max(TONE_MARGIN_DB, loudest - ABSENT_BELOW_DB) and abs(found - f) <= TONE_TOLERANCE_HZ:
            faults.append("tone %d Hz heard where it should not be (%.0f dB, the others %.0f dB)"
                          % (f, height, loudest))
    return figures, faults


def read_recording(path):
    """ivc_reader.py's verdict: (summary, faults)."""
    done = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "ivc_reader.py"), path],
                          capture_output=True, text=True, timeout=60)
    summary = json.loads(done.stdout.strip().splitlines()[-1]) if done.stdout.strip() else {}
    faults = done.stderr.strip().splitlines() if done.returncode else []
    return summary, faults


def longest_silence(path, ports):
    """The longest time (start, end) in ms between two tunnel-packet records
    of the recording on one of `ports`."""
    sys.path.insert(0, os.path.join(ROOT, "tools"))
    import ivc_reader
    summary, _ = ivc_reader.read(path, dump=True)
    times = [t for kind, t, value, _ in summary.get("dump", []) if kind == 0 and value in ports]
    gaps = [(b - a, a, b) for a, b in zip(times, times[1:])]
    _, start, end = max(gaps) if gaps else (0, 0, 0)
    return start, end


def probe_duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "json", path],
                         capture_output=True, text=True, timeout=60)
    return float(json.loads(out.stdout)["format"]["duration"])


def frame_rgb(path, seconds):
    """One picture of a movie as RGB rows, with its size."""
    info = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           "stream=width,height", "-of", "json", path], capture_output=True, text=True, timeout=60)
    stream = json.loads(info.stdout)["streams"][0]
    width, height = stream["width"], stream["height"]
    rgb = subprocess.run(["ffmpeg", "-v", "error", "-ss", "%.2f" % seconds, "-i", path, "-frames:v", "1",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, timeout=60,
                         check=True).stdout
    return numpy.frombuffer(rgb, dtype=numpy.uint8).reshape(height, width, 3), width, height


# The synthetic picture's marker (synthetic_media.cpp): two rows of 16 blocks
# of 16x16 pixels at the picture's top left, black 0 and white 1: the
# counter's 16 bits, then the sender's 8 bits and 8 check bits.
MARKER_BLOCK = 16


def read_marker(luma, x0, y0, scale):
    """(sender, counter) of the marker of a picture drawn at (x0, y0) `scale`
    times its size, or None when its check bits disagree."""
    bits = 0
    for bit in range(32):
        cx = x0 + int(((bit % 16) * MARKER_BLOCK + MARKER_BLOCK / 2) * scale)
        cy = y0 + int(((bit // 16) * MARKER_BLOCK + MARKER_BLOCK / 2) * scale)
        r = max(1, int(3 * scale))
        bits = (bits << 1) | int(luma[cy - r:cy + r, cx - r:cx + r].mean() > 128)
    counter, sender, check = bits >> 16, (bits >> 8) & 0xFF, bits & 0xFF
    if check != (counter ^ (counter >> 8) ^ sender ^ 0xA5) & 0xFF:
        return None
    return sender, counter


def tint(sender):
    """The chroma (U, V) the sender's picture is tinted with."""
    return 128 + 30 * math.cos(sender), 128 + 30 * math.sin(sender)


def row_tiles(width, height, count, picture_width, picture_height):
    """The boxes (x, y, w, h) of the rows layout of `count` pictures: one row
    of up to 2, two rows for 3 or 4 (the second centred); each picture
    scaled to fit its cell and centred in it on even pixels."""
    places = [count] if count <= 2 else [2, count - 2]
    cw, ch = width // max(places), height // len(places)
    return [fit((width - n * cw) // 2 + place * cw, row * ch, cw, ch, picture_width, picture_height)
            for row, n in enumerate(places) for place in range(n)]


def strip_tiles(width, height, count, picture_width, picture_height):
    """The boxes of the participants' strip beside a shared screen: a quarter
    of the width on the right, one column of up to 5, each picture fitted in
    its cell and centred on even pixels."""
    strip = width // 4 // 2 * 2
    columns = (count + 4) // 5
    rows = (count + columns - 1) // columns
    cw, ch = strip // columns, height // rows
    return [fit(width - strip + (i // rows) * cw, (i % rows) * ch, cw, ch, picture_width, picture_height)
            for i in range(count)], strip


def fit(x, y, cw, ch, picture_width, picture_height):
    """The box of a picture scaled to fit the cell at (x, y), centred in it."""
    th = cw * picture_height // picture_width
    w = cw
    if th > ch:
        th, w = ch, ch * picture_width // picture_height
    w, th = w // 2 * 2, th // 2 * 2
    return (x + (cw - w) // 2) // 2 * 2, (y + (ch - th) // 2) // 2 * 2, w, th


class MovieFrame:
    """One picture of a movie as luma and chroma planes."""

    def __init__(self, movie, seconds):
        rgb, self.width, self.height = frame_rgb(movie, seconds)
        rgb = rgb.astype(numpy.float64)
        r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
        self.luma = 0.299 * r + 0.587 * g + 0.114 * b
        self.u = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b
        self.v = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b

    def tint_fault(self, rows, columns, sender, what):
        want = tint(sender)
        got = (self.u[rows, columns].mean(), self.v[rows, columns].mean())
        if max(abs(got[0] - want[0]), abs(got[1] - want[1])) > 12:
            return "%s tinted %.0f,%.0f, not sender %d's %.0f,%.0f" % (what, *got, sender, *want)
        return None

    def has_text(self, rows, columns):
        """Light text on a dark band."""
        band = self.luma[rows, columns]
        return numpy.count_nonzero(band > 180) >= 50 and numpy.count_nonzero(band < 100) >= band.size // 2

    def read_caption(self, x, y, w, h):
        """What tesseract reads on one line in the caption band at the bottom
        of the tile (x, y, w, h)."""
        return self.read_text(slice(y + h - 34, y + h - 2), slice(x, x + w))

    def read_text(self, rows, columns):
        """What tesseract reads on one line of the picture's part: its light
        letters drawn black on white, three times their size."""
        band = self.luma[rows, columns]
        ink = numpy.pad(numpy.where(band > 160, 0, 255).astype(numpy.uint8), 10, constant_values=255)
        ink = numpy.kron(ink, numpy.ones((3, 3), dtype=numpy.uint8))
        pgm = b"P5 %d %d 255\n" % (ink.shape[1], ink.shape[0]) + ink.tobytes()
        done = subprocess.run(["tesseract", "stdin", "stdout", "--psm", "7"], input=pgm, capture_output=True,
                              timeout=60)
        return done.stdout.decode(errors="replace").strip()

    def captions(self, boxes, picture_width):
        """{sender: caption text} of the tiles whose marker reads."""
        read = {}
        for x, y, w, h in boxes:
            mark = read_marker(self.luma, x, y, w / picture_width)
            if mark is not None:
                read[mark[0]] = self.read_caption(x, y, w, h)
        return read

    def judge_tiles(self, boxes, senders, picture_width):
        """Faults of the participants' tiles: each sender's picture in one
        (its marker and tint), a caption with text under each."""
        faults = []
        seen = set()
        for x, y, w, h in boxes:
            mark = read_marker(self.luma, x, y, w / picture_width)
            if mark is None:
                faults.append("no readable picture in the tile at %d,%d" % (x, y))
                continue
            sender = mark[0]
            seen.add(sender)
            # Below the marker, above the caption.
            fault = self.tint_fault(slice(y + h // 4, y + 3 * h // 4), slice(x, x + w), sender,
                                    "the tile at %d,%d" % (x, y))
            faults += [fault] if fault else []
            if not self.has_text(slice(y + h - 28, y + h - 4), slice(x, x + w)):
                faults.append("sender %d's tile has no caption" % sender)
        if seen != set(senders):
            faults.append("the movie shows senders %s, not %s" % (sorted(seen), sorted(senders)))
        return faults


# The caption is read in the judged picture and, failing that, in these later
# ones: one frame's coding can blur a letter.
CAPTION_TRIES = (0.0, 0.3, 0.6)


def judge_names(movie, seconds, frame, place, names, picture_width):
    """Faults for a participant whose name ({sender: name}) tesseract reads,
    case-insensitively, in none of CAPTION_TRIES's pictures of its own tile;
    `place(frame)` gives a picture's tile boxes and `frame` is the one at
    `seconds`."""
    missing = dict(names)
    last = {}
    for later in CAPTION_TRIES:
        if later:
            frame = MovieFrame(movie, seconds + later)
        for sender, text in frame.captions(place(frame), picture_width).items():
            if sender in missing:
                last[sender] = text
                if re.search(r"\b%s\b" % re.escape(missing[sender]), text, re.IGNORECASE):
                    del missing[sender]
        if not missing:
            return []
    return ["sender %d's caption reads %r, not %r" % (sender, last.get(sender, ""), name)
            for sender, name in sorted(missing.items())]


def judge_layout6(movie, seconds, names, picture_size):
    """Faults of the layout-6 movie's picture at `seconds` without a shared
    screen: the participants' ({sender: name}) tiles in rows, each with its
    name."""
    def place(frame):
        return row_tiles(frame.width, frame.height, len(names), *picture_size)

    frame = MovieFrame(movie, seconds)
    return (frame.judge_tiles(place(frame), names, picture_size[0])
            + judge_names(movie, seconds, frame, place, names, picture_size[0]))


def judge_layout6_screen(movie, seconds, names, picture_size, sharer):
    """Faults of the layout-6 movie's picture at `seconds` while `sharer`
    shares its screen: the screen large on the left with the owner's caption
    at its top left, the participants' ({sender: name}) tiles in the strip on
    the right, each with its name."""
    def place(frame):
        return strip_tiles(frame.width, frame.height, len(names), *picture_size)[0]

    frame = MovieFrame(movie, seconds)
    boxes, strip = strip_tiles(frame.width, frame.height, len(names), *picture_size)
    faults = frame.judge_tiles(boxes, names, picture_size[0])
    faults += judge_names(movie, seconds, frame, place, names, picture_size[0])
    screen = frame.width - strip
    fault = frame.tint_fault(slice(frame.height * 3 // 10, frame.height * 9 // 10), slice(0, screen), sharer,
                             "the shared screen")
    faults += [fault] if fault else []
    if not frame.has_text(slice(30, 70), slice(0, screen // 4)):
        faults.append("no owner's caption over the shared screen")
    # Light text alone could say anything: the caption names the owner.
    owner = names.get(sharer, "")
    for later in CAPTION_TRIES:
        shot = MovieFrame(movie, seconds + later) if later else frame
        read = shot.read_text(slice(30, 72), slice(0, screen // 4))
        if re.search(r"\bShared by %s\b" % re.escape(owner), read, re.IGNORECASE):
            break
    else:
        faults.append("the shared screen's caption reads %r, not 'Shared by %s'" % (read, owner))
    return faults
