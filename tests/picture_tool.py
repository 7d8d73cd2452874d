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


def main(arguments):
    commands = {'same': same, 'new-colour': new_colour, 'true-colour': true_colour, 'noise': noise,
                'new-colours': new_colours}
    if len(arguments) < 3 or arguments[0] not in commands:
        print(__doc__, file=sys.stderr)
        return 2
    return commands[arguments[0]](*arguments[1:])


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
