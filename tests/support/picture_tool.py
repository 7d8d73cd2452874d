#!/usr/bin/python3
"""Edits and compares pictures with Pillow, an independent reader and writer
of BMP files, for the end-to-end tests of vardpack.

  picture_tool.py same A B             exit 0 if A and B have the same size and
                                        every pixel the same colour at 5 bits a
                                        component; else print the first difference
  picture_tool.py new-colour IN OUT    an indexed edit: palette entry 255 becomes
                                        a colour the picture did not have, and a
                                        rectangle is drawn with it
  picture_tool.py true-colour IN OUT   a true-colour edit (24 bits a pixel): a
                                        rectangle in the colour of the pixel at
                                        (0, 0), which the palette has
  picture_tool.py noise IN OUT SEED N  every pixel a random index below N of
                                        the picture's own palette: packs badly
  picture_tool.py new-colours IN OUT N an 8-bit picture whose palette is made
                                        anew (its colours in the order they first
                                        appear) after N boxes are drawn, each in
                                        a colour the picture did not have
  picture_tool.py png-matches-bmp PNGS BMPS
                                       exit 0 if every NAME.BMP of BMPS has a
                                        NAME.PNG in PNGS (and PNGS nothing else)
                                        that is indexed with the same palette,
                                        every entry, and the same indices, and
                                        carries no transparency, gamma or colour
                                        space; else print the first difference
  picture_tool.py png-edits IN OUT     PNG edits of vard's BMP pictures in IN,
                                        one of each kind Pillow writes, into OUT
  picture_tool.py recolour IN OUT BOX ENTRY=RRGGBB...
                                       an indexed edit as a palette editor makes
                                        it: each ENTRY given the colour, and BOX
                                        (X,Y,W,H,INDEX, or -) painted in INDEX;
                                        saved in OUT's format (by its extension)
  picture_tool.py rearrange IN OUT K   the palette's colour K moved to index 0,
                                        0 to K - 1 one up, the pixels following
  picture_tool.py swap IN OUT A B      palette entries A and B swapped, the
                                        pixels following
  picture_tool.py cut IN OUT           a PNG whose palette ends at the highest
                                        index used, as optimisers cut it
  picture_tool.py quantized IN OUT BOX RRGGBB
                                       BOX (X,Y,W,H) painted in the colour in
                                        true colour, then made indexed again by
                                        Pillow's quantize
  picture_tool.py erased IN OUT BOX KEEP
                                       an RGBA PNG with BOX (X,Y,W,H) erased to
                                        alpha 0: its colour #000000 where KEEP
                                        is 0 (an editor that drops the colour
                                        of transparent pixels), else kept
  picture_tool.py painted IN OUT BOX RRGGBB
                                       an RGB PNG with BOX (X,Y,W,H) painted in
                                        the colour
"""
import random
import sys

from PIL import Image, ImageDraw


def colours(path):
    image = Image.open(path).convert('RGB')
    return image.size, [(r >> 3, g >> 3, b >> 3) for r, g, b in image.getdata()]


def same(a, b):
    size_a, pixels_a = colours(a)
    size_b, pixels_b = colours(b)
    if size_a != size_b:
        print(f'{a} is {size_a}, {b} is {size_b}')
        return 1
    for i, (p, q) in enumerate(zip(pixels_a, pixels_b)):
        if p != q:
            print(f'pixel ({i % size_a[0]}, {i // size_a[0]}): {p} in {a}, {q} in {b}')
            return 1
    return 0


