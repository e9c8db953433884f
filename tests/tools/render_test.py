#!/usr/bin/env python3
# kusolvanta-render's outputs: stems and all-or-nothing runs, a song's own end, the level line.
# SPDX-License-Identifier: MIT
import argparse
import math
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import time

ROW_FRAMES = 5292  # frames per row at 125 bpm
BUFFER_FRAMES = 1024
DEMO_BUFFERS = 5627  # the demo's length, the default for a song that loops
PEAK_SAMPLE = 32766  # a sum clipped at the output's limit

# Three tracks that end (16, 32 and 24 rows); track 2 rings on through its echo.
ENDING_SONG = """bpm:125
i1:saha,2,6,1,2000,0,0
i2:sini,2,1,1,4000,0,0
i3:kohina,2,1,1,900,0,0
p1:c3,e3,g3,c4,00,00,00,00
p2:echo1,a2,00,00,e3,00,00,00
p3:c5,00,c5,00
t1:p1,p1
t2:p2,p2,p2,p2
t3:p3,p3,p3,p3,p3,p3
"""

args = None


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def work(*names):
    return os.path.join(args.work, *names)


def write(name, text):
    with open(work(name), "w") as f:
        f.write(text)
    return work(name)


def run(*options, status=0, cwd=None):
    result = subprocess.run([args.render] + list(options), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, timeout=300, cwd=cwd)
    if result.returncode != status:
        fail(f"{options}: status {result.returncode}, expected {status}; stderr: {result.stderr}")
    return result.stderr


def render_raw(song, *options):
    out = work("render.raw")
    run("--raw", "--quiet", "--song", song, "--output", out, *options)
    with open(out, "rb") as f:
        return f.read()


def samples(raw):
    return struct.unpack(f">{len(raw) // 2}h", raw)


def listing(path):
    found = {}
    for folder, _, files in os.walk(path):
        for name in files:
            full = os.path.join(folder, name)
            with open(full, "rb") as f:
                found[os.path.relpath(full, path)] = f.read()
    return found


def test_stems():
    song = write("song.txt", ENDING_SONG)
    stems = work("made", "deeper")
    shutil.rmtree(work("made"), ignore_errors=True)
    run("--song", song, "--to", "8", "--output", work("mix.wav"), "--stems", stems)
    if sorted(os.listdir(stems)) != ["track01.wav", "track02.wav", "track03.wav"]:
        fail(f"stems in a folder made for them: {sorted(os.listdir(stems))}")
    before = listing(work("made"))

    # Each case must fail as said and leave every file as it was: no mix, no stem, no folder.
    open(work("a-file"), "w").close()
    cases = [
        (["--output", work("mix2.wav"), "--stems", work("a-file")], 1, "a-file: it is not a folder"),
        (["--output", work("mix2.wav"), "--stems", work("a-file", "sub")], 1, "cannot make the folder"),
        # Stems of another run (tracks 1 and 3) would be left beside a new track 2.
        (["--solo", "2", "--output", work("mix2.wav"), "--stems", stems], 1,
         "holds track01.wav, track03.wav of another run"),
        (["--mute", "3", "--stems", stems], 1, "holds track03.wav of another run"),
        # The mix fails after the stems are written: the stems and their new folder go too.
        (["--output", work("no", "mix2.wav"), "--stems", work("new-stems")], 1, "cannot write"),
        (["--mute", "4", "--output", work("mix2.wav")], 2, "--mute: the song plays no track 4 (it plays tracks 1 to 3)"),
        (["--solo", "2,9", "--output", work("mix2.wav")], 2, "--solo: the song plays no track 9"),
        # Stems of the other kind would be mixed with this run's.
        (["--raw", "--stems", stems], 1, "holds track01.wav, track02.wav, track03.wav of another run"),
    ]
    for options, status, message in cases:
        err = run("--song", song, "--to", "8", *options, status=status)
        if message not in err or len(err.splitlines()) != 1:
            fail(f"{options}: stderr '{err}', expected one line with '{message}'")
        for left in ("mix2.wav", "new-stems"):
            if os.path.exists(work(left)):
                fail(f"{options}: left {left} behind")
        if part_files(args.work):
            fail(f"{options}: left {part_files(args.work)} behind")
        if listing(work("made")) != before:
            fail(f"{options}: changed the stems already there")

    # A run cut short left a .part file: it is not taken for one of this run's stems.
    with open(os.path.join(stems, "track02.wav.part"), "wb") as f:
        f.write(b"x")
    err = run("--song", song, "--to", "8", "--stems", stems, status=1)
    if "holds track02.wav.part of another run" not in err:
        fail(f"a leftover .part file: stderr '{err}'")
    os.remove(os.path.join(stems, "track02.wav.part"))

    # The same tracks again replace the stems; a muted track's stem is left out of a fresh folder.
    run("--song", song, "--to", "8", "--stems", stems)
    fresh = work("fresh")
    shutil.rmtree(fresh, ignore_errors=True)
    run("--song", song, "--to", "8", "--mute", "2", "--stems", fresh)
    if sorted(os.listdir(fresh)) != ["track01.wav", "track03.wav"]:
        fail(f"stems with track 2 muted: {sorted(os.listdir(fresh))}")


