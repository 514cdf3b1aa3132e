#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Draws every picture of zIruZA into the directory of this script.

Needs the Debian packages python3-cairo (drawing) and python3-pil (soft
shadows, .gif and .bmp output).  Run:  /usr/bin/python3 pixmaps/draw.py

Every icon is drawn in a 24-unit square and scaled to its size, so the
palette, the outline width and the shadow are the same on all of them.
Shapes are outlined by stroking at twice the outline width and filling on
top: only the outer half of the stroke stays visible, so overlapping parts
of one shape merge into one silhouette.
"""

import math
import os

import cairo
from PIL import Image, ImageChops, ImageDraw, ImageFilter

HERE = os.path.dirname(os.path.abspath(__file__))
LW = 1.1  # visible outline width, in design units

PALETTE = {
    'ink': '#1f2d3d',
    'blue': '#3b82f6',
    'teal': '#14b8c4',
    'green': '#22c55e',
    'orange': '#f59e0b',
    'red': '#ef4444',
    'purple': '#8b5cf6',
    'yellow': '#facc15',
    'grey': '#94a3b8',
    'slate': '#64748b',
    'white': '#f8fafc',
    'gold': '#eab308',
    'pcb': '#16a34a',
    'skin': '#fbbf77',
}


def rgb(name):
    if isinstance(name, tuple):
        return name
    h = PALETTE.get(name, name).lstrip('#')
    return tuple(int(h[i:i + 2], 16) / 255 for i in (0, 2, 4))


def mix(c, other, t):
    return tuple(a + (b - a) * t for a, b in zip(c, other))


def light(c, t=0.45):
    return mix(c, (1, 1, 1), t)


def dark(c, t=0.45):
    return mix(c, (0, 0, 0), t)


# ---- filling and outlining ---------------------------------------------------

def solid(ctx, path, color, top, bottom, outline=True):
    """Fills the union of `path`'s subpaths with a top-lit gradient."""
    c = rgb(color)
    if outline:
        ctx.new_path()
        path(ctx)
        ctx.set_source_rgb(*dark(c, 0.5))
        ctx.set_line_width(2 * LW)
        ctx.set_line_join(cairo.LINE_JOIN_ROUND)
        ctx.set_line_cap(cairo.LINE_CAP_ROUND)
        ctx.stroke()
    ctx.new_path()
    path(ctx)
    g = cairo.LinearGradient(0, top, 0, bottom)
    g.add_color_stop_rgb(0, *light(c, 0.4))
    g.add_color_stop_rgb(1, *c)
    ctx.set_source(g)
    ctx.fill()


def line(ctx, points, color, width, alpha=1.0):
    ctx.new_path()
    ctx.move_to(*points[0])
    for p in points[1:]:
        ctx.line_to(*p)
    ctx.set_source_rgba(*rgb(color), alpha)
    ctx.set_line_width(width)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.stroke()


def rrect(x, y, w, h, r):
    def path(ctx):
        ctx.new_sub_path()
        ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
        ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
        ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
        ctx.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
        ctx.close_path()
    return path


def circle(cx, cy, r):
    def path(ctx):
        ctx.new_sub_path()
        ctx.arc(cx, cy, r, 0, 2 * math.pi)
    return path


def poly(points):
    def path(ctx):
        ctx.move_to(*points[0])
        for p in points[1:]:
            ctx.line_to(*p)
        ctx.close_path()
    return path


def union(*paths):
    def path(ctx):
        for p in paths:
            p(ctx)
    return path


def gloss(ctx, path, top, bottom):
    """A soft white sheen over the upper half of a filled shape."""
    ctx.save()
    ctx.new_path()
    path(ctx)
    ctx.clip()
    g = cairo.LinearGradient(0, top, 0, (top + bottom) / 2)
    g.add_color_stop_rgba(0, 1, 1, 1, 0.45)
    g.add_color_stop_rgba(1, 1, 1, 1, 0.0)
    ctx.set_source(g)
    ctx.paint()
    ctx.restore()


# ---- shapes ------------------------------------------------------------------

def person(ctx, cx, cy, s, color):
    """A head and shoulders, `s` high, centred on (cx, cy)."""
    top, bottom = cy - s / 2, cy + s / 2

    def body(c):
        c.move_to(cx - s * 0.46, bottom)
        c.curve_to(cx - s * 0.46, cy - s * 0.02, cx - s * 0.2, cy - s * 0.02, cx, cy - s * 0.02)
        c.curve_to(cx + s * 0.2, cy - s * 0.02, cx + s * 0.46, cy - s * 0.02, cx + s * 0.46, bottom)
        c.close_path()
    head = circle(cx, top + s * 0.25, s * 0.25)
    solid(ctx, union(body, head), color, top, bottom)
    gloss(ctx, head, top, top + s * 0.5)


