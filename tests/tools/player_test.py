#!/usr/bin/env python3
# kusolvanta-play against whole renders: SDL's disk driver records what was played.
# SPDX-License-Identifier: MIT
import argparse
import os
import re
import subprocess
import sys
import time

TEST_SONG = """bpm:125
i1:saha,2,6,1,2000,0,0
i2:sini,2,16,1,4000,0,-60
p1:c3,e3,g3,c4
p2:echo1,a2,00,e3,00
t1:p1,loop
t2:p2,loop
"""

# Two tracks that end (8 and 4 rows), the second ringing on through its echo.
ENDING_SONG = """bpm:125
i1:saha,2,1,1,2000,0,0
i2:sini,2,1,1,4000,0,-60
p1:c3,e3,g3,c4
p2:echo1,a2,00,e3
t1:p1,p1
t2:p2
"""

args = None
data = None
ROW_FRAMES = None


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def work(name):
    return os.path.join(args.work, name)


def write(name, text):
    path = work(name)
    with open(path + ".new", "w") as f:
        f.write(text)
    os.replace(path + ".new", path)  # as editors save: the whole file at once
    return path


def render(song, *options):
    out = work("render.raw")
    cmd = [args.render, "--raw", "--output", out] + (["--song", song] if song else []) + list(options)
    subprocess.run(cmd, check=True, stderr=subprocess.DEVNULL)
    with open(out, "rb") as f:
        return f.read()


def row_frames(song):
    """A song's row length in frames, as the renderer plays it: its first row alone."""
    return len(render(song, "--to", "1")) // 4


def play_env(delay_ms=0):
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=work("played.raw"),
               SDL_DISKAUDIODELAY=str(delay_ms))
    return env


def played():
    with open(work("played.raw"), "rb") as f:
        return f.read()


def play(song, *options, seconds=1.5):
    cmd = [args.play, "--quiet", "--seconds", str(seconds)] + list(options) + [song]
    result = subprocess.run(cmd, env=play_env(), stderr=subprocess.PIPE, text=True, timeout=120)
    if result.returncode != 0:
        fail(f"{cmd}: status {result.returncode}: {result.stderr}")
    return played()


def leading_zeros(data):
    return len(data) - len(data.lstrip(b"\0"))


def after_start(recording, expected):
    """The recording, which begins with the expected stream: nothing the device played before the
    first buffer is recorded."""
    if not expected.strip(b"\0"):
        fail("the expected stream is silent, so it shows nothing")
    skip = leading_zeros(recording) - leading_zeros(expected)
    if skip != 0:
        fail(f"the recording does not start with the expected stream ({skip} bytes of silence before it)")
    return recording


def check_same(name, got, expected, length):
    if len(got) < length or len(expected) < length:
        fail(f"{name}: only {len(got)} and {len(expected)} bytes, {length} wanted")
    if got[:length] != expected[:length]:
        first = next(i for i in range(0, length, 4) if got[i:i + 4] != expected[i:i + 4])
        fail(f"{name}: differs from frame {first // 4} on")


def test_from():
    embedded = os.path.join(args.source, "data", "song.txt")
    commands = os.path.join(args.source, "tests", "synth", "golden", "commands.txt")
    test_song = write("test-song.txt", TEST_SONG)
    end_row = data.constant("demoEndRow")  # where the demo ends
    for song, rows in ((embedded, (0, 137, end_row)), (commands, (5, 33)), (test_song, (3,))):
        whole = render(song, "--seconds", "140")
        row_bytes = row_frames(song) * 4
        for row in rows:
            seconds = 1.0
            recording = play(song, "--from", str(row), seconds=seconds)
            expected = whole[row * row_bytes:]
            check_same(f"{os.path.basename(song)} --from {row}", after_start(recording, expected), expected,
                       int(seconds * 44100) * 4)


def test_first_buffer():
    # SDL starts its device paused, and its disk driver records a paused device's silence: most
    # starts began with a silent buffer, some with none, so twelve starts, each from its first byte.
    song = write("test-song.txt", TEST_SONG)
    for options in ([], ["--from", "3"]):
        expected = render(song, *options, "--to", "8")
        for start in range(6):
            recording = play(song, *options, seconds=0.05)
            check_same(f"start {start + 1} {options}", recording, expected, int(0.05 * 44100) * 4)


