#!/usr/bin/env python3
"""Reads the text faces with fontTools, independently of the program, and
prints what measuring must give: characters only one face has, and widths at
size 10 (advances plus GPOS kern pair adjustments, never across faces)."""
import sys
from fontTools.ttLib import TTFont

fonts = [TTFont(p) for p in sys.argv[1:5]]
cmaps = [f.getBestCmap() or {} for f in fonts]
upem = [f['head'].unitsPerEm for f in fonts]


def kern_lookups(font):
    if 'GPOS' not in font:
        return []
    table = font['GPOS'].table
    found = set()
    for rec in table.FeatureList.FeatureRecord:
        if rec.FeatureTag == 'kern':
            found.update(rec.Feature.LookupListIndex)
    return sorted(found)


lookups = [kern_lookups(f) for f in fonts]


def pair_subtables(font, index):
    lookup = font['GPOS'].table.LookupList.Lookup[index]
    for sub in lookup.SubTable:
        if lookup.LookupType == 9:
            if sub.ExtensionLookupType != 2:
                continue
            sub = sub.ExtSubTable
        elif lookup.LookupType != 2:
            continue
        yield sub


def x_adv(value):
    return getattr(value, 'XAdvance', 0) if value is not None else 0


def kerning(face, first, second):
    font = fonts[face]
    total = 0
    for index in lookups[face]:
        for sub in pair_subtables(font, index):
            cov = sub.Coverage.glyphs
            if first not in cov:
                continue
            if sub.Format == 1:
                pairs = sub.PairSet[cov.index(first)].PairValueRecord
                hit = [r for r in pairs if r.SecondGlyph == second]
                if not hit:
                    continue
                total += x_adv(hit[0].Value1)
                break
            if sub.Format == 2:
                c1 = sub.ClassDef1.classDefs.get(first, 0)
                c2 = sub.ClassDef2.classDefs.get(second, 0)
                if c1 >= sub.Class1Count or c2 >= sub.Class2Count:
                    continue
                total += x_adv(sub.Class1Record[c1].Class2Record[c2].Value1)
                break
    return total


def glyph_for(c):
    for face, cmap in enumerate(cmaps):
        name = cmap.get(c)
        if name is not None and fonts[face].getGlyphID(name) != 0:
            return face, name
    return 0, fonts[0].getGlyphOrder()[0]


def width(text, size=10.0):
    pen = 0.0
    prev = None
    for ch in text:
        face, name = glyph_for(ord(ch))
        scale = size / upem[face]
        if prev is not None and prev[0] == face:
            pen += kerning(face, prev[1], name) * scale
        pen += fonts[face]['hmtx'][name][0] * scale
        prev = (face, name)
    return pen


def inked(face, c):
    glyph = fonts[face]['glyf'][cmaps[face][c]]
    return glyph.numberOfContours != 0 and fonts[face]['hmtx'][cmaps[face][c]][0] > 0


def only_in(face):
    others = [c for i, c in enumerate(cmaps) if i != face]
    for c in sorted(cmaps[face]):
        if c > 0x20 and all(c not in o for o in others) and inked(face, c):
            return c
    raise SystemExit(f'no character only in face {face}')


def only_from(face):
    """An inked character the fallback takes from `face`: no earlier face has it."""
    for c in sorted(cmaps[face]):
        if c > 0x20 and all(c not in cmaps[i] for i in range(face)) and inked(face, c):
            return c
    raise SystemExit(f'no character reaches face {face}')


for face in (1, 2, 3):
    c = only_from(face) if face != 3 else only_in(3)
    print(f'pick {face} {c:X}')
for c in (0x2500, 0x4E00):
    print(f'has {c:X} ' + ''.join('1' if c in m else '0' for m in cmaps))

picks = [chr(only_from(1)), chr(only_from(2)), chr(only_in(3))]
cases = ['Hello, world', 'AV', 'To', 'Ty', 'AVATAR Tomorrow Typography', 'WAVE', ' ', 'W',
         '\u2500\u2500x', '\u4e00', 'A' + picks[0] + 'V' + picks[1] + picks[2] + 'To',
         picks[2] + picks[2] + 'Ty' + picks[0] + picks[0]]
for text in cases:
    print('width ' + text.encode('utf-8').hex() + f' {width(text)!r}')