def orb(ctx, cx, cy, r, color='teal', glow=0.0):
    c = rgb(color)
    if glow > 0:
        g = cairo.RadialGradient(cx, cy, r * 0.8, cx, cy, r * 1.5)
        g.add_color_stop_rgba(0, *light(c, 0.3), 0.55 * glow)
        g.add_color_stop_rgba(1, *c, 0)
        ctx.set_source(g)
        ctx.arc(cx, cy, r * 1.5, 0, 2 * math.pi)
        ctx.fill()
    ctx.new_path()
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.set_source_rgb(*dark(c, 0.5))
    ctx.set_line_width(2 * LW)
    ctx.stroke()
    g = cairo.RadialGradient(cx - r * 0.35, cy - r * 0.4, r * 0.05, cx, cy, r)
    g.add_color_stop_rgb(0, *light(c, 0.85))
    g.add_color_stop_rgb(0.45, *light(c, 0.15))
    g.add_color_stop_rgb(1, *dark(c, 0.3))
    ctx.set_source(g)
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.fill()
    ctx.save()
    ctx.translate(cx - r * 0.3, cy - r * 0.45)
    ctx.scale(r * 0.42, r * 0.24)
    ctx.arc(0, 0, 1, 0, 2 * math.pi)
    ctx.restore()
    ctx.set_source_rgba(1, 1, 1, 0.7)
    ctx.fill()


def gamepad(ctx, cx, cy, w, color):
    h = w * 0.56
    x, y = cx - w / 2, cy - h / 2
    shell = union(rrect(x, y, w, h * 0.78, h * 0.36),
                  circle(x + w * 0.2, y + h * 0.68, h * 0.32),
                  circle(x + w * 0.8, y + h * 0.68, h * 0.32))
    solid(ctx, shell, color, y, y + h)
    gloss(ctx, shell, y, y + h)
    u = w / 18
    px, py = x + w * 0.27, y + h * 0.42
    ctx.set_source_rgb(*rgb('white'))
    ctx.rectangle(px - 2.6 * u, py - 0.9 * u, 5.2 * u, 1.8 * u)
    ctx.rectangle(px - 0.9 * u, py - 2.6 * u, 1.8 * u, 5.2 * u)
    ctx.fill()
    for dx, dy, col in ((0, -1.5, 'yellow'), (1.6, 0, 'red'), (-1.6, 0, 'green'), (0, 1.5, 'white')):
        ctx.arc(x + w * 0.73 + dx * u, py + dy * u, 0.95 * u, 0, 2 * math.pi)
        ctx.set_source_rgb(*rgb(col))
        ctx.fill()


def star(cx, cy, R, r=None):
    r = r or R * 0.45
    pts = []
    for i in range(10):
        a = -math.pi / 2 + i * math.pi / 5
        rad = R if i % 2 == 0 else r
        pts.append((cx + rad * math.cos(a), cy + rad * math.sin(a)))
    return poly(pts)


def bubble(x, y, w, h):
    body = rrect(x, y, w, h, 3.5)
    tail = poly([(x + w * 0.22, y + h - 1), (x + w * 0.12, y + h + 4.5), (x + w * 0.48, y + h - 1)])
    return union(body, tail)


