#!/usr/bin/python3
"""Counts of a pair sweep's records, state by state: buttons, single taps, pairs at each spacing,
runs that ended the app or left a blank window, runs whose screen or disk differed from the first
tap alone (each to be looked at), runs that never reached their state.

  scripts/probe/summary.py /tmp/sweep/*/runs.jsonl
"""
import collections
import json
import sys


def main():
    states = collections.defaultdict(lambda: {"buttons": set(), "single": 0, "pairs": collections.Counter(),
                                              "ended": 0, "blank": 0, "screen": [], "disk": [], "unreached": 0})
    for path in sys.argv[1:]:
        with open(path) as f:
            for line in f:
                r = json.loads(line)
                s = states[r["state"]]
                if r.get("error"):
                    s["unreached"] += 1
                    continue
                s["buttons"].add(r["a"])
                if r.get("b"):
                    s["buttons"].add(r["b"])
                if r["kind"] == "single":
                    s["single"] += 1
                else:
                    s["pairs"][r["gap"]] += 1
                s["ended"] += bool(r.get("ended"))
                s["blank"] += bool(r.get("blank"))
                tag = f'{r["a"]}+{r.get("b")}@{r["gap"]}'
                if r.get("screen_differs"):
                    s["screen"].append(tag)
                if r.get("disk_differs"):
                    s["disk"].append(tag + str(r.get("disk")))
    total = collections.Counter()
    gaps = sorted({g for s in states.values() for g in s["pairs"]})
    print("state\tbuttons\tsingle\t" + "\t".join(f"{g}ms" for g in gaps) + "\tended\tblank\tunreached")
    for name, s in sorted(states.items()):
        print(f'{name}\t{len(s["buttons"])}\t{s["single"]}\t' + "\t".join(str(s["pairs"][g]) for g in gaps) +
              f'\t{s["ended"]}\t{s["blank"]}\t{s["unreached"]}')
        for g in gaps:
            total[g] += s["pairs"][g]
        for k in ("single", "ended", "blank", "unreached"):
            total[k] += s[k]
        total["buttons"] += len(s["buttons"])
    print("total\t" + "\t".join(f"{k}={v}" for k, v in total.items()))
    for name, s in sorted(states.items()):
        if s["screen"] or s["disk"]:
            print(f"{name}: screen differs {s['screen']}; disk differs {s['disk']}")


if __name__ == "__main__":
    main()
