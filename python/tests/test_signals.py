# SPDX-License-Identifier: MIT
"""Signals during saves: with install_save_cleanup, a signal that ends the
process removes the saves' temporary files first; Python's own SIGINT
handler stays, so Ctrl-C raises KeyboardInterrupt once the save is done,
and stops a batch of convert_files. strace sends each signal at a known
system call of the save, in a process of its own."""

import os
import shutil
import signal
import subprocess
import sys
import textwrap

import pytest

import tracmeld
from smf import smf

SONG = smf(1, ["00 90 3C 64, 10 80 3C 40, 00 FF 2F 00"] * 3)
CONVERTED = tracmeld.convert(SONG)
EARLIER = b"earlier"
BATCH = 8

# mode: "none" (no cleanup), "cleanup", or "cleanup, SIGINT default" (SIGINT
# set back to its default first); call: "file" (convert_file), "files"
# (convert_files of BATCH files on 4 threads) or "tree" (convert_tree of a
# folder of BATCH files on 4 threads).
SAVING = textwrap.dedent(f"""
    import signal, sys, tracmeld
    mode, call, source, target = sys.argv[1:]
    if mode == "cleanup, SIGINT default":
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    if mode != "none":
        tracmeld.install_save_cleanup()
    try:
        if call == "file":
            tracmeld.convert_file(source, target + "0")
        elif call == "tree":
            results = tracmeld.convert_tree(source, target, threads=4)
            assert [r.outcome for r in results] == ["merged"] * {BATCH}
        else:
            pairs = [(source, target + str(index)) for index in range({BATCH})]
            assert all(type(r) is tracmeld.Report for r in tracmeld.convert_files(pairs, threads=4))
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
    print("finished")
""")

# (name, mode, call, signal, exit status, output, targets afterwards: "earlier",
# "converted" or "either", each in full)
CASES = [
    ("no cleanup: SIGTERM leaves the temporary name", "none", "file", "SIGTERM", -15, "",
     "earlier"),
    ("SIGTERM", "cleanup", "file", "SIGTERM", -15, "", "earlier"),
    ("SIGHUP", "cleanup", "file", "SIGHUP", -1, "", "earlier"),
    ("SIGINT stays Python's: KeyboardInterrupt once saved", "cleanup", "file", "SIGINT", 0,
     "KeyboardInterrupt\nfinished\n", "converted"),
    ("SIGINT at its default", "cleanup, SIGINT default", "file", "SIGINT", -2, "", "earlier"),
    ("SIGPIPE stays ignored", "cleanup", "file", "SIGPIPE", 0, "finished\n", "converted"),
    ("SIGTERM in a batch on 4 threads", "cleanup", "files", "SIGTERM", -15, "", "either"),
    ("SIGINT in a batch on 4 threads", "cleanup", "files", "SIGINT", 0,
     "KeyboardInterrupt\nfinished\n", "either"),
    ("SIGTERM in a tree on 4 threads", "cleanup", "tree", "SIGTERM", -15, "", "either"),
    ("SIGINT in a tree on 4 threads", "cleanup", "tree", "SIGINT", 0,
     "KeyboardInterrupt\nfinished\n", "either"),
]


@pytest.mark.skipif(shutil.which("strace") is None,
                    reason="strace is not installed: it sends the signals during saves")
@pytest.mark.parametrize("name, mode, call, signal_name, status, output, targets", CASES,
                         ids=[case[0] for case in CASES])
def test_signal_during_a_save(name, mode, call, signal_name, status, output, targets, tmp_path):
    count = 1 if call == "file" else BATCH
    if call == "tree":
        source, target, folder = tmp_path / "src", tmp_path / "dst", tmp_path / "dst"
        source.mkdir()
        folder.mkdir()
        outputs = [folder / f"{index}.mid" for index in range(count)]
        for index in range(count):
            (source / f"{index}.mid").write_bytes(SONG)
    else:
        source, target, folder = tmp_path / "song.mid", tmp_path / "out.mid", tmp_path
        source.write_bytes(SONG)
        outputs = [tmp_path / f"out.mid{index}" for index in range(count)]
    for path in outputs:
        path.write_bytes(EARLIER)
    # Each existing target's file, written whole without a name, is linked in
    # under a temporary name and then renamed over the target: the signal
    # comes between the two, on the first save of each thread.
    command = ["strace", "-f", "-qq", "-o", os.devnull,
               "-e", f"inject=linkat:signal={signal_name}:when=1",
               sys.executable, "-c", SAVING, mode, call, str(source), str(target)]
    run = subprocess.run(command, capture_output=True, text=True, timeout=120, check=False)
    assert (run.returncode, run.stdout) == (status, output), run.stderr
    left = sorted(p.name for p in folder.iterdir() if p.name.startswith(".tracmeld-"))
    assert len(left) == (1 if mode == "none" else 0), left
    allowed = {"earlier": {EARLIER}, "converted": {CONVERTED}, "either": {EARLIER, CONVERTED}}
    for index, path in enumerate(outputs):
        assert path.read_bytes() in allowed[targets], index