def badge(ctx, kind, cx=18, cy=18, r=4.6):
    """A small round sign in the lower right corner: plus, minus, lock, ban."""
    if kind == 'lock':
        solid(ctx, rrect(cx - r * 0.95, cy - r * 0.2, r * 1.9, r * 1.35, r * 0.3), 'gold',
              cy - r * 0.2, cy + r * 1.15)
        ctx.new_path()
        ctx.arc(cx, cy - r * 0.25, r * 0.58, math.pi, 2 * math.pi)
        ctx.set_source_rgb(*dark(rgb('gold'), 0.5))
        ctx.set_line_width(r * 0.36)
        ctx.stroke()
        ctx.arc(cx, cy + r * 0.45, r * 0.22, 0, 2 * math.pi)
        ctx.set_source_rgb(*dark(rgb('gold'), 0.55))
        ctx.fill()
        return
    if kind == 'ban':
        ctx.new_path()
        ctx.arc(cx, cy, r, 0, 2 * math.pi)
        ctx.set_source_rgba(1, 1, 1, 0.85)
        ctx.fill()
        ctx.arc(cx, cy, r - 0.9, 0, 2 * math.pi)
        ctx.set_source_rgb(*rgb('red'))
        ctx.set_line_width(1.9)
        ctx.stroke()
        d = (r - 0.9) * 0.7
        line(ctx, [(cx - d, cy + d), (cx + d, cy - d)], 'red', 1.9)
        return
    color = {'plus': 'green', 'minus': 'red', 'info': 'blue', 'check': 'green'}[kind]
    solid(ctx, circle(cx, cy, r), color, cy - r, cy + r)
    k = r * 0.52
    if kind in ('plus', 'minus'):
        line(ctx, [(cx - k, cy), (cx + k, cy)], 'white', 1.6)
    if kind == 'plus':
        line(ctx, [(cx, cy - k), (cx, cy + k)], 'white', 1.6)
    if kind == 'check':
        line(ctx, [(cx - k, cy), (cx - k * 0.2, cy + k * 0.7), (cx + k, cy - k * 0.6)], 'white', 1.5)
    if kind == 'info':
        line(ctx, [(cx, cy - k * 0.1), (cx, cy + k)], 'white', 1.6)
        ctx.arc(cx, cy - k * 0.85, 0.9, 0, 2 * math.pi)
        ctx.set_source_rgb(1, 1, 1)
        ctx.fill()


def arrow(ctx, points, color, width=2.6, head=3.2):
    """A thick outlined arrow along `points`, the head at the last point."""
    (x0, y0), (x1, y1) = points[-2], points[-1]
    a = math.atan2(y1 - y0, x1 - x0)
    tip = (x1 + math.cos(a) * head * 0.6, y1 + math.sin(a) * head * 0.6)
    left = (x1 + math.cos(a + math.pi / 2) * head, y1 + math.sin(a + math.pi / 2) * head)
    right = (x1 + math.cos(a - math.pi / 2) * head, y1 + math.sin(a - math.pi / 2) * head)
    c = rgb(color)
    for col, extra in ((dark(c, 0.5), 2 * LW), (c, 0)):
        line(ctx, points, col, width + extra)
        ctx.new_path()
        poly([tip, left, right])(ctx)
        ctx.set_source_rgb(*col)
        if extra:
            ctx.set_line_width(extra)
            ctx.set_line_join(cairo.LINE_JOIN_ROUND)
            ctx.stroke_preserve()
        ctx.fill()


def house(ctx, cx, cy, s, color):
    x, y = cx - s / 2, cy - s / 2
    shape = poly([(cx, y), (x + s, y + s * 0.45), (x + s * 0.86, y + s * 0.45), (x + s * 0.86, y + s),
                  (x + s * 0.14, y + s), (x + s * 0.14, y + s * 0.45), (x, y + s * 0.45)])
    solid(ctx, shape, color, y, y + s)
    gloss(ctx, shape, y, y + s)
    solid(ctx, rrect(cx - s * 0.12, y + s * 0.62, s * 0.24, s * 0.38, 0.6), 'ink', y + s * 0.6, y + s,
          outline=False)


def server(ctx, x, y, w, h, color='slate'):
    units = 2
    uh = h / units
    for i in range(units):
        shape = rrect(x, y + i * uh + 0.4, w, uh - 0.8, 1.6)
        solid(ctx, shape, color, y + i * uh, y + (i + 1) * uh)
        gloss(ctx, shape, y + i * uh, y + (i + 1) * uh)
        my = y + i * uh + uh / 2
        ctx.arc(x + w * 0.2, my, min(uh * 0.14, 1.4), 0, 2 * math.pi)
        ctx.set_source_rgb(*light(rgb('green'), 0.3))
        ctx.fill()
        line(ctx, [(x + w * 0.42, my), (x + w * 0.82, my)], dark(rgb(color), 0.5), 1.0)


def monitor(ctx, color='blue'):
    solid(ctx, union(rrect(9.5, 17, 5, 3, 0.5), rrect(7, 19.5, 10, 2, 1)), 'slate', 17, 21.5)
    screen = rrect(2.5, 3.5, 19, 14, 2.5)
    solid(ctx, screen, 'ink', 3.5, 17.5)
    g = rrect(4.2, 5.2, 15.6, 10.6, 1.2)
    ctx.new_path()
    g(ctx)
    grad = cairo.LinearGradient(0, 5, 0, 16)
    grad.add_color_stop_rgb(0, *rgb('#0f3b4a'))
    grad.add_color_stop_rgb(1, *rgb('#082430'))
    ctx.set_source(grad)
    ctx.fill()
    line(ctx, [(5, 11), (8.5, 11), (10, 7.5), (12.5, 14), (14.2, 9.5), (15.4, 11), (19, 11)],
         'green', 1.5)