def new_colour(source, target):
    image = Image.open(source)
    assert image.mode == 'P', image.mode
    palette = image.getpalette()
    colours_used = {tuple(palette[3 * i:3 * i + 3]) for i in set(image.getdata())}
    colour = next(c for c in ((200, 16, 8), (8, 200, 16), (16, 8, 200)) if c not in colours_used)
    index = len(palette) // 3 - 1
    palette[3 * index:3 * index + 3] = colour
    image.putpalette(palette)
    ImageDraw.Draw(image).rectangle((4, 6, image.size[0] // 2, image.size[1] // 3), fill=index)
    image.save(target, 'BMP')
    return 0


def true_colour(source, target):
    image = Image.open(source).convert('RGB')
    colour = image.getpixel((0, 0))
    ImageDraw.Draw(image).rectangle((8, 8, image.size[0] - 9, image.size[1] // 2), fill=colour)
    image.save(target, 'BMP')
    return 0


def noise(source, target, seed, count):
    image = Image.open(source)
    generator = random.Random(int(seed))
    image.putdata([generator.randrange(int(count)) for _ in range(image.size[0] * image.size[1])])
    image.save(target, 'BMP')
    return 0


def new_colours(source, target, count):
    image = Image.open(source).convert('RGB')
    had = set(image.getdata())
    fresh = [c for c in ((8 * k, 248 - 8 * k, 128) for k in range(32)) if c not in had][:int(count)]
    assert len(fresh) == int(count)
    draw = ImageDraw.Draw(image)
    for k, colour in enumerate(fresh):
        draw.rectangle((2 + 4 * (k % 8), 2 + 4 * (k // 8), 4 + 4 * (k % 8), 4 + 4 * (k // 8)), fill=colour)
    # A palette as an editor that rebuilds it makes one: every colour once,
    # in the order the pixels first show it, exactly (no quantising).
    pixels = list(image.getdata())
    order = list(dict.fromkeys(pixels))
    assert len(order) <= 256
    index = {colour: i for i, colour in enumerate(order)}
    rebuilt = Image.new('P', image.size)
    rebuilt.putpalette([v for colour in order for v in colour] + [0] * (3 * (256 - len(order))))
    rebuilt.putdata([index[p] for p in pixels])
    rebuilt.save(target, 'BMP')
    return 0


def png_matches_bmp(pngs, bmps):
    import os
    bmp_names = sorted(n for n in os.listdir(bmps) if n.endswith('.BMP'))
    png_names = sorted(os.listdir(pngs))
    if [n[:-4] + '.PNG' for n in bmp_names] != png_names:
        print(f'{len(png_names)} files in {pngs}, {len(bmp_names)} BMP files in {bmps}')
        return 1
    for name in bmp_names:
        bmp = Image.open(os.path.join(bmps, name))
        png = Image.open(os.path.join(pngs, name[:-4] + '.PNG'))
        bmp.load()
        png.load()
        if png.format != 'PNG' or png.mode != 'P' or bmp.mode != 'P':
            print(f'{name}: {png.format} {png.mode}, BMP {bmp.mode}')
            return 1
        if png.size != bmp.size:
            print(f'{name}: PNG {png.size}, BMP {bmp.size}')
            return 1
        # Every entry, those no pixel uses too: the table is the palette.
        png_palette = png.getpalette()
        bmp_palette = bmp.getpalette()
        if png_palette != bmp_palette:
            print(f'{name}: palettes of {len(png_palette) // 3} and {len(bmp_palette) // 3} entries differ')
            return 1
        if list(png.getdata()) != list(bmp.getdata()):
            print(f'{name}: the indices differ')
            return 1
        extra = [key for key in ('transparency', 'gamma', 'srgb', 'icc_profile', 'chromaticity', 'interlace')
                 if key in png.info]
        if extra:
            print(f'{name}: carries {extra}')
            return 1
    return 0


def png_edits(source, target):
    """One edit of each kind into `target`, each a change of pixels in
    colours the picture's palette has, or a new colour where an indexed
    picture keeps a palette with free entries."""
    import os

    def opened(name):
        return Image.open(os.path.join(source, name))

    def box(image, fill, where=(20, 30, 140, 90)):
        ImageDraw.Draw(image).rectangle(where, fill=fill)
        return image

    # Indexed with the disc's palette: a box in another index the picture uses.
    image = opened('EVEGR_03.BMP')
    used = sorted(set(image.getdata()))
    # Its tRNS makes the box's index transparent: taken by its colour all the same.
    box(image, used[len(used) // 2]).save(os.path.join(target, 'EVEGR_03.PNG'), transparency=used[len(used) // 2])
    # Indexed with the palette reordered (reversed), the pixels following it.
    image = opened('EVEGR_04.BMP')
    used = sorted(set(image.getdata()))
    palette = image.getpalette()[:768]
    reordered = Image.new('P', image.size)
    reordered.putpalette([v for i in range(255, -1, -1) for v in palette[3 * i:3 * i + 3]])
    reordered.putdata([255 - i for i in image.getdata()])
    box(reordered, 255 - used[0]).save(os.path.join(target, 'EVEGR_04.png'))
    # RGB, in the colour of a pixel the picture has.
    image = opened('FGTGR_00.BMP').convert('RGB')
    box(image, image.getpixel((200, 200))).save(os.path.join(target, 'FGTGR_00.PNG'))
    # RGBA: a box in a palette colour, and a band of pixels erased (alpha
    # 0) that keep their colour.
    image = opened('FGTGR_01.BMP').convert('RGBA')
    box(image, image.getpixel((5, 5)))
    for x in range(0, 64):
        image.putpixel((x, 200), image.getpixel((x, 200))[:3] + (0,))
    image.save(os.path.join(target, 'FGTGR_01.PNG'))
    # Grey: every pixel not grey takes the darkest grey the palette has.
    image = opened('EVEGR_10.BMP')
    palette = image.getpalette()[:768]
    greys = sorted(palette[3 * i] for i in range(256) if palette[3 * i] == palette[3 * i + 1] == palette[3 * i + 2])
    assert greys, 'EVEGR_10.BMP has no grey in its palette'
    rgb = image.convert('RGB')
    grey = Image.new('L', image.size)
    grey.putdata([p[0] if p[0] == p[1] == p[2] else greys[0] for p in rgb.getdata()])
    grey.save(os.path.join(target, 'EVEGR_10.PNG'))
    # A 4-bit sheet: palette entry 15 a new colour, a box drawn with it.
    image = opened('SDDAT_04.BMP')
    palette = image.getpalette()[:48]
    had = {tuple(palette[3 * i:3 * i + 3]) for i in set(image.getdata())}
    palette[45:48] = next(c for c in ((200, 16, 8), (8, 200, 16), (16, 8, 200)) if c not in had)
    image.putpalette(palette)
    box(image, 15, (4, 100, 30, 140)).save(os.path.join(target, 'SDDAT_04.PNG'), bits=4)
    return 0


def box_of(text):
    x, y, w, h = (int(v) for v in text.split(',')[:4])
    return (x, y, x + w - 1, y + h - 1)


def rgb_of(text):
    value = int(text, 16)
    return (value >> 16, value >> 8 & 255, value & 255)


def recolour(source, target, box, *entries):
    image = Image.open(source)
    assert image.mode == 'P', image.mode
    palette = image.getpalette()
    for entry in entries:
        index, colour = entry.split('=')
        palette[3 * int(index):3 * int(index) + 3] = rgb_of(colour)
    image.putpalette(palette)
    if box != '-':
        ImageDraw.Draw(image).rectangle(box_of(box), fill=int(box.split(',')[4]))
    image.save(target)
    return 0


def reordered(image, order):
    """`image` with palette entry order[i] at index i."""
    palette = image.getpalette()
    place = {old: new for new, old in enumerate(order)}
    result = Image.new('P', image.size)
    result.putpalette([v for old in order for v in palette[3 * old:3 * old + 3]])
    result.putdata([place[i] for i in image.getdata()])
    return result


def rearrange(source, target, k):
    image = Image.open(source)
    k = int(k)
    entries = len(image.getpalette()) // 3
    reordered(image, [k] + list(range(k)) + list(range(k + 1, entries))).save(target)
    return 0


def swap(source, target, a, b):
    image = Image.open(source)
    order = list(range(len(image.getpalette()) // 3))
    order[int(a)], order[int(b)] = order[int(b)], order[int(a)]
    reordered(image, order).save(target)
    return 0


def cut(source, target):
    image = Image.open(source)
    used = max(image.getdata()) + 1
    image.putpalette(image.getpalette()[:3 * used])
    image.save(target, 'PNG')
    written = Image.open(target)
    assert len(written.getpalette()) == 3 * used, len(written.getpalette())
    return 0


def quantized(source, target, box, colour):
    image = Image.open(source).convert('RGB')
    ImageDraw.Draw(image).rectangle(box_of(box), fill=rgb_of(colour))
    result = image.quantize(colors=256)
    assert list(result.convert('RGB').getdata()) == list(image.getdata()), 'quantize changed colours'
    result.save(target)
    return 0


def erased(source, target, box, keep):
    image = Image.open(source).convert('RGBA')
    x0, y0, x1, y1 = box_of(box)
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            image.putpixel((x, y), image.getpixel((x, y))[:3] + (0,) if keep != '0' else (0, 0, 0, 0))
    image.save(target, 'PNG')
    return 0


def painted(source, target, box, colour):
    image = Image.open(source).convert('RGB')
    ImageDraw.Draw(image).rectangle(box_of(box), fill=rgb_of(colour))
    image.save(target, 'PNG')
    return 0


def main(arguments):
    commands = {'same': same, 'new-colour': new_colour, 'true-colour': true_colour, 'noise': noise,
                'new-colours': new_colours, 'png-matches-bmp': png_matches_bmp, 'png-edits': png_edits,
                'recolour': recolour, 'rearrange': rearrange, 'swap': swap, 'cut': cut, 'quantized': quantized,
                'erased': erased, 'painted': painted}
    if len(arguments) < 3 or arguments[0] not in commands:
        print(__doc__, file=sys.stderr)
        return 2
    return commands[arguments[0]](*arguments[1:])


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