# Ctrl-C pressed again while a call stops: strace sends a SIGINT, holds a
# worker for half a second (longer than the call's 0.1 s between looks at
# signals, so the call has seen the first and is stopping) and sends another
# signal from that worker, before the call can return. Saves: at the first
# linkat of each thread, the rename after it held, again after the folder's
# fsync that follows. Buffers, whose workers make no system calls of their
# own: when the first worker is started, each new thread held at its start,
# again at its first mprotect (its memory arena); the process starts with
# SIGINT ignored, since the same calls made before Python is up must not end
# it. The SIGINTs make one KeyboardInterrupt, raised by the call; another
# exception a handler raises meanwhile is raised instead, the
# KeyboardInterrupt as its context; a later SIGINT interrupts as usual.
AGAIN = textwrap.dedent(f"""
    import pathlib, signal, sys, tracmeld
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit("SIGTERM"))
    call, source, target = sys.argv[1:]
    try:
        if call == "tree":
            tracmeld.convert_tree(source, target, threads=4)
        elif call == "files":
            tracmeld.convert_files([(source, target + str(i)) for i in range({BATCH})], threads=4)
        else:
            tracmeld.convert_many([pathlib.Path(source).read_bytes()] * {BATCH}, threads=4)
        print("not stopped")
    except BaseException as error:
        print(type(error).__name__, "after", type(error.__context__).__name__)
    try:
        signal.raise_signal(signal.SIGINT)
    except KeyboardInterrupt:
        print("later KeyboardInterrupt")
""")

SAVE = ["linkat:signal=SIGINT:when=1", "renameat:delay_enter=500000:when=1"]
START = ["clone3:signal=SIGINT:when=1", "set_robust_list:delay_enter=500000:when=1"]
ONCE = "KeyboardInterrupt after NoneType\nlater KeyboardInterrupt\n"
# (name, call, strace injections, output)
AGAIN_CASES = [
    ("convert_files", "files", SAVE + ["fsync:signal=SIGINT:when=2"], ONCE),
    ("convert_tree", "tree", SAVE + ["fsync:signal=SIGINT:when=2"], ONCE),
    ("convert_many", "many", START + ["mprotect:signal=SIGINT:when=1"], ONCE),
    ("SIGTERM's handler after SIGINT's", "files", SAVE + ["fsync:signal=SIGTERM:when=2"],
     "SystemExit after KeyboardInterrupt\nlater KeyboardInterrupt\n"),
]


def ignore_sigint():
    signal.signal(signal.SIGINT, signal.SIG_IGN)


@pytest.mark.skipif(shutil.which("strace") is None,
                    reason="strace is not installed: it sends the signals during the calls")
@pytest.mark.parametrize("name, call, injections, output", AGAIN_CASES,
                         ids=[case[0] for case in AGAIN_CASES])
def test_signal_again_while_a_call_stops(name, call, injections, output, tmp_path):
    source, target = tmp_path / ("src" if call == "tree" else "song.mid"), tmp_path / "out"
    if call == "tree":
        source.mkdir()
        target.mkdir()
        for index in range(BATCH):
            (source / f"{index}.mid").write_bytes(SONG)
            (target / f"{index}.mid").write_bytes(EARLIER)
    elif call == "files":
        for index in range(BATCH):
            (tmp_path / f"out{index}").write_bytes(EARLIER)
    if call != "tree":
        source.write_bytes(SONG)
    command = ["strace", "-f", "-qq", "-o", os.devnull]
    for injection in injections:
        command += ["-e", "inject=" + injection]
    command += [sys.executable, "-c", AGAIN, call, str(source), str(target)]
    run = subprocess.run(command, capture_output=True, text=True, timeout=120, check=False,
                         preexec_fn=ignore_sigint)
    assert (run.returncode, run.stdout, run.stderr) == (0, output, "")


