"""The player benchmark: the CPU and memory of vexa while a movie plays, against a peer that is
a bare GTK window with a WebKitGTK view of default settings playing the same movie in Ruffle,
once with the renderer Ruffle picks by itself and once with the canvas renderer. Beside them, the
engine's floor: a bare page that fills a canvas the stage's size and turns a shape on it 24 times
a second, painted as vexa paints without a graphics processor (no Ruffle, no sound): the least
the engine costs to show such frames on the machine, whatever the player does. Each run starts
the program, lets the movie play for the warm-up, then counts the CPU-seconds (user and system,
from /proc/<pid>/stat) of the program and every process under it (the web engine's web and
network processes) over the measured time, and samples their summed RSS every second. Runs
alternate between the programs, so a machine that others load at the same time weighs on each
alike. Prints per movie the medians, then the ratios of the movie on which vexa fares worse.
The warm-up counts from the movie's first frame (it asks the site for "playing.txt"). Run it
under an X display (xvfb-run).
    player_bench.py <vexa> <peer.py> <ruffle folder> <movie.swf>... [--runs N] [--seconds S]
                    [--warmup W] [--shots DIR]"""
import argparse
import functools
import http.server
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TICK = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")
HERE = os.path.dirname(os.path.abspath(__file__))


def children_map():
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    return children


def tree(root):
    """The root and every process under it."""
    children = children_map()
    pids, todo = [], [root]
    while todo:
        pid = todo.pop()
        pids.append(pid)
        todo.extend(children.get(pid, []))
    return pids


def cpu_seconds(pids):
    """CPU-seconds (user + system) of each process, by pid."""
    times = {}
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            times[pid] = (int(fields[11]) + int(fields[12])) / TICK
        except OSError:
            pass
    return times


def rss_mb(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/statm" % pid) as f:
                total += int(f.read().split()[1]) * PAGE
        except OSError:
            pass
    return total / (1 << 20)


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".wasm": "application/wasm", ".js": "text/javascript",
                             ".swf": "application/x-shockwave-flash", ".xml": "text/xml"})

    # Set when a movie asks for "playing.txt", which it does at its first frame.
    playing = threading.Event()

    def do_GET(self):
        if self.path.split("?")[0].endswith("/playing.txt"):
            Handler.playing.set()
            self.send_response(200)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")
            return
        super().do_GET()

    def log_message(self, *args):
        pass


