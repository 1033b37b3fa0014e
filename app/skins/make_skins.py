#!/usr/bin/env python3
"""Makes the program's default skins and pictures from scratch.

make_skins.py OUTDIR writes OUTDIR/Skin/ (Skin.INI and the main window's
images, PlayerSkin.INI and the player's) and OUTDIR/Res/ (icons, the list
header bitmap and the splash picture). Everything is drawn here; the output
is not edited by hand.
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
SS = 4  # supersampling of the drawn shapes

# Dialog base units of the program (pixels = units * 7 / 4 and * 15 / 8).
def dlu(x, y):
    return (x * 7 + 2) // 4, (y * 15 + 4) // 8

# Main dialog template: 321 x 274 units, the song list at (21, 65) 279 x 171.
MAIN_W, MAIN_H = dlu(321, 274)
LIST_X, LIST_Y = dlu(21, 65)
LIST_W, LIST_H = dlu(279, 171)
# Player template: 166 x 61 units.
PLAYER_W, PLAYER_H = dlu(166, 61)

BG_TOP = (34, 41, 54)
BG_BOTTOM = (22, 27, 36)
PANEL = (44, 53, 69)
PANEL_EDGE = (63, 76, 97)
TEXT = (226, 232, 240)
TEXT_DIM = (148, 163, 184)
ACCENT = (56, 189, 248)
ACCENT_DARK = (14, 116, 164)
BURN = (249, 115, 22)
WELL = (250, 251, 253)


def font(size, bold=False):
    name = "DejaVuSans-Bold.ttf" if bold else "DejaVuSans.ttf"
    return ImageFont.truetype(os.path.join(FONT_DIR, name), size)


def gradient(w, h, top, bottom):
    img = Image.new("RGB", (w, h))
    d = ImageDraw.Draw(img)
    for y in range(h):
        t = y / max(1, h - 1)
        d.line([(0, y), (w, y)], fill=tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)))
    return img


def rounded_mask(w, h, radius):
    """White outside the rounded rectangle, black inside (no grey edge)."""
    m = Image.new("RGB", (w, h), (255, 255, 255))
    ImageDraw.Draw(m).rounded_rectangle([0, 0, w - 1, h - 1], radius=radius, fill=(0, 0, 0))
    return m


# ---- Glyphs: drawn on a supersampled square, colour given ---------------------

def glyph(name, size, colour):
    s = size * SS
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    u = s / 24.0  # drawing in a 24-unit box

    def P(*pts):
        return [(x * u, y * u) for x, y in pts]

    w = max(1, int(2.2 * u))
    if name == "new":
        d.polygon(P((6, 3), (14, 3), (19, 8), (19, 21), (6, 21)), outline=colour, width=w)
        d.line(P((14, 3), (14, 8), (19, 8)), fill=colour, width=w)
    elif name == "open":
        d.polygon(P((3, 7), (9, 7), (11, 9), (20, 9), (20, 19), (3, 19)), outline=colour, width=w)
        d.polygon(P((3, 19), (6, 12), (22, 12), (20, 19)), fill=colour)
    elif name == "save":
        d.rounded_rectangle(P((4, 4), (20, 20)), radius=2 * u, outline=colour, width=w)
        d.rectangle(P((8, 4), (16, 9)), fill=colour)
        d.rectangle(P((7, 13), (17, 20)), outline=colour, width=w)
    elif name == "add":
        d.line(P((12, 5), (12, 19)), fill=colour, width=int(w * 1.3))
        d.line(P((5, 12), (19, 12)), fill=colour, width=int(w * 1.3))
    elif name == "del":
        d.line(P((6, 6), (18, 18)), fill=colour, width=int(w * 1.3))
        d.line(P((18, 6), (6, 18)), fill=colour, width=int(w * 1.3))
    elif name == "play":
        d.polygon(P((8, 5), (19, 12), (8, 19)), fill=colour)
    elif name == "pause":
        d.rectangle(P((7, 5), (10, 19)), fill=colour)
        d.rectangle(P((14, 5), (17, 19)), fill=colour)
    elif name == "stop":
        d.rectangle(P((7, 7), (17, 17)), fill=colour)
    elif name in ("rewind", "forward"):
        pts = [((12, 6), (4, 12), (12, 18)), ((20, 6), (12, 12), (20, 18))]
        for tri in pts:
            if name == "forward":
                tri = tuple((24 - x, y) for x, y in tri)
            d.polygon(P(*tri), fill=colour)
    elif name in ("previous", "next"):
        tri = ((17, 6), (8, 12), (17, 18))
        bar = ((6, 6), (8, 18))
        if name == "next":
            tri = tuple((24 - x, y) for x, y in tri)
            bar = ((16, 6), (18, 18))
        d.polygon(P(*tri), fill=colour)
        d.rectangle(P(*bar), fill=colour)
    elif name == "print":
        d.rectangle(P((7, 3), (17, 9)), outline=colour, width=w)
        d.rounded_rectangle(P((3, 9), (21, 17)), radius=2 * u, fill=colour)
        d.rectangle(P((7, 14), (17, 21)), fill=(0, 0, 0, 0), outline=colour, width=w)
    elif name == "burn":
        d.ellipse(P((3, 3), (21, 21)), outline=colour, width=w)
        d.ellipse(P((9, 9), (15, 15)), fill=colour)
    elif name in ("top", "up", "down", "bottom"):
        up = name in ("top", "up")
        tri = ((12, 5), (5, 13), (19, 13)) if up else ((12, 19), (5, 11), (19, 11))
        d.polygon(P(*tri), fill=colour)
        if name == "top":
            d.rectangle(P((5, 3), (19, 5)), fill=colour)
        if name == "bottom":
            d.rectangle(P((5, 19), (19, 21)), fill=colour)
        stem = ((10, 13), (14, 20)) if up else ((10, 4), (14, 11))
        if name in ("up", "down"):
            d.rectangle(P(*stem), fill=colour)
    elif name == "min":
        d.line(P((6, 16), (18, 16)), fill=colour, width=w)
    elif name == "exit":
        d.line(P((7, 7), (17, 17)), fill=colour, width=w)
        d.line(P((17, 7), (7, 17)), fill=colour, width=w)
    elif name == "help":
        d.ellipse(P((3, 3), (21, 21)), outline=colour, width=w)
        d.text((12 * u, 12.5 * u), "?", font=font(int(13 * u), True), fill=colour, anchor="mm")
    elif name == "home":
        d.polygon(P((12, 4), (3, 12), (6, 12), (6, 20), (18, 20), (18, 12), (21, 12)), fill=colour)
        d.rectangle(P((10, 14), (14, 20)), fill=(0, 0, 0, 0))
    elif name == "update":
        d.arc(P((4, 4), (20, 20)), start=200, end=500, fill=colour, width=w)
        d.polygon(P((12, 1), (17, 4), (12, 7)), fill=colour)
    elif name == "disc":
        d.ellipse(P((1, 1), (23, 23)), fill=colour)
        d.ellipse(P((9, 9), (15, 15)), fill=(0, 0, 0, 0))
    elif name == "font":
        d.text((12 * u, 12.5 * u), "A", font=font(int(19 * u), True), fill=colour, anchor="mm")
        d.line(P((4, 22), (20, 22)), fill=colour, width=w)
    elif name == "picture":
        d.rectangle(P((3, 5), (21, 19)), outline=colour, width=w)
        d.polygon(P((5, 17), (10, 10), (14, 15), (16, 13), (19, 17)), fill=colour)
        d.ellipse(P((15, 7), (18, 10)), fill=colour)
    elif name == "colour":
        for (x, y), c in zip(((4, 4), (13, 4), (4, 13), (13, 13)),
                             ((220, 38, 38), (22, 163, 74), (37, 99, 235), (234, 179, 8))):
            d.rounded_rectangle(P((x, y), (x + 7, y + 7)), radius=1.5 * u, fill=c + (colour[3],))
    elif name == "clear":
        d.polygon(P((4, 15), (13, 6), (20, 13), (11, 22)), outline=colour, width=w)
        d.polygon(P((4, 15), (8, 11), (15, 18), (11, 22)), fill=colour)
        d.line(P((11, 22), (21, 22)), fill=colour, width=w)
    elif name == "ok":
        d.line(P((5, 13), (10, 18), (19, 6)), fill=colour, width=int(w * 1.3), joint="curve")
    else:
        raise SystemExit("unknown glyph " + name)
    return img.resize((size, size), Image.LANCZOS)


def paste_glyph(img, name, x, y, size, colour):
    g = glyph(name, size, colour)
    img.paste(g, (int(x), int(y)), g)


# ---- Buttons ------------------------------------------------------------------

STATES = ("main", "over", "down", "disabled")


def draw_button(layers, rect, icon, label=None, style="tool"):
    """Draws one button in its four looks into the four layer images."""
    x, y, w, h = rect
    for state in STATES:
        img = layers[state]
        d = ImageDraw.Draw(img)
        if style == "tool":
            face = {"main": PANEL, "over": (56, 70, 92), "down": ACCENT_DARK, "disabled": PANEL}[state]
            edge = {"main": PANEL_EDGE, "over": ACCENT, "down": ACCENT, "disabled": PANEL_EDGE}[state]
            d.rounded_rectangle([x, y, x + w - 1, y + h - 1], radius=7, fill=face, outline=edge)
        elif style == "burn":
            face = {"main": BURN, "over": (251, 146, 60), "down": (194, 65, 12), "disabled": (88, 72, 64)}[state]
            d.rounded_rectangle([x, y, x + w - 1, y + h - 1], radius=7, fill=face)
        else:  # flat: only a soft circle under the pointer
            if state == "over":
                d.ellipse([x, y, x + w - 1, y + h - 1], fill=(60, 72, 94))
            elif state == "down":
                d.ellipse([x, y, x + w - 1, y + h - 1], fill=ACCENT_DARK)
        colour = {"main": TEXT, "over": (255, 255, 255), "down": (255, 255, 255), "disabled": (90, 102, 122)}[state]
        if style == "burn" and state == "disabled":
            colour = (150, 130, 120)
        shift = 1 if state == "down" else 0
        if label:
            isz = 20
            paste_glyph(img, icon, x + (w - isz) / 2 + shift, y + 5 + shift, isz, colour + (255,))
            d.text((x + w / 2 + shift, y + h - 10 + shift), label, font=font(10, style == "burn"), fill=colour,
                   anchor="mm")
        else:
            isz = min(w, h) - 8
            paste_glyph(img, icon, x + (w - isz) / 2 + shift, y + (h - isz) / 2 + shift, isz, colour + (255,))


def button_line(name, rect, tooltip):
    x, y, w, h = rect
    return "%s, %d, %d, %d, %d, %s, F" % (name, x, y, w, h, tooltip)


def save_bmp(img, path):
    img.convert("RGB").save(path, "BMP")


def main_skin(out):
    w, h = MAIN_W, MAIN_H
    base = gradient(w, h, BG_TOP, BG_BOTTOM)
    d = ImageDraw.Draw(base)
    # Title: a disc and the program's name.
    paste_glyph(base, "disc", 18, 14, 26, ACCENT + (255,))
    d.text((54, 27), "Dunmere", font=font(19, True), fill=TEXT, anchor="lm")
    title_end = 54 + d.textlength("Dunmere", font=font(19, True))
    d.text((title_end + 10, 29), "audio CD burner", font=font(11), fill=TEXT_DIM, anchor="lm")
    d.line([(18, 52), (w - 18, 52)], fill=PANEL_EDGE)
    # The song list's well around the list child, with a header strip.
    lx, ly, lw, lh = LIST_X, LIST_Y, LIST_W, LIST_H
    d.rounded_rectangle([lx - 5, ly - 5, lx + lw + 4, ly + lh + 4], radius=8, fill=PANEL, outline=PANEL_EDGE)
    d.rectangle([lx - 1, ly - 1, lx + lw, ly + lh], outline=ACCENT_DARK)
    d.rectangle([lx, ly, lx + lw - 1, ly + lh - 1], fill=WELL)
    # Status panel.
    sy = ly + lh + 10
    d.rounded_rectangle([lx - 5, sy, lx + lw + 4, h - 10], radius=8, fill=(28, 34, 45), outline=PANEL_EDGE)
    paste_glyph(base, "burn", lx + 5, sy + 9, 14, ACCENT + (255,))
    paste_glyph(base, "play", lx + 5, sy + 29, 14, TEXT_DIM + (255,))

    layers = {s: base.copy() for s in STATES}
    buttons = []
    tools = [("SKIN_BUTTON_NEW", "new", "New", "New song list"),
             ("SKIN_BUTTON_OPEN", "open", "Open", "Open a song list"),
             ("SKIN_BUTTON_SAVE", "save", "Save", "Save the song list"),
             ("SKIN_BUTTON_ADD", "add", "Add", "Add songs"),
             ("SKIN_BUTTON_DEL", "del", "Delete", "Remove the selected songs"),
             ("SKIN_BUTTON_PLAY", "play", "Play", "Play the selected song"),
             ("SKIN_BUTTON_PRINT", "print", "Cover", "Print a CD cover")]
    bx, by, bw, bh = lx - 5, 62, 51, 48
    for name, icon, label, tip in tools:
        r = (bx, by, bw, bh)
        draw_button(layers, r, icon, label)
        buttons.append(button_line(name, r, tip))
        bx += bw + 6
    burn = (lx + lw + 5 - 92, by, 92, bh)
    draw_button(layers, burn, "burn", "Burn CD", style="burn")
    buttons.append(button_line("SKIN_BUTTON_BURN", burn, "Burn the list onto a blank CD-R"))
    # Moves, right of the list.
    mx = lx + lw + 7
    for i, (name, icon, tip) in enumerate([("SKIN_BUTTON_TOP", "top", "Move to the top"),
                                           ("SKIN_BUTTON_UP", "up", "Move up"),
                                           ("SKIN_BUTTON_DOWN", "down", "Move down"),
                                           ("SKIN_BUTTON_BOTTOM", "bottom", "Move to the bottom")]):
        r = (mx, ly + 6 + i * 34, 24, 28)
        draw_button(layers, r, icon)
        buttons.append(button_line(name, r, tip))
    # Window buttons, top right.
    for i, (name, icon, tip) in enumerate([("SKIN_BUTTON_MIN", "min", "Minimise"),
                                           ("SKIN_BUTTON_EXIT", "exit", "Exit")]):
        r = (w - 18 - 28 - (1 - i) * 32, 12, 28, 28)
        draw_button(layers, r, icon, style="flat")
        buttons.append(button_line(name, r, tip))
    # Help and web buttons, right of the status panel.
    hx = lx + lw - 3 * 30
    for i, (name, icon, tip) in enumerate([("SKIN_BUTTON_HELP", "help", "Help"),
                                           ("SKIN_BUTTON_HOMEPAGE", "home", "Home page"),
                                           ("BUTTON_CHECK_FOR_UPDATE", "update", "Check for updates")]):
        r = (hx + i * 30, sy + 11, 28, 28)
        draw_button(layers, r, icon, style="flat")
        buttons.append(button_line(name, r, tip))

    skin = os.path.join(out, "Skin")
    for state in STATES:
        save_bmp(layers[state], os.path.join(skin, "main_%s.bmp" % state))
    save_bmp(rounded_mask(w, h, 16), os.path.join(skin, "main_mask.bmp"))
    texts = [
        "CDR_INFO, DejaVu Sans, T, N, 13, %d, %d, %d, %d, %d, Looking for a CD recorder..., x"
        % (colour_ref(TEXT), lx + 26, sy + 7, lw - 130, 18),
        "TIME_INFO, DejaVu Sans, F, N, 12, %d, %d, %d, %d, %d, No songs, x"
        % (colour_ref(TEXT_DIM), lx + 26, sy + 27, lw - 130, 18),
    ]
    write_ini(os.path.join(skin, "Skin.INI"), "main_", buttons, texts,
              "; the song list's child window: %d,%d %dx%d pixels" % (lx, ly, lw, lh))


def player_skin(out):
    w, h = PLAYER_W, PLAYER_H
    base = gradient(w, h, BG_TOP, BG_BOTTOM)
    d = ImageDraw.Draw(base)
    d.rounded_rectangle([8, 8, w - 9, 50], radius=7, fill=(16, 20, 28), outline=PANEL_EDGE)
    paste_glyph(base, "disc", 14, 14, 14, ACCENT + (255,))
    layers = {s: base.copy() for s in STATES}
    buttons = []
    controls = [("BUTTON_PREVIOUS", "previous", "Previous song"), ("BUTTON_REWIND", "rewind", "Back 5 seconds"),
                ("BUTTON_PLAY", "play", "Play"), ("BUTTON_PAUSE", "pause", "Pause or go on"),
                ("BUTTON_STOP", "stop", "Stop"), ("BUTTON_FORWARD", "forward", "Forward 5 seconds"),
                ("BUTTON_NEXT", "next", "Next song")]
    x = 10
    for name, icon, tip in controls:
        r = (x, 60, 32, 32)
        draw_button(layers, r, icon, style="tool" if name != "BUTTON_PLAY" else "burn")
        buttons.append(button_line(name, r, tip))
        x += 36
    r = (w - 34, 60, 26, 32)
    draw_button(layers, r, "exit", style="flat")
    buttons.append(button_line("BUTTON_EXIT", r, "Close the player"))
    skin = os.path.join(out, "Skin")
    for state in STATES:
        save_bmp(layers[state], os.path.join(skin, "player_%s.bmp" % state))
    save_bmp(rounded_mask(w, h, 12), os.path.join(skin, "player_mask.bmp"))
    texts = [
        "AUDIO_FILE_INFO, DejaVu Sans, T, N, 12, %d, 32, 13, %d, 16, Ready, x" % (colour_ref(TEXT), w - 48),
        "TIME_INFO, DejaVu Sans Mono, F, N, 12, %d, 32, 31, %d, 16, 00:00/00:00, x" % (colour_ref(ACCENT), w - 48),
    ]
    write_ini(os.path.join(skin, "PlayerSkin.INI"), "player_", buttons, texts, None)


def colour_ref(rgb):
    r, g, b = rgb
    return b * 65536 + g * 256 + r


def write_ini(path, prefix, buttons, texts, comment):
    lines = ["; Made by make_skins.py; not to be edited by hand."]
    if comment:
        lines.append(comment)
    lines += ["[Screen]", "Main=%smain.bmp" % prefix, "Mask=%smask.bmp" % prefix, "Over=%sover.bmp" % prefix,
              "Down=%sdown.bmp" % prefix, "Disabled=%sdisabled.bmp" % prefix, "", "[BUTTONINFO]"]
    lines += ["%d=%s" % (i + 1, b) for i, b in enumerate(buttons)]
    lines += ["", "[TEXTINFO]"]
    lines += ["%d=%s" % (i + 1, t) for i, t in enumerate(texts)]
    with open(path, "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")


def resources(out):
    res = os.path.join(out, "Res")
    # 128: the program's icon; 140: the OK button's icon.
    icon = Image.new("RGBA", (32, 32), (0, 0, 0, 0))
    ImageDraw.Draw(icon).rounded_rectangle([0, 0, 31, 31], radius=7, fill=BG_TOP + (255,))
    paste_glyph(icon, "disc", 4, 4, 24, ACCENT + (255,))
    icon.save(os.path.join(res, "128.png"))
    glyph("ok", 16, (22, 163, 74, 255)).save(os.path.join(res, "140.png"))
    # Burn Now's buttons: 166 Burn, 174 Stop, 143 Exit.
    glyph("burn", 16, BURN + (255,)).save(os.path.join(res, "166.png"))
    glyph("stop", 16, (220, 38, 38, 255)).save(os.path.join(res, "174.png"))
    glyph("del", 16, (71, 85, 105, 255)).save(os.path.join(res, "143.png"))
    # The cover dialog's buttons: 168 the fonts, 165 the background picture,
    # 167 the background colour, 144 Clear, 173 Print (Exit is 143).
    glyph("font", 16, (30, 64, 175, 255)).save(os.path.join(res, "168.png"))
    glyph("picture", 16, (13, 148, 136, 255)).save(os.path.join(res, "165.png"))
    glyph("colour", 16, (0, 0, 0, 255)).save(os.path.join(res, "167.png"))
    glyph("clear", 16, (190, 24, 93, 255)).save(os.path.join(res, "144.png"))
    glyph("print", 16, (51, 65, 85, 255)).save(os.path.join(res, "173.png"))
    # 130: the list header's images, 16 pixels wide, magenta as mask colour.
    header = Image.new("RGB", (48, 16), (255, 0, 255))
    for i, name in enumerate(("play", "burn", "new")):
        g = glyph(name, 12, (0, 0, 255, 255))
        header.paste(g, (i * 16 + 2, 2), g)
    save_bmp(header, os.path.join(res, "130.bmp"))
    # 139: the splash picture (JPEG), 160 x 137 units.
    sw, sh = dlu(160, 137)
    splash = gradient(sw, sh, (30, 58, 95), BG_BOTTOM)
    d = ImageDraw.Draw(splash)
    paste_glyph(splash, "disc", sw / 2 - 48, 38, 96, ACCENT + (255,))
    d.text((sw / 2, 168), "Dunmere", font=font(30, True), fill=TEXT, anchor="mm")
    d.text((sw / 2, 200), "Burn your songs onto audio CDs", font=font(12), fill=TEXT_DIM, anchor="mm")
    splash.save(os.path.join(res, "139.jpg"), "JPEG", quality=92)


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: make_skins.py OUTDIR")
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "Skin"), exist_ok=True)
    os.makedirs(os.path.join(out, "Res"), exist_ok=True)
    main_skin(out)
    player_skin(out)
    resources(out)


if __name__ == "__main__":
    main()
