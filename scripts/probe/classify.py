#!/usr/bin/python3
"""Sorts a sweep's pairs whose screen differed from the first tap alone: those whose first tap
changed nothing on screen and whose result is the second tap's alone (a tap beside a modal sheet, on
a tab already chosen) are set apart; the rest are listed to be looked at.

  scripts/probe/classify.py /tmp/sweep/home /tmp/sweep/editor ...
"""
import json
import os
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pairsweep import differs  # noqa: E402


def main():
    states = json.load(open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "states.json")))
    alone, look = [], []
    for out in sys.argv[1:]:
        with open(os.path.join(out, "runs.jsonl")) as f:
            for line in f:
                r = json.loads(line)
                if not r.get("screen_differs"):
                    continue
                d = os.path.join(out, r["state"])
                mask = states.get(r["state"], {}).get("mask")
                tag = f'{r["state"]}: {r["a"]}+{r["b"]}@{r["gap"]} disk {r.get("disk")}'
                try:
                    state = Image.open(os.path.join(d, "state.png"))
                    first = Image.open(os.path.join(d, f'single-{r["a"]}.png'))
                    second = Image.open(os.path.join(d, f'single-{r["b"]}.png'))
                    pair = Image.open(os.path.join(d, f'pair-{r["a"]}-{r["b"]}-{r["gap"]}.png'))
                except FileNotFoundError:
                    look.append(tag + " (pictures missing)")
                    continue
                if not differs(first, state, 3.0, mask) and not differs(pair, second, 3.0, mask):
                    alone.append(tag)
                else:
                    look.append(tag)
    print(f"first tap a no-op, the second acting alone: {len(alone)}")
    for t in alone:
        print("  " + t)
    print(f"to look at: {len(look)}")
    for t in look:
        print("  " + t)


if __name__ == "__main__":
    main()