def wait_for(what, check, seconds=120):
    """Polls `check` until it returns something true; fails naming `what` after `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = check()
        if found:
            return found
        time.sleep(0.02)
    fail(f"gave up waiting for {what}")


def part_files(folder):
    return [os.path.join(d, n) for d, _, names in os.walk(folder) for n in names if n.endswith(".part")]


def test_interrupted():
    """Ctrl+C, SIGTERM, SIGHUP and a closed pipe leave nothing of the run: no .part file, no folder it made."""
    song = write("song.txt", ENDING_SONG.replace("t1:p1,p1", "t1:p1,p1,loop"))
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        shutil.rmtree(work("run"), ignore_errors=True)
        os.makedirs(work("run"))
        proc = subprocess.Popen([args.render, "--song", song, "--seconds", "3000", "--raw",
                                 "--stems", work("run", "new", "stems"), "--output", work("run", "mix.raw")],
                                stderr=subprocess.PIPE, text=True)
        wait_for("the first stem being written", lambda: part_files(work("run")))
        proc.send_signal(sig)
        err = proc.communicate(timeout=60)[1]
        if proc.returncode != -sig:
            fail(f"{sig.name}: status {proc.returncode}, expected death by the signal; stderr: {err}")
        if os.listdir(work("run")):
            fail(f"{sig.name}: left {list(os.walk(work('run')))}")
        if err.count("interrupted; nothing written") != 1:
            fail(f"{sig.name}: stderr '{err}'")
    # Standard output closed by the reader (`| head`): the stems written before it go too. The
    # longest length --help names is accepted (rounded up to whole buffers).
    shutil.rmtree(work("run"), ignore_errors=True)
    os.makedirs(work("run"))
    proc = subprocess.Popen([args.render, "--song", song, "--seconds", "43200", "--raw", "--quiet", "--to", "2000",
                             "--stems", work("run", "stems"), "--output", "-"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    proc.stdout.read(4096)
    proc.stdout.close()
    err = proc.communicate(timeout=120)[1].decode()
    if proc.returncode != -signal.SIGPIPE or os.listdir(work("run")):
        fail(f"closed pipe: status {proc.returncode}, left {os.listdir(work('run'))}; stderr: {err}")
    proc = subprocess.Popen([args.render, "--song", song, "--seconds", "43200", "--raw", "--quiet", "--output", "-"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    proc.stdout.read(4096)
    proc.stdout.close()
    err = proc.communicate(timeout=120)[1].decode()
    if proc.returncode != -signal.SIGPIPE or "try --help" in err:
        fail(f"--seconds 43200: status {proc.returncode}; stderr: {err}")


def test_publish():
    """A run whose outputs cannot all get their names leaves the earlier files exactly as they were."""
    song = write("song.txt", ENDING_SONG)
    shutil.rmtree(work("out"), ignore_errors=True)
    run("--song", song, "--to", "8", "--output", work("out", "mix.wav"), "--stems", work("out"))
    before = listing(work("out"))
    mix = work("out", "mix.wav")
    # An immutable mix: the stems are moved aside, then the mix cannot be, and all goes back.
    if subprocess.run(["chattr", "+i", mix], stderr=subprocess.DEVNULL).returncode != 0:
        fail("chattr +i is needed for this test (root on a file system with immutable files)")
    try:
        err = run("--song", song, "--to", "12", "--output", mix, "--stems", work("out"), status=1)
    finally:
        subprocess.run(["chattr", "-i", mix])
    if "cannot replace" not in err or "the files there before are kept" not in err:
        fail(f"failed publish: stderr '{err}'")
    if listing(work("out")) != before:
        fail(f"a failed publish changed the earlier files: {sorted(listing(work('out')))}")


def test_hijack():
    """A run writes only files it made new: a link planted where a temporary file might go is not
    followed, and two runs into the same outputs leave all of one run or refuse in one line."""
    song = write("song.txt", ENDING_SONG)
    place = work("hijack")
    shutil.rmtree(place, ignore_errors=True)
    os.makedirs(place)
    victim = work("victim")
    with open(victim, "wb") as f:
        f.write(b"a musician's file")
    planted = ["mix.wav.part", ".mix.wav.part"]
    for name in planted:
        os.symlink(victim, os.path.join(place, name))
    run("--song", song, "--to", "8", "--output", os.path.join(place, "mix.wav"))
    with open(victim, "rb") as f:
        if f.read() != b"a musician's file":
            fail("a render wrote into the file a planted .part link points at")
    mix = os.path.join(place, "mix.wav")
    if os.path.islink(mix) or not os.path.isfile(mix):
        fail("the published mix is not a file of its own")
    for name in planted:
        if not os.path.islink(os.path.join(place, name)):
            fail(f"the planted link {name} was replaced or removed")
    run("--song", song, "--to", "8", "--output", work("alone.wav"))
    with open(mix, "rb") as a, open(work("alone.wav"), "rb") as b:
        if a.read() != b.read():
            fail("the mix beside planted links differs from the same render alone")

    # Two runs of different lengths into the same outputs, started together: a mix alone, and a mix
    # with stems (where a run may see the other's stems under way and refuse).
    looping = write("looping.txt", ENDING_SONG.replace("t1:p1,p1", "t1:p1,p1,loop"))
    lengths = ("60", "61")
    for stems in ([], ["--stems", "stems"]):
        expected = {}
        for seconds in lengths:
            alone = work("alone-" + seconds)
            shutil.rmtree(alone, ignore_errors=True)
            os.makedirs(alone)
            run("--song", looping, "--seconds", seconds, "--raw", "--quiet", "--output", "mix.raw", *stems, cwd=alone)
            expected[seconds] = listing(alone)
        together = work("together")
        for attempt in range(3):
            shutil.rmtree(together, ignore_errors=True)
            os.makedirs(together)
            runs = [subprocess.Popen([args.render, "--song", looping, "--seconds", seconds, "--raw", "--quiet",
                                      "--output", "mix.raw", *stems], cwd=together, stderr=subprocess.PIPE, text=True)
                    for seconds in lengths]
            said = [r.communicate(timeout=300)[1] for r in runs]
            whole = [seconds for seconds, r in zip(lengths, runs) if r.returncode == 0]
            for seconds, r, err in zip(lengths, runs, said):
                if r.returncode == 0 and err == "":
                    continue
                if not stems or r.returncode != 1 or "of another run" not in err or len(err.splitlines()) != 1:
                    fail(f"{stems} try {attempt}, {seconds} s: status {r.returncode}, stderr '{err}'")
            left = listing(together)
            if not whole or left not in [expected[seconds] for seconds in whole]:
                fail(f"{stems} try {attempt}: runs {whole} ended well, but the outputs are not all of one of them: "
                     f"{ {name: len(data) for name, data in left.items()} }")
            if part_files(together):
                fail(f"{stems} try {attempt}: left {part_files(together)}")


def test_progress():
    """Progress into a log or a pipe: a line of its own for each report, never run together."""
    looping = write("looping.txt", ENDING_SONG.replace("t1:p1,p1", "t1:p1,p1,loop"))
    # The output is read slowly, so the run takes over a second (when progress begins) on any
    # machine, without making a slow build render for long.
    proc = subprocess.Popen([args.render, "--song", looping, "--seconds", "60", "--raw", "--output", "-"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    read = 0
    while chunk := proc.stdout.read(1 << 16):
        read += len(chunk)
        time.sleep(0.02)
    err = proc.stderr.read().decode()  # bytes: a carriage return stays one
    proc.wait(timeout=300)
    lines = err.split("\n")[:-1]
    progress = [line for line in lines if re.fullmatch(r"kusolvanta-render: [0-9.]+ of [0-9.]+ s", line)]
    totals = [line for line in lines if re.fullmatch(r"kusolvanta-render: 60\.0 of 60\.0 s, mixed in .*", line)]
    if proc.returncode != 0 or "\r" in err or not progress or len(totals) != 1 or \
            any(line.count("kusolvanta-render:") != 1 for line in lines):
        fail(f"progress into a pipe ({read} bytes read): {err!r}")


def test_song_once():
    """A song saved, or broken, during a run does not reach the run: every stream plays the text read at its start."""
    song = write("song.txt", ENDING_SONG)
    shutil.rmtree(work("once"), ignore_errors=True)
    proc = subprocess.Popen([args.render, "--song", song, "--seconds", "120", "--raw", "--quiet",
                             "--stems", work("once")], stderr=subprocess.PIPE, text=True)
    wait_for("the first stem being written", lambda: part_files(work("once")))
    write("song.txt", "bpm:125\np1:c3\nt1:p1\n")  # refused: no instrument line
    err = proc.communicate(timeout=300)[1]
    if proc.returncode != 0:
        fail(f"status {proc.returncode}; stderr: {err}")
    write("song2.txt", ENDING_SONG)
    for track in (2, 3):
        alone = render_raw(work("song2.txt"), "--seconds", "120", "--solo", str(track))
        with open(work("once", f"track0{track}.raw"), "rb") as f:
            if f.read() != alone:
                fail(f"stem {track} is not the song read at the start")


def test_options():
    """GNU options: --opt=value, abbreviations, --; usage errors come before any word about the song."""
    song = write("song.txt", ENDING_SONG + "p9:c3,zz9\n")  # warned about: an unused pattern, a token
    plain = render_raw(song, "--seconds", "2")
    for options in (["--seconds=2"], ["--sec", "2"], ["--seconds", "2", "--"]):
        out = work("opt.raw")
        run("--raw", "--quiet", "--song=" + song, "--out=" + out, *options)
        with open(out, "rb") as f:
            if f.read() != plain:
                fail(f"{options}: not the same render as --seconds 2")
    cases = [
        (["--seconds=0"], "--seconds needs a number above 0 and at most 43200"),
        (["--seconds=43201"], "--seconds needs a number above 0 and at most 43200"),
        (["--s", "2"], "ambiguous option: --s"),
        (["--raw=1"], "--raw takes no value"),
        (["--mute", "9"], "--mute: the song plays no track 9"),
        (["--reduce-flashes"], "unknown option: --reduce-flashes"),
        (["--" + "x" * 5000], "unknown option: --" + "x" * 58 + "..."),
        (["stray"], "unexpected argument: stray"),
    ]
    for options, message in cases:
        err = run("--song", song, "--output", work("bad.wav"), *options, status=2)
        if not err.startswith(f"kusolvanta-render: {message}") or not err.endswith("(try --help)\n") or \
                len(err.splitlines()) != 1:
            fail(f"{options}: stderr '{err}', expected only the usage line with '{message}'")
    # What is not a song file is refused at once with one line: a FIFO without a writer, a device,
    # a folder, a text over the bound or with a NUL byte.
    fifo = work("fifo")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    big = write("big.txt", "bpm:125\n#" + "x" * (1 << 20) + "\n")
    nul = write("nul.txt", "bpm:125\n\0\n")
    for path, reason in ((fifo, "not a regular file"), ("/dev/zero", "not a regular file"), (work(), "a folder"),
                         (big, "larger than 1024 KiB"), (nul, "NUL byte")):
        err = run("--song", path, "--output", work("bad.wav"), status=1)
        if reason not in err or len(err.splitlines()) != 1:
            fail(f"--song {path}: stderr '{err}'")


def song_rows(text):
    """Rows until every track of a song without loop has played its last entry."""
    patterns = {int(m.group(1)): len(m.group(2).split(",")) for m in re.finditer(r"^p(\d+):(.*)$", text, re.M)}
    tracks = [m.group(1).split(",") for m in re.finditer(r"^t\d+:(.*)$", text, re.M)]
    return max(sum(patterns[int(e[1:])] for e in entries) for entries in tracks)


def test_song_end():
    song = write("song.txt", ENDING_SONG)
    whole = render_raw(song, "--seconds", "40")
    heard = samples(whole)
    last = max(i for i, s in enumerate(heard) if s) // 2 + 1  # the frame after the last sound
    rows_end = song_rows(ENDING_SONG) * ROW_FRAMES
    if last <= rows_end:
        fail(f"the test song should ring on after its last row ({last} <= {rows_end} frames)")
    expected = -(-max(last, rows_end) // BUFFER_FRAMES) * BUFFER_FRAMES
    own = render_raw(song)
    if len(own) != expected * 4 or whole[:len(own)] != own:
        fail(f"the song's own end: {len(own) // 4} frames, expected {expected} "
             f"(its rows end at {rows_end}, its sound at {last})")

    # Quiet rows at the end are part of the song; a looping song keeps the demo's length.
    quiet_end = ENDING_SONG.replace("t3:p3,p3,p3,p3,p3,p3", "t3:p3,p3,p3,p3,p3,p3,p9") + "p9:" + ",".join(["00"] * 90) + "\n"
    rows_quiet = song_rows(quiet_end) * ROW_FRAMES
    length = len(render_raw(write("quiet-end.txt", quiet_end))) // 4
    if length != -(-rows_quiet // BUFFER_FRAMES) * BUFFER_FRAMES:
        fail(f"a song ending in empty rows: {length} frames, expected its {rows_quiet} frames of rows")
    looping = write("looping.txt", ENDING_SONG.replace("t3:p3,p3,p3,p3,p3,p3", "t3:p3,loop"))
    length = len(render_raw(looping)) // 4
    if length != DEMO_BUFFERS * BUFFER_FRAMES:
        fail(f"a looping song: {length} frames, expected the demo's {DEMO_BUFFERS} buffers")

    # A filter that grows never dies away: the tail stops 60 s after the last row, and says so.
    growing = write("growing.txt", ENDING_SONG.replace("i1:saha,2,6,1,2000,0,0", "i1:saha,2,6,1,2000,0,0,50,-150"))
    err = run("--song", growing, "--raw", "--output", work("growing.raw"))
    length = os.path.getsize(work("growing.raw")) // 4
    capped = -(-(rows_end + 60 * 44100) // BUFFER_FRAMES) * BUFFER_FRAMES
    if length != capped or "its sound still goes on 60 s after its last row" not in err:
        fail(f"a song whose sound never dies: {length} frames (expected {capped}), stderr '{err}'")

    # --from past the end names the song's end, not the demo's.
    err = run("--song", song, "--from", "200", "--output", work("late.wav"), status=2)
    end_row = (expected - 1) // ROW_FRAMES
    if f"the song's end: it ends in row {end_row} (its tracks end after row 31" not in err or os.path.exists(work("late.wav")):
        fail(f"--from past the song's end: '{err}'")


def test_one_pass():
    # A WAV into a pipe needs its length before its first byte, so the song's end is searched
    # first; into a file, the render finds it as it writes. Both give the same bytes and words.
    rest = ",00" * 40
    songs = {
        "dies": ENDING_SONG,
        "capped": ENDING_SONG.replace("i1:saha,2,6,1,2000,0,0", "i1:saha,2,6,1,2000,0,0,50,-150"),
        "gap": ENDING_SONG.replace("t1:p1,p1", "t1:p1,p9,p1") + f"p9:00{rest}\n",
    }
    for name, text in songs.items():
        song = write(f"{name}.txt", text)
        piped = subprocess.run([args.render, "--song", song, "--output", "-"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=300)
        if piped.returncode != 0:
            fail(f"{name}: into a pipe: status {piped.returncode}, stderr {piped.stderr}")
        err = run("--song", song, "--output", work(f"{name}.wav"))
        run("--song", song, "--raw", "--quiet", "--output", work(f"{name}.raw"))
        with open(work(f"{name}.wav"), "rb") as f:
            wav = f.read()
        with open(work(f"{name}.raw"), "rb") as f:
            raw = f.read()
        swapped = bytes(b for pair in zip(raw[1::2], raw[0::2]) for b in pair)
        if wav != piped.stdout or swapped != piped.stdout[44:]:
            fail(f"{name}: {len(wav)} bytes of WAV and {len(raw)} raw, {len(piped.stdout)} into a pipe")
        # The progress shown on a slow run ("12.0 of 63.9 s", each report a line of its own when
        # stderr is not a terminal) comes when it comes.
        progress = re.compile(r"^kusolvanta-render: [0-9.]+ of (at most )?[0-9.]+ s(, mixed in .*)?\n", re.M)
        if progress.sub("", err) != progress.sub("", piped.stderr.decode()) or \
                ("60 s after its last row" in err) != (name == "capped"):
            fail(f"{name}: stderr '{err}', into a pipe '{piped.stderr.decode()}'")


def test_level():
    # Track 1 clips alone (a decay far longer than its attack), track 2 does not.
    loud = ENDING_SONG.replace("i1:saha,2,6,1,2000,0,0", "i1:saha,2,16,1,2000,0,0")
    song = write("loud.txt", loud)
    heard = samples(render_raw(song))
    clipped = sum(1 for s in heard if abs(s) == PEAK_SAMPLE)
    err = run("--song", song, "--output", work("loud.wav"))
    line = f"kusolvanta-render: mix peak -0.0 dBFS, {clipped} of {len(heard)} samples clipped; track 1 clips alone\n"
    # The lint has warned about the instrument before the render.
    if clipped == 0 or not err.endswith(line) or "instrument 1 alone clips the mix" not in err:
        fail(f"a clipping song: stderr '{err}', expected the lint's warning and '{line}'")
    err = run("--song", song, "--to", "16", "--stems", work("loud-stems"))
    if not err.endswith("\nkusolvanta-render: stems: track 1 clips alone\n"):
        fail(f"the stems of a clipping song: stderr '{err}'")

    # The mix names the tracks that clip alone within its own range, as that range's stems do:
    # track 2 starts at row 6, inside the last buffer mixed for --to 6 but after the range's end.
    two = write("two-loud.txt", "bpm:125\ni1:saha,2,16,1,2000,0,0\ni2:saha,2,16,1,2000,0,0\n"
                "p1:c3,e3,g3,c4\np2:00,00,00,00,00,00,c3,e3,g3,c4\nt1:p1\nt2:p2\n")
    for options, named in ((["--to", "6"], "track 1 clips"), (["--from", "6"], "track 2 clips"),
                           ([], "tracks 1, 2 clip")):
        mix = run("--song", two, *options, "--output", work("two.wav"))
        shutil.rmtree(work("two-stems"), ignore_errors=True)
        stems = run("--song", two, *options, "--stems", work("two-stems"))
        if not mix.endswith(f"; {named} alone\n") or not stems.endswith(f"stems: {named} alone\n"):
            fail(f"{options}: expected '{named} alone' from the mix and the stems: '{mix}', '{stems}'")

    quiet = write("quiet.txt", ENDING_SONG.replace("i1:saha,2,6,1,2000,0,0", "i1:saha,2,1,1,2000,0,0"))
    peak = max(abs(s) for s in samples(render_raw(quiet)))
    err = run("--song", quiet, "--output", work("quiet.wav"))
    expected = f"kusolvanta-render: mix peak {20 * math.log10(peak / 32768):.1f} dBFS, no sample clipped\n"
    if err != expected:
        fail(f"a song that does not clip: stderr '{err}', expected '{expected}'")
    if run("--song", song, "--quiet", "--output", work("loud.wav")):
        fail("--quiet still reports the level")


def embedded_raw(*options):
    """The embedded song (no --song) through the renderer, raw."""
    out = work("embedded.raw")
    run("--raw", "--quiet", "--output", out, *options)
    with open(out, "rb") as f:
        return f.read()


def test_ranges():
    # --from and --to cut the whole render exactly at rows; stems are the tracks played alone; a
    # pipe as the output is written in place.
    whole = embedded_raw("--seconds", "20")
    for first, end in ((0, 1), (7, 19), (100, 101)):
        piece = embedded_raw("--from", str(first), "--to", str(end))
        expected = whole[first * ROW_FRAMES * 4:end * ROW_FRAMES * 4]
        if piece != expected or len(expected) != (end - first) * ROW_FRAMES * 4:
            fail(f"render --from {first} --to {end}: {len(piece)} bytes, not the whole render's rows")
    stems = work("stems")
    shutil.rmtree(stems, ignore_errors=True)
    os.makedirs(stems)
    run("--from", "32", "--to", "64", "--mute", "3", "--stems", stems)
    names = sorted(os.listdir(stems))
    if names != [f"track{j:02d}.wav" for j in (1, 2, 4, 5, 6, 7, 8, 9, 10)]:
        fail(f"stems written: {names}")
    for j in (8, 9):
        with open(os.path.join(stems, f"track{j:02d}.wav"), "rb") as f:
            stem = f.read()
        alone = embedded_raw("--from", "32", "--to", "64", "--solo", str(j))
        swapped = bytes(b for pair in zip(alone[1::2], alone[0::2]) for b in pair)  # WAV is little-endian
        if stem[44:] != swapped or not alone.strip(b"\0"):
            fail(f"stem {j} is not the track played alone")

    # A pipe as the output is written in place, not replaced by a file (/dev/null is a device too).
    fifo = work("out.fifo")
    if os.path.exists(fifo):
        os.remove(fifo)
    os.mkfifo(fifo)
    reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
    run("--to", "3", "--raw", "--output", fifo)
    if not stat.S_ISFIFO(os.stat(fifo).st_mode):
        reader.kill()
        fail("render replaced the pipe it was given as output by a file")
    through = reader.communicate(timeout=60)[0]
    if through != whole[:3 * ROW_FRAMES * 4]:
        fail(f"render into a pipe: {len(through)} bytes came through, not the first 3 rows")


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--render", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("case")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    globals()["test_" + args.case]()
    print("ok")


main()