# ---- the icons, each drawn in a 24-unit square ---------------------------------

def icon_msg(ctx):
    path = bubble(2.5, 3.5, 19, 13)
    solid(ctx, path, 'blue', 3.5, 21)
    gloss(ctx, path, 3.5, 16.5)
    for x in (7.5, 12, 16.5):
        ctx.arc(x, 10, 1.5, 0, 2 * math.pi)
        ctx.set_source_rgb(*rgb('white'))
        ctx.fill()


def icon_arena(ctx):
    gamepad(ctx, 12, 12.5, 20, 'purple')


def icon_fav(ctx):
    s = star(12, 12.6, 10.2)
    solid(ctx, s, 'yellow', 2.5, 21)
    gloss(ctx, s, 2.5, 21)


def icon_diag(ctx):
    monitor(ctx)


def icon_me_idle(ctx):
    person(ctx, 12, 12.5, 19, 'blue')


def icon_me_join(ctx):
    c = circle(12, 12, 9.5)
    solid(ctx, c, 'green', 2.5, 21.5)
    gloss(ctx, c, 2.5, 21.5)
    line(ctx, [(6.5, 12), (15, 12)], 'white', 2.6)
    line(ctx, [(11.5, 7.8), (16, 12), (11.5, 16.2)], 'white', 2.6)


def icon_me_host(ctx):
    house(ctx, 12, 12, 19, 'orange')


def icon_me_dedicated(ctx):
    server(ctx, 3.5, 3, 17, 18)


def icon_exit(ctx):
    c = circle(12, 12, 9.5)
    solid(ctx, c, 'red', 2.5, 21.5)
    gloss(ctx, c, 2.5, 21.5)
    ctx.new_path()
    ctx.arc(12, 12.6, 5.2, -math.pi / 2 + 0.75, -math.pi / 2 - 0.75 + 2 * math.pi)
    ctx.set_source_rgb(*rgb('white'))
    ctx.set_line_width(2.2)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.stroke()
    line(ctx, [(12, 5.8), (12, 12)], 'white', 2.2)


def icon_add_user(ctx):
    person(ctx, 10, 11.5, 17, 'blue')
    badge(ctx, 'plus')


def icon_remove(ctx):
    person(ctx, 10, 11.5, 17, 'blue')
    badge(ctx, 'minus')


def icon_follow(ctx):
    person(ctx, 8, 12, 16, 'blue')
    arrow(ctx, [(12.5, 18), (18.5, 18), (18.5, 9.5)], 'teal', 2.6, 3.6)


def icon_info(ctx):
    c = circle(12, 12, 9.5)
    solid(ctx, c, 'blue', 2.5, 21.5)
    gloss(ctx, c, 2.5, 21.5)
    line(ctx, [(12, 10.5), (12, 17)], 'white', 2.8)
    ctx.arc(12, 6.8, 1.7, 0, 2 * math.pi)
    ctx.set_source_rgb(*rgb('white'))
    ctx.fill()


def icon_add_arena(ctx):
    gamepad(ctx, 11, 10, 19, 'purple')
    badge(ctx, 'plus', 18, 17.5)


def icon_arena_back2(ctx):
    arrow(ctx, [(18.5, 20), (18.5, 11), (9, 11)], 'blue', 3.2, 4.6)


def icon_add_fav(ctx):
    s = star(10.5, 11, 9)
    solid(ctx, s, 'yellow', 2, 19)
    gloss(ctx, s, 2, 19)
    badge(ctx, 'plus')


def icon_ban(ctx):
    person(ctx, 10, 11.5, 17, 'blue')
    badge(ctx, 'ban', 17.5, 17, 5.2)


def icon_bangame(ctx):
    gamepad(ctx, 11, 10, 19, 'purple')
    badge(ctx, 'ban', 17.5, 17, 5.2)


def icon_diag_small(ctx):
    monitor(ctx)


def icon_diag_attached_orb(ctx):
    ctx.save()
    ctx.translate(12, 12)
    ctx.rotate(-0.35)
    ctx.scale(1, 0.36)
    ctx.arc(0, 0, 10.5, math.pi, 2 * math.pi)
    ctx.restore()
    ctx.set_source_rgba(*rgb('teal'), 0.6)
    ctx.set_line_width(1.3)
    ctx.stroke()
    orb(ctx, 12, 12, 7.5, glow=0.6)
    ctx.save()
    ctx.translate(12, 12)
    ctx.rotate(-0.35)
    ctx.scale(1, 0.36)
    ctx.arc(0, 0, 10.5, 0, math.pi)
    ctx.restore()
    ctx.set_source_rgb(*light(rgb('teal'), 0.3))
    ctx.set_line_width(1.3)
    ctx.stroke()
    badge(ctx, 'check', 18.5, 18.5, 4.2)


