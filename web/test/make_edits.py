# The edited pictures of the page's tests (web/test/edit.test.mjs), made by
# the editors that people use: Pillow here, ImageMagick (convert) for the
# true-colour BMP and the indexed PNG, from vard's BMP files of the sample
# disc. Each set is a folder of OUT, as vardpack's PICTURES.
# Usage: python3 make_edits.py PICTURES OUT
import os
import random
import struct
import subprocess
import sys

from PIL import Image

pictures, out = sys.argv[1:3]


def original(name):
    return Image.open(os.path.join(pictures, name + '.BMP'))


def folder(name):
    path = os.path.join(out, name)
    os.makedirs(path, exist_ok=True)
    return path


def bits(path):
    with open(path, 'rb') as f:
        return struct.unpack('<H', f.read(30)[28:30])[0]


def png_colour_type(path):
    with open(path, 'rb') as f:
        return f.read(26)[25]


# The colour of pixel (x, y) of a picture, as #rrggbb for ImageMagick.
def colour_at(name, x, y):
    return '#%02x%02x%02x' % original(name).convert('RGB').getpixel((x, y))


def magick(name, draw, fill, target):
    subprocess.run(['convert', os.path.join(pictures, name + '.BMP'), '-fill', fill, '-draw', draw] + target,
                   check=True)


# The set that every check takes: an indexed BMP with pixels painted and a
# palette entry recoloured (Pillow), an indexed PNG (Pillow), a 24-bit BMP
# and a sprite sheet as an indexed PNG (ImageMagick).
edits = folder('edits')
im = original('EVEGR_1A').copy()
for x in range(10, 40):
    for y in range(10, 20):
        im.putpixel((x, y), 3)
palette = im.getpalette()
recoloured = im.getpixel((100, 100))
palette[3 * recoloured:3 * recoloured + 3] = [248, 0, 0]
im.putpalette(palette)
im.save(os.path.join(edits, 'EVEGR_1A.BMP'))
assert bits(os.path.join(edits, 'EVEGR_1A.BMP')) == 8
im = original('FGTGR_10').copy()
for x in range(200, 260):
    im.putpixel((x, 100), im.getpixel((0, 0)))
im.save(os.path.join(edits, 'FGTGR_10.PNG'))
assert png_colour_type(os.path.join(edits, 'FGTGR_10.PNG')) == 3
magick('EVEGR_20', 'rectangle 50,50 120,90', colour_at('EVEGR_20', 0, 0),
       ['-type', 'TrueColor', 'BMP3:' + os.path.join(edits, 'EVEGR_20.BMP')])
assert bits(os.path.join(edits, 'EVEGR_20.BMP')) == 24
magick('SDDAT_03', 'rectangle 2,2 20,30', colour_at('SDDAT_03', 0, 0), ['PNG8:' + os.path.join(edits, 'SDDAT_03.PNG')])
assert png_colour_type(os.path.join(edits, 'SDDAT_03.PNG')) == 3

# Refusals. A picture of noise, which packs to far more than its sectors.
big = folder('big')
im = original('EVEGR_0B').copy()
rng = random.Random(32)
used = sorted(set(im.getdata()))
im.putdata([rng.choice(used) for _ in range(im.size[0] * im.size[1])])
im.save(os.path.join(big, 'EVEGR_0B.BMP'))

# A sheet (16 colours, 3 of them unused) saved with 8 bits a pixel and four
# colours that its palette does not have: more than its free entries.
new_colours = folder('new-colours')
im = original('SDDAT_05').copy()
palette = im.getpalette()[:48] + [8, 240, 16, 16, 240, 8, 240, 8, 16, 120, 8, 240]
im.putpalette(palette + [0] * (768 - len(palette)))
for i, x in enumerate(range(4, 24)):
    im.putpixel((x, 6), 16 + i % 4)
im.save(os.path.join(new_colours, 'SDDAT_05.BMP'))
assert bits(os.path.join(new_colours, 'SDDAT_05.BMP')) == 8

# An indexed PNG cut short.
damaged = folder('damaged')
path = os.path.join(damaged, 'FGTGR_11.PNG')
original('FGTGR_11').save(path)
with open(path, 'rb+') as f:
    f.truncate(os.path.getsize(path) // 2)

# A 24-bit BMP with a colour that no palette entry has: refused, unless
# --nearest takes the nearest one.
nearest = folder('nearest')
palette = original('EVEGR_30').getpalette()
colours = {tuple(c >> 3 for c in palette[i:i + 3]) for i in range(0, 768, 3)}
fill = next((r, g, b) for r in range(0, 256, 8) for g in range(0, 256, 8) for b in range(0, 256, 8)
            if (r >> 3, g >> 3, b >> 3) not in colours)
magick('EVEGR_30', 'rectangle 5,5 30,12', '#%02x%02x%02x' % fill,
       ['-type', 'TrueColor', 'BMP3:' + os.path.join(nearest, 'EVEGR_30.BMP')])
