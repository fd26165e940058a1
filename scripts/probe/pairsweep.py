#!/usr/bin/python3
"""Quick pairs of taps in the window host, screen by screen.

For each screen state (reached from a fresh start by a list of taps) and each ordered pair of its
buttons, the app is started anew on a copy of a prepared data folder and photo library, led to the
state, and given two mouse clicks (XTest) a set time apart. Once the window is still again the
picture and the files on disk are compared with what the first click alone gives.

Not part of CI: it needs an X server (Xvfb), python3-xlib and python3-pil, and runs for a long time.

  scripts/probe/pairsweep.py --display :7 --states scripts/probe/states.json --only home \
      --spacings 0,50 --out /tmp/sweep

The states file maps a state's name to {"path": [[x, y, wait_s], ...], "buttons": {name: [x, y]},
"mask": [[x0, y0, x1, y1], ...]} in window points (the window is 320 x 568 at scale 1); the masked
parts (a collage's randomly picked layout) are left out of every comparison.
"""
import argparse
import itertools
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageChops, ImageStat
from Xlib import X, display as xdisplay
from Xlib.ext import xtest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


class Window:
    def __init__(self, name):
        self.d = xdisplay.Display(name)
        self.root = self.d.screen().root

    def find(self, pid, timeout=20.0):
        end = time.time() + timeout
        atom = self.d.intern_atom("_NET_WM_PID")
        while time.time() < end:
            for w in self._all(self.root):
                try:
                    if w.get_wm_name() == "Vorandel":
                        geo = w.get_geometry()
                        if geo.width >= 300:
                            p = w.get_full_property(atom, X.AnyPropertyType)
                            if p is None or p.value[0] == pid:
                                self.win = w
                                return True
                except Exception:
                    pass
            time.sleep(0.1)
        return False

    def _all(self, w):
        try:
            kids = w.query_tree().children
        except Exception:
            return []
        out = []
        for k in kids:
            out.append(k)
            out.extend(self._all(k))
        return out

    def origin(self):
        t = self.win.translate_coords(self.root, 0, 0)
        return -t.x, -t.y

    def grab(self):
        for _ in range(50):
            try:
                return self._grab()
            except Exception:
                # Not mapped yet (or going): try again shortly.
                time.sleep(0.1)
        return self._grab()

    def _grab(self):
        g = self.win.get_geometry()
        raw = self.win.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF)
        return Image.frombytes("RGB", (g.width, g.height), raw.data, "raw", "BGRX")

    def click(self, x, y):
        ox, oy = self.origin()
        xtest.fake_input(self.d, X.MotionNotify, x=ox + int(x), y=oy + int(y))
        xtest.fake_input(self.d, X.ButtonPress, 1)
        xtest.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()

    def pair(self, a, b, gap_ms):
        ox, oy = self.origin()
        xtest.fake_input(self.d, X.MotionNotify, x=ox + int(a[0]), y=oy + int(a[1]))
        xtest.fake_input(self.d, X.ButtonPress, 1)
        xtest.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()
        if gap_ms:
            time.sleep(gap_ms / 1000.0)
        xtest.fake_input(self.d, X.MotionNotify, x=ox + int(b[0]), y=oy + int(b[1]))
        xtest.fake_input(self.d, X.ButtonPress, 1)
        xtest.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()


def is_home(img):
    """The home screen: its coloured feature buttons where they stand (its background changes with
    the time it appeared, and its bubbles never stop moving)."""
    px = img.convert("RGB").load()
    cam, hdr, edit, col = px[25, 155], px[170, 155], px[25, 230], px[170, 230]
    return (cam[2] > cam[0] + 40 and hdr[0] > hdr[2] + 40 and edit[1] > edit[0] + 25 and
            col[0] > col[1] + 25 and col[2] > col[1] + 25)


def is_camera(img):
    """The camera: its dark footer with the round shutter (its preview is live)."""
    px = img.convert("RGB").load()
    shutter, bar = px[160, 505], px[100, 545]
    return shutter[0] > 200 and max(bar) < 60


def small(img):
    img = img.convert("L")
    if is_camera(img.convert("RGB")):
        img = img.copy()
        img.paste(0, (0, 44, 320, 468))
    return img.resize((80, 142))


def masked(img, rects):
    if not rects:
        return img
    img = img.copy()
    for r in rects:
        img.paste((0, 0, 0), tuple(r))
    return img


def differs(a, b, tol, mask=None):
    a, b = masked(a, mask), masked(b, mask)
    ha, hb = is_home(a), is_home(b)
    if ha or hb:
        return ha != hb
    return ImageStat.Stat(ImageChops.difference(small(a), small(b))).mean[0] > tol


def blank(img):
    s = ImageStat.Stat(img.convert("L"))
    return s.stddev[0] < 1.0