def globe(ctx, cx, cy, r):
    c = circle(cx, cy, r)
    solid(ctx, c, 'blue', cy - r, cy + r)
    ctx.save()
    ctx.new_path()
    c(ctx)
    ctx.clip()
    ctx.set_source_rgba(1, 1, 1, 0.65)
    ctx.set_line_width(0.9)
    for k in (-0.5, 0, 0.5):
        ctx.new_path()
        ctx.move_to(cx - r, cy + k * r)
        ctx.line_to(cx + r, cy + k * r)
        ctx.stroke()
    for sx in (0.45, 1.0):
        ctx.save()
        ctx.translate(cx, cy)
        ctx.scale(sx, 1)
        ctx.arc(0, 0, r, 0, 2 * math.pi)
        ctx.restore()
        ctx.stroke()
    ctx.restore()
    gloss(ctx, c, cy - r, cy + r)


def icon_diag_ip(ctx):
    globe(ctx, 11, 11, 8.8)
    tag = rrect(11.5, 14.5, 10.5, 7, 1.5)
    solid(ctx, tag, 'orange', 14.5, 21.5)
    ctx.select_font_face('DejaVu Sans', cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    ctx.set_font_size(5.6)
    ext = ctx.text_extents('IP')
    ctx.move_to(16.75 - ext.x_advance / 2, 20.1)
    ctx.set_source_rgb(*rgb('white'))
    ctx.show_text('IP')


def icon_diag_networkcard(ctx):
    board = rrect(2, 5, 20, 12, 1.2)
    solid(ctx, board, 'pcb', 5, 17)
    for i in range(7):
        solid(ctx, rrect(4 + i * 2.2, 17, 1.4, 3, 0.3), 'gold', 17, 20, outline=False)
    solid(ctx, rrect(5, 7.5, 6, 6, 0.8), 'ink', 7.5, 13.5, outline=False)
    ctx.set_source_rgba(1, 1, 1, 0.25)
    ctx.rectangle(5.8, 8.3, 4.4, 1)
    ctx.fill()
    solid(ctx, rrect(14, 7.5, 6.5, 6.5, 0.8), 'grey', 7.5, 14)
    solid(ctx, rrect(15.4, 9.2, 3.7, 3.4, 0.3), 'ink', 9, 12.6, outline=False)
    ctx.arc(13, 14.8, 0.8, 0, 2 * math.pi)
    ctx.set_source_rgb(*light(rgb('green'), 0.5))
    ctx.fill()


def icon_diag_stat(ctx):
    panel = rrect(2.5, 3, 19, 18, 2.2)
    solid(ctx, panel, 'white', 3, 21)
    for x, h, col in ((5.5, 7, 'teal'), (9.5, 11, 'blue'), (13.5, 5, 'orange'), (17.5, 13, 'purple')):
        solid(ctx, rrect(x - 1.5, 18.5 - h, 3, h, 0.6), col, 18.5 - h, 18.5, outline=False)
    line(ctx, [(4.5, 18.6), (19.5, 18.6)], 'slate', 1.0)


def icon_diag_produtinfo(ctx):
    front = poly([(3.5, 8), (12, 11.5), (12, 21.5), (3.5, 18)])
    side = poly([(12, 11.5), (20.5, 8), (20.5, 18), (12, 21.5)])
    lid = poly([(3.5, 8), (12, 4.5), (20.5, 8), (12, 11.5)])
    solid(ctx, union(front, side, lid), '#d9a066', 4.5, 21.5)
    ctx.new_path()
    side(ctx)
    ctx.set_source_rgba(0, 0, 0, 0.15)
    ctx.fill()
    ctx.new_path()
    lid(ctx)
    ctx.set_source_rgba(1, 1, 1, 0.25)
    ctx.fill()
    line(ctx, [(7.75, 6.25), (16.25, 9.75)], '#b07a3e', 1.4)
    badge(ctx, 'info', 18, 17.5, 4.8)


def icon_timestamp(ctx):
    face = circle(12, 12, 9.5)
    solid(ctx, face, 'blue', 2.5, 21.5)
    solid(ctx, circle(12, 12, 7.3), 'white', 4.7, 19.3, outline=False)
    for i in range(12):
        a = i * math.pi / 6
        r0 = 5.6 if i % 3 else 5.0
        line(ctx, [(12 + r0 * math.cos(a), 12 + r0 * math.sin(a)),
                   (12 + 6.4 * math.cos(a), 12 + 6.4 * math.sin(a))], 'slate', 0.8)
    line(ctx, [(12, 12), (12, 7)], 'ink', 1.6)
    line(ctx, [(12, 12), (15.5, 13.6)], 'ink', 1.6)
    ctx.arc(12, 12, 1.1, 0, 2 * math.pi)
    ctx.set_source_rgb(*rgb('red'))
    ctx.fill()


def icon_clear_chat_window(ctx):
    path = bubble(2, 3, 16, 11)
    solid(ctx, path, 'blue', 3, 18)
    for y in (6.8, 10):
        line(ctx, [(5, y), (15, y)], 'white', 1.3, 0.8)
    ctx.save()
    ctx.translate(16, 16.5)
    ctx.rotate(-math.pi / 4)
    body = rrect(-6, -3, 12, 6, 1.5)
    solid(ctx, body, '#f472b6', -3, 3)
    ctx.new_path()
    rrect(-6, -3, 4.5, 6, 1.5)(ctx)
    ctx.set_source_rgb(*rgb('white'))
    ctx.fill()
    gloss(ctx, body, -3, 3)
    ctx.restore()


def icon_save_chat_window(ctx):
    disk = poly([(3, 3), (18, 3), (21, 6), (21, 21), (3, 21)])
    solid(ctx, disk, 'blue', 3, 21)
    solid(ctx, rrect(7, 3.2, 10, 6, 0.5), 'grey', 3, 9, outline=False)
    ctx.set_source_rgb(*rgb('blue'))
    ctx.rectangle(13.5, 4.2, 2, 4)
    ctx.fill()
    solid(ctx, rrect(6, 12.5, 12, 8.5, 1), 'white', 12.5, 21, outline=False)
    for y in (15, 17.5):
        line(ctx, [(8, y), (16, y)], 'grey', 0.9)


# ---- row pictures (drawn in 24 units, shown at ROW px) -------------------------

ROW = 18


def avatar_default(ctx):
    person(ctx, 12, 12.5, 19, 'grey')


def avatar_default_online(ctx):
    person(ctx, 11, 12.5, 19, 'blue')
    solid(ctx, circle(18.5, 18.5, 4.2), 'green', 14.3, 22.7)


def arena_row(color, locked):
    def draw(ctx):
        gamepad(ctx, 12, 11 if locked else 12.5, 22, color)
        if locked:
            badge(ctx, 'lock', 18, 17.2, 5.2)
    return draw


def status_idle(ctx):
    person(ctx, 12, 12.5, 19, 'blue')


def status_busy(ctx):
    icon_me_join(ctx)


def status_host(ctx):
    house(ctx, 12, 12, 20, 'orange')


def status_dedicated(ctx):
    server(ctx, 3, 2.5, 18, 19)


# ---- rendering -------------------------------------------------------------------

def place(ctx, size):
    """Maps the 24-unit design square onto `size` pixels, keeping a margin
    for the outline and the shadow."""
    ctx.scale(size / 24, size / 24)
    ctx.translate(12, 12)
    ctx.scale(0.9, 0.9)
    ctx.translate(-12, -12.4)


def render(draw, size, shadow=True):
    """The picture `draw` makes, at `size` pixels, with a soft drop shadow."""
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, size, size)
    ctx = cairo.Context(s)
    place(ctx, size)
    draw(ctx)
    s.flush()
    im = Image.frombuffer('RGBa', (size, size), bytes(s.get_data()), 'raw', 'BGRa',
                          s.get_stride(), 1).convert('RGBA')
    if not shadow:
        return im
    alpha = im.getchannel('A')
    off = max(1, round(size / 24))
    blurred = alpha.filter(ImageFilter.GaussianBlur(max(0.8, size / 28)))
    blurred = ImageChops.offset(blurred, 0, off).point(lambda v: int(v * 0.38))
    shade = Image.new('RGBA', (size, size), (15, 23, 42, 0))
    shade.putalpha(blurred)
    return Image.alpha_composite(shade, im)


