#!/usr/bin/env python3
"""Writes the SVG icons of res/ (both theme folders and the root files).

One glyph table drawn on a 64 x 64 grid (menu: 48 x 48, cover: 64 x 78) with
round 4 px strokes; each theme gets the same drawing in its own colour.
Run from anywhere: python3 res/draw_icons.py
With --gif it also redraws the busy animation process.gif (needs
ImageMagick 6 at /usr/bin/convert).
"""
import math
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

LIGHT = "#222425"
DARK = "#FFFFFF"
LINK_LIGHT = "#005FB8"
LINK_DARK = "#7DCAFA"
WARNING = "#E76F51"
EDITION_BG = "#005FB8"
EDITION_FG = "#F3F9FE"


def n(v):
    """Short number text."""
    s = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if s == "-0" else s


def star_points(cx, cy, outer, inner):
    pts = []
    for i in range(10):
        r = outer if i % 2 == 0 else inner
        a = math.radians(-90 + i * 36)
        pts.append(f"{n(cx + r * math.cos(a))},{n(cy + r * math.sin(a))}")
    return " ".join(pts)


def gear_path(cx, cy, outer, inner, teeth):
    """Closed outline of a gear: flat-topped teeth."""
    step = 2 * math.pi / teeth
    cmds = []
    for i in range(teeth):
        a = -math.pi / 2 + i * step
        # valley, flank up, top, flank down
        for ang, r in ((a - step * 0.5, inner), (a - step * 0.22, inner),
                       (a - step * 0.15, outer), (a + step * 0.15, outer),
                       (a + step * 0.22, inner)):
            x, y = cx + r * math.cos(ang), cy + r * math.sin(ang)
            cmds.append(("M" if not cmds else "L") + f"{n(x)} {n(y)}")
    return " ".join(cmds) + " Z"


STAR = star_points(32, 34, 25, 11)