def measure(argv, env, warmup, seconds, shot):
    """Starts argv, waits for the movie's first frame and the warm-up after it, and returns
    (CPU-seconds, median RSS in MB) of its tree over the measured time."""
    Handler.playing.clear()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        # A machine that others load can take long to start the web engine.
        if not Handler.playing.wait(120):
            raise RuntimeError("%s: the movie did not start playing" % argv[0])
        time.sleep(warmup)
        if proc.poll() is not None:
            raise RuntimeError("%s ended during the warm-up (%s)" % (argv[0], proc.returncode))
        if shot:
            subprocess.run(["import", "-window", "root", shot],
                           check=False)
        before = cpu_seconds(tree(proc.pid))
        samples = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            time.sleep(min(1.0, max(0.0, end - time.monotonic())))
            samples.append(rss_mb(tree(proc.pid)))
        after = cpu_seconds(tree(proc.pid))
        if proc.poll() is not None:
            raise RuntimeError("%s ended while measured (%s)" % (argv[0], proc.returncode))
        used = sum(t - before.get(pid, 0.0) for pid, t in after.items())
        return used, statistics.median(samples)
    finally:
        pids = tree(proc.pid)
        for pid in pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vexa")
    parser.add_argument("peer")
    parser.add_argument("ruffle")
    parser.add_argument("movies", nargs="+")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--warmup", type=float, default=10)
    parser.add_argument("--shots", help="a screenshot of each program's stage after the warm-up")
    # The peer needs Python with GTK's introspection (PyGObject), which the system's Python has.
    parser.add_argument("--peer-python", default="/usr/bin/python3")
    parser.add_argument("--only", help="comma-separated programs to run (vexa,peer-default,...)")
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="vexa-bench-player-")
    site = os.path.join(root, "site")
    os.makedirs(site)
    os.symlink(os.path.abspath(args.ruffle), os.path.join(site, "ruffle"))
    shutil.copy(os.path.join(HERE, "peer.html"), site)
    shutil.copy(os.path.join(HERE, "floor.html"), site)
    names = []
    for movie in args.movies:
        name = os.path.splitext(os.path.basename(movie))[0]
        os.makedirs(os.path.join(site, name))
        shutil.copy(movie, os.path.join(site, name, "vexa.swf"))
        with open(os.path.join(site, name, "vexa.xml"), "w") as f:
            f.write('<?xml version="1.0"?><config><DelMod></DelMod></config>')
        names.append(name)
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Handler, directory=site))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d/" % server.server_port

    def env_for(name, home):
        env = dict(os.environ)
        for var in ("HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                    "APPDATA"):
            env.pop(var, None)
        env["HOME"] = home
        env["VEXA_CONTENT_SITE"] = base + name + "/"
        env["APPDATA"] = os.path.join(home, "appdata")
        return env

    def program(kind, name):
        if kind == "vexa":
            return [args.vexa]
        if kind == "engine-floor":
            return [args.peer_python, args.peer, base + "floor.html", "painted"]
        page = base + "peer.html?movie=" + base + name + "/vexa.swf"
        if kind == "peer-canvas":
            page += "&renderer=canvas"
        return [args.peer_python, args.peer, page]


    kinds = ["vexa", "peer-default", "peer-canvas", "engine-floor"]
    if args.only:
        kinds = [k for k in kinds if k in args.only.split(",")]
    results = {(n, k): [] for n in names for k in kinds}
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    try:
        for run in range(args.runs):
            for name in names:
                # Each run starts with another program, so none always follows the same one.
                order = kinds[run % len(kinds):] + kinds[:run % len(kinds)]
                for kind in order:
                    # The floor plays no movie: once a run is enough.
                    if kind == "engine-floor" and name != names[0]:
                        continue
                    home = tempfile.mkdtemp(dir=root)
                    shot = None
                    if args.shots and run == 0:
                        shot = os.path.join(args.shots, "%s-%s.png" % (name, kind))
                    cpu, rss = measure(program(kind, name), env_for(name, home), args.warmup,
                                       args.seconds, shot)
                    results[(name, kind)].append((cpu, rss))
                    print("run %d %s %s: %.2f CPU-s, %.0f MB" % (run + 1, name, kind, cpu, rss),
                          flush=True)
                    shutil.rmtree(home, ignore_errors=True)
    finally:
        server.shutdown()
        shutil.rmtree(root, ignore_errors=True)

    med = {}
    for (name, kind), values in results.items():
        if not values:
            continue
        med[(name, kind)] = (statistics.median(v[0] for v in values),
                             statistics.median(v[1] for v in values))
    for name in names:
        print("movie %s: " % name + ", ".join(
            "%s %.2f CPU-s %.0f MB" % (kind, med[(name, kind)][0], med[(name, kind)][1])
            for kind in kinds if (name, kind) in med) +
            " (medians of %d runs of %g s)" % (args.runs, args.seconds))
    if "vexa" not in kinds:
        return 0

    def worst(kind, index):
        return max(med[(n, "vexa")][index] / med[(n, kind)][index] for n in names)

    if "peer-default" in kinds:
        print("player cpu vexa/peer-default: %.2f" % worst("peer-default", 0))
    if "peer-canvas" in kinds:
        print("player cpu vexa/peer-canvas: %.2f" % worst("peer-canvas", 0))
    print("player cpu vexa share of a core: %.3f" %
          max(med[(n, "vexa")][0] / args.seconds for n in names))
    if "peer-canvas" in kinds:
        print("player rss vexa/peer-canvas: %.2f" % worst("peer-canvas", 1))
    if "engine-floor" in kinds:
        print("player cpu engine floor share of a core: %.3f" %
              (med[(names[0], "engine-floor")][0] / args.seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