def save_png(name, draw, size=24):
    render(draw, size).save(os.path.join(HERE, name))


def save_svg(name, draw, size=256):
    """The vector picture: the same drawing without the drop shadow, which
    is a blur of the rendered pixels and has no vector form."""
    s = cairo.SVGSurface(os.path.join(HERE, name), size, size)
    s.set_document_unit(cairo.SVGUnit.PX)
    ctx = cairo.Context(s)
    place(ctx, size)
    draw(ctx)
    s.finish()


def save_bmp(name, draw, size=ROW):
    """BMP has no transparency: flatten onto the white of a list row."""
    im = render(draw, size)
    flat = Image.new('RGBA', im.size, (255, 255, 255, 255))
    Image.alpha_composite(flat, im).convert('RGB').save(os.path.join(HERE, name))


# ---- the activity orb --------------------------------------------------------------

def orb_frame(i, frames=8):
    """Frame `i`: the orb pulses while a bright spark circles it."""
    def draw(ctx):
        phase = i / frames
        pulse = 0.5 + 0.5 * math.cos(2 * math.pi * phase)
        orb(ctx, 12, 12.4, 6.4 + 0.8 * pulse, glow=0.2 + 0.8 * pulse)
        for k in (2, 1, 0):
            a = 2 * math.pi * phase - math.pi / 2 - k * 0.5
            x, y = 12 + 9.2 * math.cos(a), 12.4 + 9.2 * math.sin(a)
            ctx.arc(x, y, 2.5 - k * 0.6, 0, 2 * math.pi)
            ctx.set_source_rgba(*dark(rgb('teal'), 0.45), 1.0 - k * 0.3)
            ctx.fill_preserve()
            ctx.set_source_rgba(*light(rgb('yellow'), 0.5), 1.0 - k * 0.3)
            ctx.new_path()
            ctx.arc(x, y, 1.8 - k * 0.5, 0, 2 * math.pi)
            ctx.fill()
    return draw