def test_loop():
    song = os.path.join(args.source, "data", "song.txt")
    whole = render(song, "--seconds", "20")
    for options, first, end in ((["--loop", "40:44"], 40, 44), (["--from", "37", "--loop", "40:43"], 40, 43)):
        lead = 37 if "--from" in options else first
        section = whole[first * ROW_FRAMES * 4:end * ROW_FRAMES * 4]
        expected = whole[lead * ROW_FRAMES * 4:first * ROW_FRAMES * 4] + section * 3
        recording = after_start(play(song, *options, seconds=len(expected) / 4 / 44100 + 0.1), expected)
        check_same(f"{options}: two passes", recording, expected, len(expected) - len(section) // 2)


def test_mute():
    song = os.path.join(args.source, "data", "song.txt")
    whole = render(song, "--seconds", "10")
    solo = render(song, "--seconds", "10", "--solo", "8")
    if solo[16 * ROW_FRAMES * 4:] == whole[16 * ROW_FRAMES * 4:]:
        fail("--solo 8 renders the whole mix")
    expected = solo[16 * ROW_FRAMES * 4:]
    length = 44100 * 4
    soloed = after_start(play(song, "--from", "16", "--solo", "8", seconds=1), expected)
    check_same("play --solo 8 against render --solo 8", soloed, expected, length)
    muted = after_start(play(song, "--from", "16", "--mute", "1,2,3,4,5,6,7,9,10", seconds=1), expected)
    check_same("play --mute of all the others against --solo 8", muted, soloed, length)


def wait_for(stderr_path, pattern, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        with open(stderr_path) as f:
            found = re.search(pattern, f.read())
        if found:
            return found
        time.sleep(0.05)
    with open(stderr_path) as f:
        fail(f"no '{pattern}' within {seconds} s; the player said:\n{f.read()}")


def test_watch():
    with open(os.path.join(args.source, "data", "song.txt")) as f:
        embedded = f.read()
    # The test song at about the device's pace (a buffer lasts 23 ms), as a musician hears it, with
    # a broken save after the switch; the embedded song further in, played four times as fast
    # as a device would, so that the new song must catch up with rows that keep moving.
    # The changed test song has a mistake the format plays anyway (q9, an empty row): a warning.
    watch_case(TEST_SONG, TEST_SONG.replace("p1:c3,e3,g3,c4", "p1:d3,f3,a3,d4,q9"), delay_ms=20, first=0,
               broken=TEST_SONG.replace("i1:saha,2,6,1,2000,0,0", "i1:saha,2,6"), warning=r"watched.txt: line 4: warning:")
    watch_case(embedded, embedded.replace("i9:sini,2,7,1,44100,2,0", "i9:saha,2,7,1,44100,2,0"), delay_ms=5,
               first=300)


def wait_for_recording(nbytes, seconds, player):
    """Polls the disk driver's file until it holds nbytes, or fails saying how much it held."""
    deadline = time.time() + seconds
    size = 0
    while time.time() < deadline:
        size = os.path.getsize(work("played.raw")) if os.path.exists(work("played.raw")) else 0
        if size >= nbytes:
            return
        if player.poll() is not None:
            fail(f"the player ended (status {player.returncode}) with {size} bytes recorded, {nbytes} wanted")
        time.sleep(0.05)
    fail(f"only {size} of {nbytes} bytes recorded within {seconds} s")


def watch_case(old_song, changed_song, delay_ms, first, broken=None, warning=None):
    # The player runs until it is stopped: what it must do is waited for, never timed.
    song = write("watched.txt", old_song)
    log = work("watch.log")
    if os.path.exists(work("played.raw")):
        os.remove(work("played.raw"))
    with open(log, "w") as err:
        player = subprocess.Popen([args.play, "--no-ui", "--watch", "--from", str(first), song],
                                  env=play_env(delay_ms=delay_ms), stderr=err)
    try:
        wait_for(log, r"starting at row", 60)
        # A second of the old song is heard before the save.
        wait_for_recording(44100 * 4, 120, player)
        write("watched.txt", changed_song)
        took = wait_for(log, r"took over at row (\d+) \(frame (\d+)\)", 120)
        row, frame = int(took.group(1)), int(took.group(2))
        if warning:
            wait_for(log, warning, 30)
        if broken:
            write("watched.txt", broken)
            wait_for(log, r"watched.txt: line 2: instrument 1 needs .*keeps playing", 60)
        # Two seconds after the switch are enough to compare; the silence before the first buffer too.
        switch = (frame - first * ROW_FRAMES) * 4
        wait_for_recording(leading_zeros(played()) + switch + 2 * 44100 * 4, 300, player)
        player.terminate()
        if player.wait(timeout=60) != 0:
            fail(f"the player ended with status {player.returncode} on SIGTERM")
    finally:
        if player.poll() is None:
            player.kill()
    # Both songs rendered as far as the recording reaches, no further: the renders cost more than
    # the playing under the sanitizers.
    start = first * ROW_FRAMES * 4
    seconds = str((start + len(played())) / 4 / 44100 + 1)
    before = render(write("before.txt", old_song), "--seconds", seconds)
    after = render(write("changed.txt", changed_song), "--seconds", seconds)
    recording = after_start(played(), before[start:])
    check_same("before the switch", recording, before[start:], switch)
    if before[start + switch:][:44100 * 4] == after[start + switch:][:44100 * 4]:
        fail("the changed song sounds the same after the switch")
    # After the switch the changed song's own stream (through the broken save) to the end of the
    # recording, whole frames only.
    check_same(f"after the switch at row {row}", recording[switch:], after[start + switch:],
               (len(recording) - switch) // 4 * 4)


def test_watch_loop():
    # --loop 1000:1016 with saves while the loop plays: every row heard is a row of the loop, in the
    # version heard then (a save may take over within a row: its start the old version, its end the new).
    # The device keeps about its real pace: a sanitizer's slow mixing must leave the worker time to prepare.
    with open(os.path.join(args.source, "data", "song.txt")) as f:
        old_song = f.read()
    new_song = old_song.replace("i9:sini,2,7,1,44100,2,0", "i9:saha,2,7,1,44100,2,0")
    first, end = 1000, 1016
    song = write("watched.txt", old_song)
    versions = [render(song, "--from", str(first), "--to", str(end)),
                render(write("changed.txt", new_song), "--from", str(first), "--to", str(end))]
    row_bytes = ROW_FRAMES * 4
    if versions[0] == versions[1]:
        fail("the two versions sound the same in the loop")
    log = work("watch-loop.log")
    if os.path.exists(work("played.raw")):
        os.remove(work("played.raw"))
    saves = 4
    with open(log, "w") as err:
        player = subprocess.Popen([args.play, "--no-ui", "--watch", "--from", str(first), "--loop", f"{first}:{end}",
                                   song], env=play_env(delay_ms=20), stderr=err)
    try:
        wait_for(log, r"starting at row", 60)
        for save in range(saves):
            # The saves fall at different places in the loop: after 1 s, then after 0.7 s more each.
            wait_for_recording(len(played()) + int((1.0 if save == 0 else 0.7) * 44100) * 4, 120, player)
            write("watched.txt", new_song if save % 2 == 0 else old_song)
            wait_for(log, r"(?s)" + r"took over at row.*" * (save + 1), 120)
        wait_for_recording(len(played()) + (end - first) * row_bytes * 2, 300, player)
        player.terminate()
        if player.wait(timeout=60) != 0:
            fail(f"the player ended with status {player.returncode} on SIGTERM")
    finally:
        if player.poll() is None:
            player.kill()
    recording = after_start(played(), versions[0])
    rows = len(recording) // row_bytes
    heard = [0, 0]
    for k in range(rows):
        r = k % (end - first)
        got = recording[k * row_bytes:(k + 1) * row_bytes]
        rows_of = [v[r * row_bytes:(r + 1) * row_bytes] for v in versions]
        whole = [i for i in (0, 1) if got == rows_of[i]]
        for i in whole:
            heard[i] += 1
        if whole:
            continue
        # A takeover within the row: one version's start, the other's end.
        split = any(got[:cut] == rows_of[a][:cut] and got[cut:] == rows_of[1 - a][cut:]
                    for a in (0, 1) for cut in range(4, row_bytes, 4)
                    if got[cut - 4:cut] == rows_of[a][cut - 4:cut] and got[cut:cut + 4] == rows_of[1 - a][cut:cut + 4])
        if not split:
            fail(f"row {k} of the recording is not row {first + r} of either version (played past the loop?)")
    if heard[1] == 0 or rows < 3 * (end - first):
        fail(f"{rows} rows recorded, {heard[1]} of them of the saved version")


def test_command_line():
    bad = write("bad.txt", "bpm:125\ni1:saha,2,5,1,400,0\np1:c3\nt1:loop\n")
    good = write("good.txt", TEST_SONG)
    ending = write("ending.txt", ENDING_SONG)
    warned = write("warned.txt", TEST_SONG + "p7:c3,zz1,yy2\n")
    big = write("big.txt", TEST_SONG + "#" + "x" * (1 << 20) + "\n")
    fifo = work("fifo")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    cases = (
        (["--help"], {}, 0, "usage: kusolvanta-play"),
        (["--bogus", good], {}, 2, "unknown option: --bogus"),
        (["--seconds", good], {}, 2, "--seconds needs a number above 0"),
        (["--watch=yes", good], {}, 2, "--watch takes no value"),
        (["--s", "1", good], {}, 2, "ambiguous option: --s"),
        # A usage error comes alone, before any word about the song (this one is warned about).
        (["--solo=3", warned], {}, 2, "--solo: the song plays no track 3"),
        (["--sol", "3", "--", warned], {}, 2, "--solo: the song plays no track 3"),
        # What is no song file is refused at once, not waited on or read without end.
        ([fifo], {}, 1, "not a regular file"),
        (["/dev/zero"], {}, 1, "not a regular file"),
        ([big], {}, 1, "larger than 1024 KiB"),
        (["--loop", "5:5", good], {}, 2, "--loop needs rows A:B"),
        (["--mute", "1,x", good], {}, 2, "'x' is not a track number"),
        ([], {}, 2, "no song given"),
        ([bad], {}, 1, "bad.txt: line 4: track 1 starts with loop"),
        ([work("missing.txt")], {}, 1, "missing.txt: No such file or directory"),
        ([args.work], {}, 1, "cannot read song file " + args.work + ": it is a folder"),
        (["--solo", "3", good], {}, 2, "--solo: the song plays no track 3 (it plays tracks 1 to 2)"),
        (["--from", "400", ending], {}, 2, "--from 400 lies beyond the song's end: it ends in row"),
        (["--from", "1000000", good], {}, 1, "row 1000000 is beyond"),
        ([good], {"SDL_AUDIODRIVER": "no-such-driver"}, 1, "SDL_AUDIODRIVER"),
        ([good], {"SDL_DISKAUDIOFILE": work("no-such-folder/out.raw")}, 1, "cannot write the recording"),
    )
    for options, env, status, message in cases:
        if os.path.exists(work("played.raw")):
            os.remove(work("played.raw"))
        result = subprocess.run([args.play, "--quiet", "--seconds=0.1"] + options,
                                env=dict(play_env(), **env), capture_output=True, text=True, timeout=60)
        output = result.stdout + result.stderr
        if result.returncode != status or message not in output:
            fail(f"{options}: status {result.returncode}, output '{output}'; expected {status} and '{message}'")
        if status == 1 and "line 4" in message and os.path.exists(work("played.raw")):
            fail("a refused song opened the audio device")
        if status == 2 and len(result.stderr.strip().splitlines()) != 1:
            fail(f"{options}: a usage error is not alone: {result.stderr}")
        if status != 0 and len(result.stderr.strip().splitlines()) > 2:
            fail(f"{options}: more than one message: {result.stderr}")


def test_end():
    # Without --seconds a song whose tracks end plays to the renderer's length and stops by itself;
    # so it does from a row past a loop, which then never holds it.
    song = write("ending.txt", ENDING_SONG)
    for options, render_options in (([], []), (["--from", "4", "--loop", "0:2"], ["--from", "4"])):
        whole = render(song, *render_options)
        if os.path.exists(work("played.raw")):
            os.remove(work("played.raw"))
        result = subprocess.run([args.play, "--no-ui"] + options + [song], env=play_env(delay_ms=5),
                                stderr=subprocess.PIPE, text=True, timeout=300)
        if result.returncode != 0 or "the song ended in row" not in result.stderr:
            fail(f"a song that ends, {options}: status {result.returncode}, stderr '{result.stderr}'")
        recording = after_start(played(), whole)
        check_same(f"a song played to its end, {options}", recording, whole, len(whole))


def main():
    global args, data, ROW_FRAMES
    parser = argparse.ArgumentParser()
    parser.add_argument("--play", required=True)
    parser.add_argument("--render", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("case")
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.source, "scripts"))
    import kusolvanta_data
    data = kusolvanta_data
    os.makedirs(args.work, exist_ok=True)
    ROW_FRAMES = data.constant("rowFrames")  # the embedded song's row, which the timeline keeps too
    globals()["test_" + args.case]()
    print("ok")


main()