# Glyphs: SVG elements drawn with the group's stroke colour; "{c}" stands for
# that colour where an element is filled.
GLYPHS = {
    "home": '<path d="M9 30 L32 10 L55 30"/><path d="M15 25 V54 H49 V25"/>'
            '<path d="M27 54 V40 H37 V54"/>',
    "star": f'<polygon points="{STAR}"/>',
    "starFilled": f'<polygon points="{STAR}" fill="{{c}}"/>',
    "image": '<rect x="7" y="11" width="50" height="42" rx="6"/>'
             '<circle cx="22" cy="25" r="5"/>'
             '<path d="M9 48 L24 34 L35 44 L43 37 L55 48"/>',
    "audio": '<path d="M24 46 V15 L52 9 V40"/><path d="M24 23 L52 17"/>'
             '<ellipse cx="17" cy="46" rx="7" ry="6" fill="{c}"/>'
             '<ellipse cx="45" cy="40" rx="7" ry="6" fill="{c}"/>',
    "video": '<rect x="6" y="16" width="36" height="32" rx="6"/>'
             '<path d="M42 28 L58 19 V45 L42 36"/>',
    "book": '<path d="M32 17 C26 12 16 11 7 13 V51 C16 49 26 50 32 55 '
            'C38 50 48 49 57 51 V13 C48 11 38 12 32 17 Z"/><path d="M32 17 V55"/>',
    "pdf": '<path d="M14 6 H38 L51 19 V58 H14 Z"/><path d="M38 6 V19 H51"/>'
           '<g stroke-width="3"><path d="M19 47 V34 H23.5 A3.5 3.5 0 0 1 23.5 41 H19"/>'
           '<path d="M29 34 V47 H31.5 A6.5 6.5 0 0 0 31.5 34 Z"/>'
           '<path d="M41 47 V34 H47 M41 40.5 H46"/></g>',
    "tool": '<rect x="7" y="24" width="50" height="30" rx="5"/>'
            '<path d="M23 24 V17 A3 3 0 0 1 26 14 H38 A3 3 0 0 1 41 17 V24"/>'
            '<path d="M7 37 H27 M37 37 H57"/><rect x="27" y="33" width="10" height="8" rx="2"/>',
    "settings": f'<path d="{gear_path(32, 32, 25, 18.5, 8)}"/><circle cx="32" cy="32" r="8"/>',
    "search": '<circle cx="28" cy="28" r="17"/><path d="M40.5 40.5 L55 55"/>',
    "clear": '<circle cx="32" cy="32" r="23"/><path d="M24 24 L40 40 M40 24 L24 40"/>',
    "config": '<path d="M9 16 H18 M28 16 H55 M9 32 H36 M46 32 H55 M9 48 H22 M32 48 H55"/>'
              '<circle cx="23" cy="16" r="5"/><circle cx="41" cy="32" r="5"/>'
              '<circle cx="27" cy="48" r="5"/>',
    "output": '<path d="M7 18 A4 4 0 0 1 11 14 H23 L29 20 H53 A4 4 0 0 1 57 24 V48 '
              'A4 4 0 0 1 53 52 H11 A4 4 0 0 1 7 48 Z"/>'
              '<path d="M22 36 H41 M34 29 L41 36 L34 43"/>',
    "check": '<circle cx="32" cy="32" r="23"/><path d="M21 33 L29 41 L44 25"/>',
    "add": '<path d="M14 6 H38 L51 19 V58 H14 Z"/><path d="M38 6 V19 H51"/>'
           '<path d="M32.5 29 V49 M22.5 39 H42.5"/>',
    "arrowUp": '<path d="M14 42 L32 24 L50 42" stroke-width="6"/>',
    "arrowDown": '<path d="M14 22 L32 40 L50 22" stroke-width="6"/>',
    # indicators are shown at 20 px: a heavier line
    "checkbox": '<rect x="9" y="9" width="46" height="46" rx="9" stroke-width="5"/>',
    "checkboxOn": '<rect x="9" y="9" width="46" height="46" rx="9" stroke-width="5"/>'
                  '<path d="M20 33 L28.5 41.5 L44.5 24.5" stroke-width="6"/>',
    "radiobox": '<circle cx="32" cy="32" r="23" stroke-width="5"/>',
    "radioboxOn": '<circle cx="32" cy="32" r="23" stroke-width="5"/>'
                  '<circle cx="32" cy="32" r="11" fill="{c}"/>',
    "append": '<path d="M32 13 V51 M13 32 H51"/>',
    "delete": '<path d="M13 32 H51"/>',
    "update": '<circle cx="32" cy="32" r="23"/><path d="M32 44 V21 M22 30 L32 20 L42 30"/>',
    "remove": '<path d="M18 18 L46 46 M46 18 L18 46" stroke-width="5"/>',
    "fail": '<circle cx="32" cy="32" r="23"/><path d="M32 19 V36"/>'
            '<circle cx="32" cy="45" r="3" fill="{c}" stroke="none"/>',
    "clean": '<path d="M11 18 H53"/><path d="M25 18 V13 A2 2 0 0 1 27 11 H37 A2 2 0 0 1 39 13 V18"/>'
             '<path d="M16 18 L18.6 52.3 A4 4 0 0 0 22.6 56 H41.4 A4 4 0 0 0 45.4 52.3 L48 18"/>'
             '<path d="M27 28 V46 M37 28 V46"/>',
    "suite": '<rect x="9" y="9" width="19" height="19" rx="4"/>'
             '<rect x="36" y="9" width="19" height="19" rx="4"/>'
             '<rect x="9" y="36" width="19" height="19" rx="4"/>'
             '<rect x="36" y="36" width="19" height="19" rx="4"/>',
}

STROKE = ('fill="none" stroke="{c}" stroke-width="{w}" '
          'stroke-linecap="round" stroke-linejoin="round"')