# Ctrl-C in a batch. The first file is saved to a FIFO: once the reader's open
# returns, the save is writing, and it cannot finish before the reader reads,
# since the output is larger than a pipe holds. SIGINT comes then; the reader
# waits longer than the batch's 0.1 s between looks at signals before it
# reads. The save in progress is finished, no other file is started, and
# KeyboardInterrupt propagates.
INTERRUPTED = textwrap.dedent("""
    import os, signal, sys, threading, time, tracmeld
    source, fifo, folder = sys.argv[1:]
    received = []
    def read_it():
        with open(fifo, "rb") as pipe:
            signal.pthread_kill(threading.get_ident(), signal.SIGINT)  # sets Python's flag
            time.sleep(0.3)
            received.append(pipe.read())
    reader = threading.Thread(target=read_it)
    reader.start()
    pairs = [(source, fifo)] + [(source, os.path.join(folder, f"{i}.mid")) for i in range(50)]
    try:
        tracmeld.convert_files(pairs, threads=1)
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
    reader.join()
    print(received == [tracmeld.convert(open(source, "rb").read())], os.listdir(folder))
""")


def test_ctrl_c_stops_a_batch(tmp_path):
    source = tmp_path / "song.mid"
    source.write_bytes(smf(1, ["00 90 3C 64, 10 80 3C 40" * 20000 + ", 00 FF 2F 00"] * 2))
    assert len(tracmeld.convert(source.read_bytes())) > 65536 * 2
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    folder = tmp_path / "out"
    folder.mkdir()
    run = subprocess.run([sys.executable, "-c", INTERRUPTED, str(source), str(fifo), str(folder)],
                         capture_output=True, text=True, timeout=120, check=False)
    assert (run.returncode, run.stdout, run.stderr) == (0, "KeyboardInterrupt\nTrue []\n", "")


def test_install_save_cleanup_keeps_python_handlers():
    """Handlers set in Python before and after the call are called as usual."""
    code = textwrap.dedent("""
        import os, signal, tracmeld
        signal.signal(signal.SIGTERM, lambda number, frame: print("SIGTERM handled"))
        tracmeld.install_save_cleanup()
        tracmeld.install_save_cleanup()
        os.kill(os.getpid(), signal.SIGTERM)
        signal.signal(signal.SIGHUP, lambda number, frame: print("SIGHUP handled"))
        os.kill(os.getpid(), signal.SIGHUP)
        print(signal.getsignal(signal.SIGINT) is signal.default_int_handler)
    """)
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=120, check=False)
    assert (run.returncode, run.stdout, run.stderr) == (
        0, "SIGTERM handled\nSIGHUP handled\nTrue\n", "")


# Signals a process of its own sends without pause (until it is orphaned)
# while the module's cleanup is installed again and again; a thread of the
# tested process sleeps meanwhile, so that a signal held back on the
# installing thread is delivered there.
HAMMERED = textwrap.dedent("""
    import os, signal, subprocess, sys, threading, tracmeld
    caught = []
    signal.signal(signal.SIGTERM, lambda number, frame: caught.append(number))
    stop = threading.Event()
    waiting = threading.Thread(target=stop.wait, args=(60,))
    waiting.start()
    sender = subprocess.Popen([sys.executable, "-c",
                               "import os, signal, sys\\n"
                               "print(flush=True)\\n"
                               "target = int(sys.argv[1])\\n"
                               "while os.getppid() == target: os.kill(target, signal.SIGTERM)",
                               str(os.getpid())], stdout=subprocess.PIPE)
    sender.stdout.readline()
    for _ in range(2000):
        tracmeld.install_save_cleanup()
    sender.kill()
    sender.wait()
    # A signal the other thread took may trip there late, once the signal
    # module is gone at exit ("ignored due to race condition"): joined, it has.
    stop.set()
    waiting.join()
    print("handled" if caught else "not sent")
""")


def test_install_save_cleanup_never_swaps_a_handler():
    """A signal with a handler of Python's meets that handler on every thread
    while install_save_cleanup runs: the handler is never swapped, not even
    for a moment."""
    run = subprocess.run([sys.executable, "-c", HAMMERED], capture_output=True, text=True,
                         timeout=120, check=False)
    assert (run.returncode, run.stdout, run.stderr) == (0, "handled\n", "")