def save_gif(name, draw, size=24):
    """GIF transparency is one colour: pixels under half cover become it."""
    im = render(draw, size, shadow=False)
    alpha = im.getchannel('A')
    flat = Image.new('RGBA', im.size, (255, 255, 255, 255))
    rgbim = Image.alpha_composite(flat, im).convert('RGB')
    pal = rgbim.quantize(colors=255, method=Image.Quantize.MEDIANCUT)
    mask = alpha.point(lambda v: 255 if v < 128 else 0)
    pal.paste(255, mask=mask)
    pal.save(os.path.join(HERE, name), transparency=255)


# ---- the splash picture and the application icon ------------------------------------

def splash(width=360, height=120):
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)
    ctx = cairo.Context(s)
    g = cairo.LinearGradient(0, 0, width, height)
    g.add_color_stop_rgb(0, *rgb('#0b1626'))
    g.add_color_stop_rgb(1, *rgb('#17324d'))
    ctx.set_source(g)
    ctx.paint()
    # Faint rings behind the orb.
    for r in (46, 66, 86):
        ctx.arc(62, 60, r, 0, 2 * math.pi)
        ctx.set_source_rgba(*rgb('teal'), 0.10)
        ctx.set_line_width(1.5)
        ctx.stroke()
    ctx.save()
    ctx.translate(62 - 44, 60 - 44)
    ctx.scale(88 / 24, 88 / 24)
    orb_frame(1)(ctx)
    ctx.restore()
    ctx.select_font_face('DejaVu Sans', cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    ctx.set_font_size(46)
    x, y = 118, 66
    ctx.move_to(x + 1.5, y + 2.5)
    ctx.set_source_rgba(0, 0, 0, 0.45)
    ctx.show_text('zIruZA')
    tg = cairo.LinearGradient(0, y - 36, 0, y)
    tg.add_color_stop_rgb(0, *rgb('#ffffff'))
    tg.add_color_stop_rgb(1, *light(rgb('teal'), 0.35))
    ctx.move_to(x, y)
    ctx.set_source(tg)
    ctx.show_text('zIruZA')
    ctx.select_font_face('DejaVu Sans', cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(12.5)
    ctx.move_to(x + 2, y + 24)
    ctx.set_source_rgba(*light(rgb('grey'), 0.3), 1)
    ctx.show_text('Play together across your network')
    line(ctx, [(x + 2, y + 9), (x + 224, y + 9)], 'teal', 1.2, 0.7)
    s.flush()
    im = Image.frombuffer('RGBa', (width, height), bytes(s.get_data()), 'raw', 'BGRa',
                          s.get_stride(), 1).convert('RGB')
    im.save(os.path.join(HERE, 'wex_launch.bmp'))


def app_icon(ctx):
    tile = rrect(1.5, 1.5, 21, 21, 5)
    ctx.new_path()
    tile(ctx)
    g = cairo.LinearGradient(0, 1.5, 0, 22.5)
    g.add_color_stop_rgb(0, *rgb('#1e3a5f'))
    g.add_color_stop_rgb(1, *rgb('#0b1626'))
    ctx.set_source(g)
    ctx.fill_preserve()
    ctx.set_source_rgba(*rgb('teal'), 0.55)
    ctx.set_line_width(0.6)
    ctx.stroke()
    orb(ctx, 12, 12, 6.6, glow=0.9)
    ctx.select_font_face('DejaVu Sans', cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    ctx.set_font_size(9.5)
    ext = ctx.text_extents('Z')
    ctx.move_to(12 - ext.x_bearing - ext.width / 2, 12 - ext.y_bearing - ext.height / 2)
    ctx.text_path('Z')
    ctx.set_source_rgba(*rgb('ink'), 0.8)
    ctx.set_line_width(1.2)
    ctx.stroke_preserve()
    ctx.set_source_rgb(1, 1, 1)
    ctx.fill()


# The sizes of the icon theme's directories, each with a picture of its
# own so that no desktop scales one down into a blur.
THEME_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def theme_icon(size):
    """The file of the icon at `size` pixels; the 48-pixel one has the
    plain name."""
    return 'ziruza.png' if size == 48 else 'ziruza-%d.png' % size


ICONS = {
    'icon_msg.png': icon_msg,
    'icon_arena.png': icon_arena,
    'icon_fav.png': icon_fav,
    'icon_diag.png': icon_diag,
    'icon_me_idle.png': icon_me_idle,
    'icon_me_join.png': icon_me_join,
    'icon_me_host.png': icon_me_host,
    'icon_me_dedicated.png': icon_me_dedicated,
    'icon_exit.png': icon_exit,
    'icon_add_user.png': icon_add_user,
    'icon_remove.png': icon_remove,
    'icon_follow.png': icon_follow,
    'icon_info.png': icon_info,
    'icon_add_arena.png': icon_add_arena,
    'icon_arena_back2.png': icon_arena_back2,
    'icon_add_fav.png': icon_add_fav,
    'icon_ban.png': icon_ban,
    'icon_bangame.png': icon_bangame,
    'icon_diag_small.png': icon_diag_small,
    'icon_timestamp.png': icon_timestamp,
    'icon_clear_chat_window.png': icon_clear_chat_window,
    'icon_save_chat_window.png': icon_save_chat_window,
}

# The toolbars' pictures are drawn again at these sizes, beside the
# 24-pixel one, as NAME-16.png and NAME-32.png: a toolbar shows the one of
# its icon size (gtk-toolbar-icon-size) unscaled.
TOOL_SIZES = (16, 32)
NOT_IN_TOOLBARS = {'icon_diag_small.png'}


def tool_size_name(name, size):
    stem, ext = os.path.splitext(name)
    return '%s-%d%s' % (stem, size, ext)


# The diagnostics page shows these beside three lines of text each.
DIAG_ROWS = {
    'icon_diag_attached_orb.png': icon_diag_attached_orb,
    'icon_diag_ip.png': icon_diag_ip,
    'icon_diag_networkcard.png': icon_diag_networkcard,
    'icon_diag_stat.png': icon_diag_stat,
    'icon_diag_produtinfo.png': icon_diag_produtinfo,
}

ROW_PNGS = {
    'avatar_default.png': avatar_default,
    'avatar_default_online.png': avatar_default_online,
    'avatar_arena.png': arena_row('teal', False),
    'avatar_arena_locked.png': arena_row('teal', True),
    'avatar_arena_personal.png': arena_row('orange', False),
    'avatar_arena_personal_locked.png': arena_row('orange', True),
}

ROW_BMPS = {
    'idlearena.bmp': status_idle,
    'busy.bmp': status_busy,
    'host.bmp': status_host,
    'dedicated.bmp': status_dedicated,
}


def main():
    for name, draw in ICONS.items():
        save_png(name, draw)
        if name not in NOT_IN_TOOLBARS:
            for size in TOOL_SIZES:
                save_png(tool_size_name(name, size), draw, size)
    for name, draw in DIAG_ROWS.items():
        save_png(name, draw, 48)
    for name, draw in ROW_PNGS.items():
        save_png(name, draw, ROW)
    for name, draw in ROW_BMPS.items():
        save_bmp(name, draw)
    for i in range(1, 9):
        save_png('orb%d.png' % i, orb_frame(i - 1))
    save_gif('quarn.gif', orb_frame(0))
    splash()
    for size in THEME_SIZES:
        save_png(theme_icon(size), app_icon, size)
    save_svg('ziruza.svg', app_icon)


if __name__ == '__main__':
    main()