def svg(width, height, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="0 0 {width} {height}">{body}</svg>\n')


def stroked(glyph, color, width=4, transform=None):
    attrs = STROKE.format(c=color, w=width)
    if transform:
        attrs += f' transform="{transform}"'
    return f'<g {attrs}>{glyph.format(c=color)}</g>'


def plain(name, color):
    return svg(64, 64, stroked(GLYPHS[name], color))


def cover(color):
    body = ('<rect x="6" y="6" width="52" height="66" rx="7"/>'
            '<circle cx="24" cy="28" r="5"/>'
            '<path d="M8 58 L24 43 L35 53 L43 46 L56 58"/>')
    return svg(64, 78, stroked(body, color))


def menu(color):
    body = "".join(f'<circle cx="{x}" cy="24" r="3.5" fill="{color}"/>' for x in (12, 24, 36))
    return svg(48, 48, body)


def clear(color, backdrop):
    under = f'<rect x="0" y="0" width="64" height="64" fill="{backdrop}"/>' if backdrop else ""
    return svg(64, 64, under + stroked(GLYPHS["clear"], color))


def edition(glyph):
    body = (f'<rect x="0" y="0" width="84" height="84" rx="10" fill="{EDITION_BG}"/>'
            + stroked(GLYPHS[glyph], EDITION_FG, 4.5, "translate(12 12) scale(0.9375)"))
    return svg(84, 84, body)


THEME_ICONS = {
    "home": "home", "favorites": "star", "image": "image", "audio": "audio",
    "video": "video", "book": "book", "pdf": "pdf", "tool": "tool",
    "settings": "settings", "search": "search", "config": "config",
    "output": "output", "success": "check", "add": "add", "arrowUp": "arrowUp",
    "arrowDown": "arrowDown", "checkbox": "checkbox", "checkboxOn": "checkboxOn",
    "radiobox": "radiobox", "radioboxOn": "radioboxOn", "append": "append",
    "delete": "delete",
}

ROOT_STATUS = {
    "update": "update", "star": "star", "starFavorites": "starFilled",
    "remove": "remove", "fail": "fail", "clean": "clean",
}

EDITIONS = {
    "kaSuite": "suite", "kaImage": "image", "kaAudio": "audio", "kaVideo": "video",
    "kaBook": "book", "kaPDF": "pdf", "kaTool": "tool",
}


def write(rel, text):
    path = os.path.join(HERE, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="ascii") as f:
        f.write(text)


def main():
    for theme, color, link, backdrop in (("light", LIGHT, LINK_LIGHT, "#FFFFFF"),
                                         ("dark", DARK, LINK_DARK, None)):
        for name, glyph in THEME_ICONS.items():
            write(f"{theme}/{name}.svg", plain(glyph, color))
        write(f"{theme}/taskSuccess.svg", plain("check", link))
        write(f"{theme}/clear.svg", clear(color, backdrop))
        write(f"{theme}/cover.svg", cover(color))
        write(f"{theme}/menu.svg", menu(color))
    for name, glyph in ROOT_STATUS.items():
        write(f"{name}.svg", plain(glyph, WARNING))
    for name, glyph in EDITIONS.items():
        write(f"{name}.svg", edition(glyph))


def mix(c0, c1, t):
    a = [int(c0[i:i + 2], 16) for i in (1, 3, 5)]
    b = [int(c1[i:i + 2], 16) for i in (1, 3, 5)]
    return "#" + "".join(f"{round(x + (y - x) * t):02X}" for x, y in zip(a, b))


def draw_process():
    """process.gif: 9 frames of a blue arc, fading into a grey ring at its
    tail, turning 40 degrees a frame; 64 x 64, transparent around, a 16-colour
    table, endless loop, delay 0 (the player sets the pace)."""
    convert = "/usr/bin/convert"
    track, head = "#C3CDD8", "#3592E9"
    with tempfile.TemporaryDirectory() as tmp:
        frames = []
        for i in range(9):
            # drawn at 4x, then shrunk for smooth edges; the arc as short
            # segments from tail to head (IM6 strokes elliptic arcs badly)
            args = [convert, "-size", "256x256", "xc:none", "-fill", "none",
                    "-stroke", track, "-strokewidth", "22", "-draw", "circle 128,128 128,42"]
            steps = 24
            for k in range(steps):
                a0 = math.radians(-90 + 40 * i + 5 * k)
                a1 = math.radians(-90 + 40 * i + 5 * (k + 1))
                line = (f"line {n(128 + 86 * math.cos(a0))},{n(128 + 86 * math.sin(a0))} "
                        f"{n(128 + 86 * math.cos(a1))},{n(128 + 86 * math.sin(a1))}")
                args += ["-stroke", mix(track, head, (k + 1) / steps),
                         "-draw", f"stroke-linecap round {line}"]
            frame = os.path.join(tmp, f"f{i}.png")
            subprocess.run(args + ["-resize", "64x64", frame], check=True)
            frames.append(frame)
        palette = os.path.join(tmp, "palette.png")
        subprocess.run([convert, *frames, "+append", "-channel", "A", "-threshold", "50%",
                        "+channel", "+dither", "-colors", "15", "-unique-colors", palette],
                       check=True)
        subprocess.run([convert, "-dispose", "Background", "-delay", "0", "-loop", "0",
                        *frames, "-channel", "A", "-threshold", "50%", "+channel",
                        "+dither", "-remap", palette, os.path.join(HERE, "process.gif")],
                       check=True)


if __name__ == "__main__":
    main()
    if "--gif" in sys.argv[1:]:
        draw_process()
