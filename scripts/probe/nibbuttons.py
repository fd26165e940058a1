#!/usr/bin/python3
"""Lists the controls of an interface file with their centres in window points, as a start for a
state's button table in states.json (screens that lay out controls in code need a look at a
screenshot)."""
import json
import sys

CONTROLS = ("UIButton", "UISwitch", "UISegmentedControl", "UISlider", "UITextField", "UITextView")


def walk(node, ox, oy, out, path):
    x, y, w, h = node.get("frame", [0, 0, 0, 0])
    ax, ay = ox + x, oy + y
    props = node.get("properties", {})
    if props.get("hidden"):
        return
    cls = node.get("class", "")
    if cls in CONTROLS:
        name = props.get("title") or node.get("outlet") or props.get("image") or f"{cls}{props.get('tag', '')}"
        out.append((str(name), round(ax + w / 2), round(ay + h / 2), cls))
    for s in node.get("subviews", []):
        walk(s, ax, ay, out, path + [cls])


def main():
    with open(sys.argv[1]) as f:
        d = json.load(f)
    out = []
    walk(d["root"], 0, 0, out, [])
    for name, x, y, cls in out:
        print(f"{name}\t{x}\t{y}\t{cls}")


if __name__ == "__main__":
    main()