def settle(win, proc, most=6.0, still=0.6):
    """Waits until the picture stops changing for `still` seconds (or `most` have passed)."""
    end = time.time() + most
    last = win.grab()
    since = time.time()
    while time.time() < end:
        time.sleep(0.05)
        if proc.poll() is not None:
            return None
        cur = win.grab()
        if differs(cur, last, 0.5):
            last, since = cur, time.time()
        elif time.time() - since >= still:
            return cur
    return last


def files(folder):
    out = {}
    for base, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(base, n)
            out[os.path.relpath(p, folder)] = os.path.getsize(p)
    return out


def sent(requests, key):
    """The requests the loopback share server got under this run's service key, logins aside."""
    if not requests or not os.path.exists(requests):
        return 0
    with open(requests) as f:
        return sum(1 for line in f if f"AuthKey={key}&" in line and "getlogin/" not in line)


def traces(home, library, outbox, requests=None):
    """What is on disk: the album's photo files, the photo library's files, the mails written, and
    what reached the share server."""
    docs = os.path.join(home, "Documents", "PhotoLibrary")
    out = {
        "album": len([f for f in files(docs) if f.lower().endswith((".jpg", ".jpeg", ".png"))]),
        "library": len(files(library)),
        "outbox": len(files(outbox)),
    }
    if requests:
        out["sent"] = sent(requests, os.path.basename(os.path.dirname(home)))
    return out


class Sweep:
    def __init__(self, args):
        self.args = args
        self.app = args.app
        self.win = Window(args.display)
        os.makedirs(args.out, exist_ok=True)
        self.log = open(os.path.join(args.out, "runs.jsonl"), "a")
        self.reached = {}

    def start(self, path):
        """A fresh start on copies of the prepared folders, led along `path`. Returns (proc, dirs)."""
        scratch = tempfile.mkdtemp(prefix="pairsweep-", dir=self.args.scratch)
        home, library, outbox = (os.path.join(scratch, n) for n in ("home", "library", "outbox"))
        shutil.copytree(self.args.home, home)
        shutil.copytree(self.args.photos, library)
        os.makedirs(outbox)
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.args.display, "VORANDEL_HOST": "window", "VORANDEL_HOME": home,
            "VORANDEL_PHOTO_LIBRARY": library, "VORANDEL_OUTBOX": outbox, "HOME": scratch,
            "VORANDEL_RESOURCES": self.args.resources,
        })
        env.setdefault("VORANDEL_LOCATION", "48.85,2.35")
        for k, v in self.args.env:
            env[k] = v
        if self.args.requests:
            # Each run its own service key, so the share server's log tells the runs apart.
            env["VORANDEL_SHARE_SERVICE_KEY"] = os.path.basename(scratch)
        proc = subprocess.Popen([self.app], env=env, stdout=subprocess.DEVNULL, stderr=open(os.path.join(scratch, "stderr"), "w"))
        if not self.win.find(proc.pid):
            self.stop(proc)
            return None, (scratch, home, library, outbox)
        settle(self.win, proc, most=8.0)
        # The home screen fades in (0.6 s) holding the touches; its moving bubbles hide the end.
        time.sleep(1.2)
        for step in path:
            x, y, w = step
            self.win.click(x, y)
            time.sleep(w)
            settle(self.win, proc, most=max(2.0, w))
        return proc, (scratch, home, library, outbox)

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(3)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def run(self, state, how, first, second, gap):
        for _ in range(3):
            rec, img, scratch = self.run_once(state, how, first, second, gap)
            if rec.get("error") != "state not reached":
                return rec, img, scratch
            shutil.rmtree(scratch, ignore_errors=True)
        return rec, img, scratch

    def run_once(self, state, how, first, second, gap):
        """One run: the first button alone (second None) or a pair. Returns the record."""
        proc, (scratch, home, library, outbox) = self.start(how["path"])
        rec = {"state": state, "a": first, "b": second, "gap": gap}
        if proc is None:
            rec["error"] = "no window"
            return rec, None, scratch
        # A loaded machine can drop a tap of the way there (one falling in a screen change): a run
        # that did not reach the state is not counted.
        here = self.win.grab()
        if state in self.reached and differs(here, self.reached[state], self.args.tol, how.get("mask")):
            rec["error"] = "state not reached"
            sdir = os.path.join(self.args.out, state)
            os.makedirs(sdir, exist_ok=True)
            here.save(os.path.join(sdir, f"notreached-{first}-{second}-{gap}-{int(time.time())}.png"))
            self.stop(proc)
            return rec, None, scratch
        self.reached.setdefault(state, here)
        before = traces(home, library, outbox, self.args.requests)
        bt = how["buttons"]
        if second is None:
            self.win.click(*bt[first])
        else:
            self.win.pair(bt[first], bt[second], gap)
        img = settle(self.win, proc, most=self.args.settle, still=self.args.still)
        time.sleep(0.3)
        if img is not None and proc.poll() is None:
            img = self.win.grab()
        rec["ended"] = proc.poll() is not None
        rec["blank"] = img is not None and blank(img)
        after = traces(home, library, outbox, self.args.requests)
        rec["disk"] = {k: after[k] - before[k] for k in after}
        self.stop(proc)
        return rec, img, scratch

    def explore(self, states):
        """A screenshot of each state as reached, to check its buttons."""
        for state, how in states.items():
            proc, (scratch, *_rest) = self.start(how["path"])
            if proc is not None:
                self.win.grab().save(os.path.join(self.args.out, f"state-{state}.png"))
                self.stop(proc)
            shutil.rmtree(scratch, ignore_errors=True)

    def sweep(self, states, spacings, pairs_filter=None, repeat=1):
        for state, how in states.items():
            names = list(how["buttons"])
            firsts = {a for a, _ in pairs_filter} if pairs_filter else set(names)
            refs = {}
            sdir = os.path.join(self.args.out, state)
            os.makedirs(sdir, exist_ok=True)
            # The state as reached, to check every later run against.
            proc, (scratch, *_rest) = self.start(how["path"])
            if proc is not None:
                self.reached[state] = self.win.grab()
                self.reached[state].save(os.path.join(sdir, "state.png"))
                self.stop(proc)
            shutil.rmtree(scratch, ignore_errors=True)
            for a in names:
                if a not in firsts:
                    continue
                rec, img, scratch = self.run(state, how, a, None, 0)
                if img is not None:
                    img.save(os.path.join(sdir, f"single-{a}.png"))
                refs[a] = (rec, img)
                rec["kind"] = "single"
                self.log.write(json.dumps(rec) + "\n")
                self.log.flush()
                shutil.rmtree(scratch, ignore_errors=True)
            for gap in spacings:
                for (a, b), _ in itertools.product(itertools.product(names, names), range(repeat)):
                    if pairs_filter and (a, b) not in pairs_filter:
                        continue
                    rec, img, scratch = self.run(state, how, a, b, gap)
                    rec["kind"] = "pair"
                    ref_rec, ref_img = refs[a]
                    if img is not None and ref_img is not None:
                        rec["screen_differs"] = differs(img, ref_img, self.args.tol, how.get("mask"))
                        if rec["screen_differs"]:
                            img.save(os.path.join(sdir, f"pair-{a}-{b}-{gap}.png"))
                            # A first tap that changes nothing on screen (one beside a modal
                            # sheet, a tab already chosen) leaves the second to act alone.
                            mask = how.get("mask")
                            first_noop = state in self.reached and not differs(ref_img, self.reached[state], self.args.tol, mask)
                            alone = refs.get(b, (None, None))[1]
                            rec["first_noop"] = first_noop
                            rec["as_second_alone"] = alone is not None and not differs(img, alone, self.args.tol, mask)
                    rec["disk_differs"] = rec.get("disk") != ref_rec.get("disk")
                    flag = rec.get("ended") or rec.get("blank") or rec.get("screen_differs") or rec["disk_differs"]
                    print(("!! " if flag else "   ") + json.dumps(rec), flush=True)
                    self.log.write(json.dumps(rec) + "\n")
                    self.log.flush()
                    shutil.rmtree(scratch, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--display", required=True)
    p.add_argument("--states", default=os.path.join(HERE, "states.json"))
    p.add_argument("--only", default="")
    p.add_argument("--spacings", default="0,50")
    p.add_argument("--pairs", default="", help="a,b;c,d: only these ordered pairs")
    p.add_argument("--app", default=os.path.join(ROOT, "build/release/app/main/vorandel"))
    p.add_argument("--resources", default=os.path.join(ROOT, "build/release/resources"))
    p.add_argument("--home", required=True, help="a prepared data folder (guide seen)")
    p.add_argument("--photos", required=True, help="a folder of camera photos")
    p.add_argument("--scratch", default=tempfile.gettempdir())
    p.add_argument("--out", required=True)
    p.add_argument("--settle", type=float, default=4.0)
    p.add_argument("--tol", type=float, default=3.0)
    p.add_argument("--still", type=float, default=0.6, help="seconds without change that end a run")
    p.add_argument("--requests", default="", help="the loopback share server's request log")
    p.add_argument("--repeat", type=int, default=1, help="runs of each pair")
    p.add_argument("--explore", action="store_true", help="only screenshot each state")
    p.add_argument("--env", action="append", default=[], type=lambda s: tuple(s.split("=", 1)))
    args = p.parse_args()
    with open(args.states) as f:
        states = json.load(f)
    if args.only:
        wanted = args.only.split(",")
        states = {k: v for k, v in states.items() if k in wanted}
    pf = None
    if args.pairs:
        pf = {tuple(x.split(",")) for x in args.pairs.split(";")}
    sweep = Sweep(args)
    if args.explore:
        sweep.explore(states)
    else:
        sweep.sweep(states, [int(s) for s in args.spacings.split(",")], pf, args.repeat)


if __name__ == "__main__":
    sys.exit(main())
