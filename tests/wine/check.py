#!/usr/bin/env python3
"""End-to-end checks of the Windows program VARD.EXE under Wine.

Makes one Wine prefix in a temporary folder for the whole run, maps drive
letters to disc folders through the prefix's dosdevices links, and runs the
real program as a process: every check compares the program's standard
output byte for byte (redirected to a pipe, so no console translates it),
its exit status, its standard error (always empty) and every file it leaves
in its working folder, whose bytes must equal those that the Linux build
writes from the same disc.

Some checks go through a batch file, so that cmd passes the command line to
the program untouched and the C runtime's own splitting of it is what is
tried (quotes, backslashes, blanks, wildcards).

With --png, VARD.EXE must write the Linux build's PNG files byte for byte,
and VARDPACK.EXE take a PNG edit back as the Linux build does.

With --vardpatch-exe, VARDPATCH.EXE applies the Linux vardpack's patches
of the ISO and raw images into files named outside any ANSI code page,
each giving the Linux copy byte for byte and the Linux vardpatch's report,
and refuses a wrong image, a cue sheet and NEW that is IMAGE in another
case, writing nothing.

Usage: check.py --exe VARD.EXE --vard LINUX-VARD --disc DISC-FOLDER [--keep]
       [--vardpack-exe VARDPACK.EXE --vardpack LINUX-VARDPACK]
       [--vardpatch-exe VARDPATCH.EXE --vardpatch LINUX-VARDPATCH]
Prints one line a check and "N passed, N failed"; exits 1 if any failed.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

EVEGRAPH_ENTRIES = 567
FGTGRAPH_ENTRIES = 90
SHEETS = 13


def index_code(index):
    """Two characters: index / 16 and index mod 16, each 0-9 then A-Z."""
    digits = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ'
    return digits[index // 16] + digits[index % 16]


def output_names(eve=EVEGRAPH_ENTRIES, fgt=FGTGRAPH_ENTRIES, sheets=SHEETS, extension='.BMP'):
    return ([f'EVEGR_{index_code(i)}{extension}' for i in range(eve)] +
            [f'FGTGR_{index_code(i)}{extension}' for i in range(fgt)] +
            [f'SDDAT_{index_code(i)}{extension}' for i in range(sheets)])


def count_down(*passes):
    """What the tiled passes print: each value in three places and a lone CR."""
    return b''.join(b'%3d\r' % left for entries in passes for left in range(entries - 1, -1, -1))


def message(text):
    """A message as a Windows text stream writes it when redirected: UTF-8,
    its line feed as CR LF."""
    return text.encode('utf-8') + b'\r\n'


def open_error(path):
    return message(f'file open error.[{path}]')


def read_folder(folder):
    files = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), 'rb') as f:
            files[name] = f.read()
    return files


def wine_path(unix_path):
    """The path under Wine's drive Z:, which every prefix maps to /."""
    return 'Z:' + os.path.abspath(unix_path).replace('/', '\\')


def run_captured(argv, folder, env):
    """Runs argv in folder with standard output and standard error going to
    files (not pipes, which a process that outlives the program could hold
    open); gives back the exit status and the bytes of both. A run that
    hangs is ended after two minutes and gives the status None."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        try:
            status = subprocess.run(argv, cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    timeout=120).returncode
        except subprocess.TimeoutExpired:
            status = None
        out.seek(0)
        err.seek(0)
        return status, out.read(), err.read()


class Failed(Exception):
    pass


def compare(what, got, want):
    if got == want:
        return
    if isinstance(got, bytes) and isinstance(want, bytes):
        at = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), min(len(got), len(want)))
        raise Failed(f'{what}: {len(got)} bytes, want {len(want)}; first difference at byte {at}:\n'
                     f'  got  {got[max(0, at - 24):at + 40]!r}\n  want {want[max(0, at - 24):at + 40]!r}')
    raise Failed(f'{what}: got {got!r}, want {want!r}')


def compare_files(got, want):
    missing = sorted(set(want) - set(got))
    extra = sorted(set(got) - set(want))
    if missing or extra:
        raise Failed(f'files: {len(got)} written, want {len(want)}; missing {missing[:5]}, unexpected {extra[:5]}')
    for name in sorted(want):
        if got[name] != want[name]:
            compare(f'file {name}', got[name], want[name])


def edit_indices(bmp):
    """A picture as vard writes it (8 bits a pixel, 1,078-byte headers) with
    rows 20 to 59 from the bottom set to index 1: its colour table agrees
    with the palette, only its pixels change."""
    edited = bytearray(bmp)
    edited[1078 + 320 * 20:1078 + 320 * 60] = b'\x01' * (320 * 40)
    return bytes(edited)


def png_of_bmp(bmp):
    """A picture as vard writes it as BMP (320 x 224, 8 bits a pixel,
    1,078-byte headers) as an indexed PNG of the same palette and indices,
    every row unfiltered: written here, not by vard."""
    def chunk(kind, data):
        return len(data).to_bytes(4, 'big') + kind + data + zlib.crc32(kind + data).to_bytes(4, 'big')
    table = bmp[54:1078]
    palette = b''.join(bytes([table[4 * i + 2], table[4 * i + 1], table[4 * i]]) for i in range(256))
    rows = b''.join(b'\0' + bmp[1078 + 320 * y:1078 + 320 * (y + 1)] for y in range(223, -1, -1))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', (320).to_bytes(4, 'big') + (224).to_bytes(4, 'big') + bytes([8, 3, 0, 0, 0])) +
            chunk(b'PLTE', palette) + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


def out_checks(work, exe, disc, reference, env):
    """VARD.EXE --out: a pictures folder named outside any ANSI code page,
    made with its parents, that holds the full run's files while the run's
    own folder stays empty; and a folder that cannot be made, named as
    typed."""
    def run_in(folder, arguments):
        os.makedirs(folder)
        return run_captured(['wine', exe] + arguments, folder, env)

    def made_with_parents():
        run_folder = os.path.join(work, 'out-run')
        pictures = os.path.join(work, 'ディスク pictures', 'été', 'new')
        status, out, err = run_in(run_folder, ['--out', wine_path(pictures), '--disc', wine_path(disc)])
        compare('exit status', status, 0)
        compare('standard output', out, count_down(EVEGRAPH_ENTRIES, FGTGRAPH_ENTRIES))
        compare('standard error', err, b'')
        compare_files(read_folder(pictures), reference)
        compare('files of the run\'s own folder', os.listdir(run_folder), [])
        shutil.rmtree(os.path.join(work, 'ディスク pictures'))
        shutil.rmtree(run_folder)

    def relative_with_slashes():
        run_folder = os.path.join(work, 'out-relative')
        status, out, err = run_in(run_folder, ['--out', 'a/b\\c', '--only', 'sddat_0c.png', '--disc', wine_path(disc)])
        compare('exit status', status, 0)
        compare('standard output', out, b'')
        compare_files(read_folder(os.path.join(run_folder, 'a', 'b', 'c')), {'SDDAT_0C.BMP': reference['SDDAT_0C.BMP']})
        shutil.rmtree(run_folder)

    def cannot_be_made():
        run_folder = os.path.join(work, 'out-refused')
        os.makedirs(run_folder)
        with open(os.path.join(run_folder, 'ディスク'), 'wb') as f:
            f.write(b'a file\r\n')
        status, out, err = run_captured(['wine', exe, '--out', 'ディスク\\pictures', '--disc', wine_path(disc)],
                                        run_folder, env)
        compare('exit status', status, 1)
        compare('standard output', out, message('folder create error.[ディスク\\pictures]'))
        compare('files of the run\'s folder', sorted(os.listdir(run_folder)), ['ディスク'])
        shutil.rmtree(run_folder)

    return [('--out "ディスク pictures\\été\\new", made with its parents', made_with_parents),
            ('--out a/b\\c, relative, with either separator', relative_with_slashes),
            ('--out under a file "ディスク": folder create error', cannot_be_made)]


def vardpack_checks(options, work, disc, iso, raw, cue, reference, png_reference, env):
    """VARDPACK.EXE under Wine against the Linux build: one round trip with
    folders named outside any ANSI code page, one refusal, an ISO image
    patched as a copy, a raw image with a cue sheet patched in place, and a
    patch of each format."""
    exe = os.path.join(work, 'VARDPACK.EXE')
    shutil.copy(options.vardpack_exe, exe)
    pictures = os.path.join(work, 'été pictures')
    os.makedirs(pictures)
    edited = ('EVEGR_00.BMP', 'FGTGR_59.BMP')
    for name in edited:
        with open(os.path.join(pictures, name), 'wb') as f:
            f.write(edit_indices(reference[name]))
    with open(os.path.join(pictures, 'EVEGR_01.BMP'), 'wb') as f:
        f.write(reference['EVEGR_01.BMP'])
    want = dict(reference)
    for name in edited:
        want[name] = edit_indices(reference[name])

    def vard_exe_on(what, letter, drive_env):
        """VARD.EXE on the new disc at drive `letter`: the edited pictures as
        edited, the rest as before."""
        run_folder = os.path.join(work, 'vardpack-extracted')
        os.makedirs(run_folder)
        status, out, err = run_captured(['wine', os.path.join(work, 'VARD.EXE'), letter], run_folder,
                                        dict(env, **drive_env))
        compare(f'VARD.EXE on {what}: exit status', status, 0)
        compare(f'VARD.EXE on {what}: standard error', err, b'')
        compare_files(read_folder(run_folder), want)
        shutil.rmtree(run_folder)

    def both(linux_arguments, windows_arguments, linux_written, windows_written):
        """The Linux build and VARDPACK.EXE with the same arguments, each
        naming its own output; the Windows run must end as the Linux run
        did and print the same report, its own output's name in it."""
        linux = subprocess.run([os.path.abspath(options.vardpack)] + linux_arguments, capture_output=True)
        compare('Linux vardpack: exit status', linux.returncode, 0)
        status, out, err = run_captured(['wine', exe] + windows_arguments, work, env)
        compare('standard error', err, b'')
        compare('exit status', status, 0)
        written = b'written: ' + linux_written.encode() + b'\n'
        compare('Linux vardpack: its last line', linux.stdout[-len(written):], written)
        compare('standard output', out, linux.stdout[:-len(written)].replace(b'\n', b'\r\n') +
                message('written: ' + windows_written))

    def round_trip():
        linux_out = os.path.join(work, 'vardpack-linux')
        linux = subprocess.run([os.path.abspath(options.vardpack), disc, pictures, linux_out], capture_output=True)
        compare('Linux vardpack: exit status', linux.returncode, 0)
        windows_out = os.path.join(work, 'ディスク out')
        status, out, err = run_captured(['wine', exe, wine_path(disc), wine_path(pictures), wine_path(windows_out)],
                                        work, env)
        compare('standard error', err, b'')
        compare('exit status', status, 0)
        compare('standard output', out, linux.stdout.replace(b'\n', b'\r\n').replace(
            linux_out.encode(), wine_path(windows_out).encode()).replace(b'/OLM', b'\\OLM'))
        for name in ('EVEGRAPH.BIN', 'FGTGRAPH.BIN', 'SD.BIN'):
            with open(os.path.join(linux_out, 'OLM', name), 'rb') as a, open(os.path.join(windows_out, 'OLM', name), 'rb') as b:
                compare(f'{name} of VARDPACK.EXE and of the Linux build', b.read(), a.read())
        link = os.path.join(env['WINEPREFIX'], 'dosdevices', 'q:')
        os.remove(link)
        os.symlink(windows_out, link)
        vard_exe_on('the new disc', 'q', {})

    def png_round_trip():
        # An edit saved as PNG, beside vard's own PNG of another picture.
        png_pictures = os.path.join(work, 'png pictures')
        os.makedirs(png_pictures)
        with open(os.path.join(png_pictures, 'evegr_00.png'), 'wb') as f:
            f.write(png_of_bmp(edit_indices(reference['EVEGR_00.BMP'])))
        with open(os.path.join(png_pictures, 'FGTGR_01.PNG'), 'wb') as f:
            f.write(png_reference['FGTGR_01.PNG'])
        linux_out = os.path.join(work, 'png-linux')
        windows_out = os.path.join(work, 'ディスク png out')
        both([disc, png_pictures, linux_out], [wine_path(disc), wine_path(png_pictures), wine_path(windows_out)],
             os.path.join(linux_out, 'OLM'), wine_path(windows_out) + '\\OLM')
        for name in ('EVEGRAPH.BIN', 'FGTGRAPH.BIN', 'SD.BIN'):
            with open(os.path.join(linux_out, 'OLM', name), 'rb') as a, open(os.path.join(windows_out, 'OLM', name), 'rb') as b:
                compare(f'{name} of VARDPACK.EXE and of the Linux build', b.read(), a.read())
        link = os.path.join(env['WINEPREFIX'], 'dosdevices', 'q:')
        os.remove(link)
        os.symlink(windows_out, link)
        run_folder = os.path.join(work, 'png-extracted')
        os.makedirs(run_folder)
        status, out, err = run_captured(['wine', os.path.join(work, 'VARD.EXE'), 'q'], run_folder, env)
        compare('VARD.EXE on the new disc: exit status', status, 0)
        compare_files(read_folder(run_folder), dict(reference, **{'EVEGR_00.BMP': edit_indices(reference['EVEGR_00.BMP'])}))
        shutil.rmtree(run_folder)

    def refusal():
        named = os.path.join(work, 'ディスク pictures')
        os.makedirs(named)
        with open(os.path.join(named, 'EVEGR_Z7.BMP'), 'wb') as f:
            f.write(reference['EVEGR_00.BMP'])
        out_folder = os.path.join(work, 'refused out')
        status, out, err = run_captured(['wine', exe, wine_path(disc), wine_path(named), wine_path(out_folder)], work, env)
        compare('exit status', status, 1)
        compare('standard error', err, message('vardpack: EVEGR_Z7.BMP: names no picture of the disc'))
        compare('standard output', out, b'')
        compare('OUTPUT made', os.path.exists(out_folder), False)

    def image_copy():
        linux_new = os.path.join(work, 'vardpack-linux.iso')
        windows_new = os.path.join(work, 'ディスク new.iso')
        both([iso, pictures, '--image', linux_new], [wine_path(iso), wine_path(pictures), '--image', wine_path(windows_new)],
             linux_new, wine_path(windows_new))
        with open(linux_new, 'rb') as a, open(windows_new, 'rb') as b:
            compare('the image of VARDPACK.EXE and of the Linux build', b.read(), a.read())
        vard_exe_on('the new image', 'm', {'VARD_DRIVE_M': wine_path(windows_new)})
        os.remove(linux_new)
        os.remove(windows_new)

    def sheet_in_place():
        # Each build on its own copy of the image and its sheet.
        names = sorted([os.path.basename(raw), os.path.basename(cue)])
        folders = {}
        for build in ('linux', 'windows'):
            folders[build] = os.path.join(work, {'linux': 'in place', 'windows': 'ディスク in place'}[build])
            os.makedirs(folders[build])
            for path in (raw, cue):
                shutil.copy(path, folders[build])
        sheets = {build: os.path.join(folder, os.path.basename(cue)) for build, folder in folders.items()}
        images = {build: os.path.join(folder, os.path.basename(raw)) for build, folder in folders.items()}
        both([sheets['linux'], pictures, '--in-place'], [wine_path(sheets['windows']), wine_path(pictures), '--in-place'],
             images['linux'], wine_path(images['windows']))
        compare('files beside the image replaced in place', sorted(os.listdir(folders['windows'])), names)
        with open(images['linux'], 'rb') as a, open(images['windows'], 'rb') as b, open(raw, 'rb') as c:
            patched = b.read()
            compare('the image of VARDPACK.EXE and of the Linux build', patched, a.read())
            compare('the image changed', patched != c.read(), True)
        with open(cue, 'rb') as a, open(sheets['windows'], 'rb') as b:
            compare('the cue sheet', b.read(), a.read())
        vard_exe_on('the image patched in place', 'm', {'VARD_DRIVE_M': wine_path(sheets['windows'])})
        for folder in folders.values():
            shutil.rmtree(folder)

    def patches():
        """A patch of each format, VARDPACK.EXE's in a folder named outside
        any ANSI code page, the Linux build's beside it: the same bytes, and
        the same report with each build's own paths."""
        folders = {'linux': os.path.join(work, 'patch linux'), 'windows': os.path.join(work, 'ディスク patch')}
        for folder in folders.values():
            os.makedirs(folder)
        for name, image in (('p.xdelta', iso), ('p.ppf', cue), ('p.bps', iso)):
            linux_patch = os.path.join(folders['linux'], name)
            windows_patch = os.path.join(folders['windows'], name)
            linux = subprocess.run([os.path.abspath(options.vardpack), image, pictures, '--patch', linux_patch],
                                   capture_output=True)
            compare(f'{name}: Linux vardpack: exit status', linux.returncode, 0)
            status, out, err = run_captured(['wine', exe, wine_path(image), wine_path(pictures), '--patch',
                                             wine_path(windows_patch)], work, env)
            compare(f'{name}: standard error', err, b'')
            compare(f'{name}: exit status', status, 0)
            want = linux.stdout
            for path, shown in ((linux_patch, wine_path(windows_patch)), (raw, wine_path(raw)), (iso, wine_path(iso))):
                want = want.replace(path.encode(), shown.encode())
            compare(f'{name}: standard output', out, want.replace(b'\n', b'\r\n'))
            with open(linux_patch, 'rb') as a, open(windows_patch, 'rb') as b:
                compare(f'{name} of VARDPACK.EXE and of the Linux build', b.read(), a.read())
        for folder in folders.values():
            shutil.rmtree(folder)

    def chd_copy():
        # chdman's CHD of the raw image, patched as a new CHD by each build.
        chd = os.path.join(work, 'disc.chd')
        subprocess.run(['chdman', 'createcd', '-i', cue, '-o', chd], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        linux_new = os.path.join(work, 'vardpack-linux.chd')
        windows_new = os.path.join(work, 'ディスク new.chd')
        both([chd, pictures, '--image', linux_new], [wine_path(chd), wine_path(pictures), '--image', wine_path(windows_new)],
             linux_new, wine_path(windows_new))
        with open(linux_new, 'rb') as a, open(windows_new, 'rb') as b:
            compare('the CHD of VARDPACK.EXE and of the Linux build', b.read(), a.read())
        verify = subprocess.run(['chdman', 'verify', '-i', windows_new], capture_output=True)
        compare('chdman verify of the CHD of VARDPACK.EXE: exit status', verify.returncode, 0)
        vard_exe_on('the new CHD', 'm', {'VARD_DRIVE_M': wine_path(windows_new)})
        for path in (chd, linux_new, windows_new):
            os.remove(path)

    return [('VARDPACK.EXE: a round trip in folders "été pictures" and "ディスク out"', round_trip),
            ('VARDPACK.EXE: a picture that names no entry is refused', refusal),
            ('VARDPACK.EXE: an edit saved as PNG, and a PNG of vard --png, in "png pictures"', png_round_trip),
            ('VARDPACK.EXE: an ISO image patched as a copy "ディスク new.iso"', image_copy),
            ('VARDPACK.EXE: a raw MODE1/2352 image patched in place through its cue sheet', sheet_in_place),
            ('VARDPACK.EXE: a VCDIFF, a PPF and a BPS patch in "ディスク patch"', patches),
            ('VARDPACK.EXE: a CHD of the raw image patched as a new CHD "ディスク new.chd"', chd_copy)]


def vardpatch_checks(options, work, iso, raw, cue, reference, env):
    """VARDPATCH.EXE under Wine against the Linux builds: the Linux vardpack's
    patch of each format and its copy of the image, the patch applied by
    VARDPATCH.EXE into a folder named outside any ANSI code page; PPF's undo
    data; and three refusals that write nothing."""
    exe = os.path.join(work, 'VARDPATCH.EXE')
    shutil.copy(options.vardpatch_exe, exe)
    folder = os.path.join(work, 'ディスク vardpatch')
    pictures = os.path.join(folder, 'edits')
    os.makedirs(pictures)
    with open(os.path.join(pictures, 'EVEGR_00.BMP'), 'wb') as f:
        f.write(edit_indices(reference['EVEGR_00.BMP']))
    images = {'iso': iso, 'bin': raw}
    copies = {'iso': os.path.join(folder, 'copy.iso'), 'bin': os.path.join(folder, 'copy.bin')}
    patches = {}
    for kind, disc, copy in (('iso', iso, copies['iso']), ('bin', cue, os.path.join(folder, 'copy.cue'))):
        for extension in ('xdelta', 'ppf', 'bps'):
            patches[kind, extension] = os.path.join(folder, f'{kind}.{extension}')
            arguments = [disc, pictures, '--patch', patches[kind, extension]]
            if extension == 'xdelta':
                arguments += ['--image', copy]
            made = subprocess.run([os.path.abspath(options.vardpack)] + arguments, capture_output=True)
            if made.returncode != 0:
                raise SystemExit(f'Linux vardpack failed: {made.stderr!r}')

    def leaves(what, names):
        compare(what, sorted(os.listdir(folder)), sorted(names))

    before = os.listdir(folder)

    def applied(kind, extension, undo=False):
        """VARDPATCH.EXE and the Linux vardpatch on the same files, NEW
        'ディスク.img' and 'linux.img' beside them: the same bytes, the
        same report, and the bytes that `want` names."""
        image = copies[kind] if undo else images[kind]
        flag = ['--undo'] if undo else []
        linux_new, windows_new = os.path.join(folder, 'linux.img'), os.path.join(folder, 'ディスク.img')
        linux = subprocess.run([os.path.abspath(options.vardpatch)] + flag + [patches[kind, extension], image, linux_new],
                               capture_output=True)
        compare('Linux vardpatch: exit status', linux.returncode, 0)
        status, out, err = run_captured(['wine', exe] + flag + [wine_path(patches[kind, extension]), wine_path(image),
                                                                 wine_path(windows_new)], work, env)
        compare('standard error', err, b'')
        compare('exit status', status, 0)
        compare('standard output', out, linux.stdout.replace(linux_new.encode(), wine_path(windows_new).encode())
                .replace(b'\n', b'\r\n'))
        with open(linux_new, 'rb') as a, open(windows_new, 'rb') as b, open(images[kind] if undo else copies[kind], 'rb') as c:
            made = b.read()
            compare('the new image of VARDPATCH.EXE and of the Linux build', made, a.read())
            compare('the new image and ' + ('the original' if undo else "vardpack's copy"), made, c.read())
        os.remove(linux_new)
        os.remove(windows_new)
        leaves('the files beside NEW', before)

    def refused(arguments, status_wanted, err_wanted):
        status, out, err = run_captured(['wine', exe] + arguments, work, env)
        compare('exit status', status, status_wanted)
        compare('standard output', out, b'')
        compare('standard error', err, err_wanted)
        leaves('the files beside NEW', before)

    usage = message('usage: vardpatch [--undo] PATCH IMAGE NEW') + message("Try 'vardpatch --help' for more.")
    new = wine_path(os.path.join(folder, 'ディスク.img'))
    return [
        ('VARDPATCH.EXE: vardpack\'s VCDIFF patch of the ISO image into "ディスク.img"', lambda: applied('iso', 'xdelta')),
        ('VARDPATCH.EXE: vardpack\'s BPS patch of the ISO image', lambda: applied('iso', 'bps')),
        ('VARDPATCH.EXE: vardpack\'s PPF patch of the raw image', lambda: applied('bin', 'ppf')),
        ('VARDPATCH.EXE: vardpack\'s VCDIFF patch of the raw image', lambda: applied('bin', 'xdelta')),
        ('VARDPATCH.EXE: --undo of the PPF patch gives the raw image back', lambda: applied('bin', 'ppf', undo=True)),
        ('VARDPATCH.EXE: the raw image\'s patch refused for the ISO image',
         lambda: refused([wine_path(patches['bin', 'xdelta']), wine_path(iso), new], 1,
                         message(f'vardpatch: {wine_path(iso)}: the image is not the one this patch is for '
                                 '(it has 29,642,752 bytes, and window 1 reads 33,554,432 from byte 0 on)'))),
        ('VARDPATCH.EXE: a cue sheet refused for the data file it names',
         lambda: refused([wine_path(patches['bin', 'ppf']), wine_path(cue), new], 2,
                         message(f'vardpatch: {wine_path(cue)}: the patch applies to the data file that '
                                 f'{os.path.basename(cue)} names: {wine_path(raw)}') + usage)),
        ('VARDPATCH.EXE: NEW that is IMAGE in capitals refused',
         lambda: refused([wine_path(patches['iso', 'bps']), wine_path(copies['iso']), wine_path(copies['iso']).upper()], 2,
                         message(f'vardpatch: {wine_path(copies["iso"]).upper()}: is IMAGE itself; the patched image is '
                                 'written as a file of its own') + usage)),
    ]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--exe', required=True, help='the Windows build, VARD.EXE')
    parser.add_argument('--vard', required=True, help='the Linux build of the same sources')
    parser.add_argument('--disc', required=True, help='a complete disc folder (OLM/*.BIN)')
    parser.add_argument('--vardpack-exe', help='the Windows build of vardpack, VARDPACK.EXE')
    parser.add_argument('--vardpack', help='the Linux build of vardpack')
    parser.add_argument('--vardpatch-exe', help='the Windows build of vardpatch, VARDPATCH.EXE (needs --vardpack)')
    parser.add_argument('--vardpatch', help='the Linux build of vardpatch')
    parser.add_argument('--keep', action='store_true', help='keep the temporary folder')
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix='vard-wine-')
    prefix = os.path.join(work, 'prefix')
    env = {k: v for k, v in os.environ.items()
           if not k.startswith('VARD_DRIVE_') and k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
    # No debug output, and no offer to install the .NET and HTML engines.
    # Unix names and the environment reach Wine as UTF-8.
    env.update(WINEPREFIX=prefix, WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=', LC_ALL='C.UTF-8')

    disc = os.path.abspath(options.disc)
    exe = os.path.join(work, 'VARD.EXE')
    shutil.copy(options.exe, exe)

    # The same disc without FGTGRAPH.BIN.
    no_fgtgraph = os.path.join(work, 'disc-without-fgtgraph')
    os.makedirs(os.path.join(no_fgtgraph, 'OLM'))
    for name in ('EVEGRAPH.BIN', 'SD.BIN'):
        os.symlink(os.path.join(disc, 'OLM', name), os.path.join(no_fgtgraph, 'OLM', name))

    # The same disc as an ISO 9660 image, and as raw MODE1/2352 sectors with
    # a cue sheet, for the image reader of the Windows build.
    iso = os.path.join(work, 'disc.iso')
    subprocess.run(['xorriso', '-as', 'mkisofs', '-quiet', '-V', 'VARD_SAMPLE', '-iso-level', '1',
                    '-o', iso, disc], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    raw = os.path.join(work, 'disc.bin')
    cue = os.path.join(work, 'disc.cue')
    subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support', 'raw_image.py'),
                    iso, raw, 'mode1-2352', '--cue', cue], check=True)

    # Folders and images whose names are outside any ANSI code page: the disc
    # in 'été disc', an ISO image and a raw image with its cue sheet in
    # 'ディスク', the cue sheet's FILE in UTF-8; an image without SD.BIN.
    accented = os.path.join(work, 'été disc')
    japanese = os.path.join(work, 'ディスク')
    os.makedirs(os.path.join(accented, 'OLM'))
    os.makedirs(japanese)
    for name in ('EVEGRAPH.BIN', 'FGTGRAPH.BIN', 'SD.BIN'):
        os.symlink(os.path.join(disc, 'OLM', name), os.path.join(accented, 'OLM', name))
    japanese_iso = os.path.join(japanese, 'ディスク.iso')
    shutil.copy(iso, japanese_iso)
    japanese_raw = os.path.join(japanese, 'ディスク.bin')
    japanese_cue = os.path.join(japanese, 'ディスク.cue')
    shutil.copy(raw, japanese_raw)
    with open(japanese_cue, 'wb') as f:
        f.write('FILE "ディスク.bin" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n'.encode('utf-8'))
    # Names with the ';1' of a CD, found only by scanning the folder, beside
    # a name that no ANSI code page can show.
    versioned = os.path.join(work, 'versioned')
    os.makedirs(os.path.join(versioned, 'OLM'))
    for name in ('EVEGRAPH.BIN', 'FGTGRAPH.BIN', 'SD.BIN'):
        os.symlink(os.path.join(disc, 'OLM', name), os.path.join(versioned, 'OLM', name + ';1'))
    with open(os.path.join(versioned, 'OLM', 'ディスク.txt'), 'wb') as f:
        f.write(b'not a source\r\n')
    # A sheet written in the ANSI code page (1252): 'été.bin' is not UTF-8.
    ansi_cue = os.path.join(accented, 'ansi.cue')
    shutil.copy(raw, os.path.join(accented, 'été.bin'))
    with open(ansi_cue, 'wb') as f:
        f.write('FILE "été.bin" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n'.encode('cp1252'))
    no_sd_iso = os.path.join(japanese, 'no-sd.iso')
    subprocess.run(['xorriso', '-as', 'mkisofs', '-quiet', '-iso-level', '1', '-o', no_sd_iso, '-graft-points',
                    f'/OLM/EVEGRAPH.BIN={os.path.join(disc, "OLM", "EVEGRAPH.BIN")}',
                    f'/OLM/FGTGRAPH.BIN={os.path.join(disc, "OLM", "FGTGRAPH.BIN")}'],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    empty = os.path.join(work, 'empty')
    os.makedirs(empty)
    # CHD images by chdman (where the builds read CHD: the Linux build's
    # --help says so) of the ISO image, in 'ディスク' so that the Windows build
    # must open it by its wide name, and the same CHD with a version 4 header.
    chd_in = b'this build has libchdr' in subprocess.run([os.path.abspath(options.vard), '--help'],
                                                         capture_output=True).stdout
    japanese_chd = os.path.join(japanese, 'ディスク.chd')
    old_chd = os.path.join(japanese, 'v4.chd')
    if chd_in:
        if shutil.which('chdman') is None:
            sys.exit('chdman (mame-tools) is missing; scripts/test.sh installs it')
        subprocess.run(['chdman', 'createcd', '-i', iso, '-o', japanese_chd], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(japanese_chd, 'rb') as f:
            old_version = bytearray(f.read())
        old_version[12:16] = (4).to_bytes(4, 'big')
        with open(old_chd, 'wb') as f:
            f.write(old_version)

    # One server for the prefix, started first so that the prefix's services,
    # which wineboot starts and which live as long as the server, inherit
    # wineboot's log and never a check's output. Ended at the close.
    started = time.monotonic()
    os.makedirs(prefix)
    subprocess.run(['wineserver', '--persistent'], env=env, check=True)
    with open(os.path.join(work, 'wineboot.log'), 'w+b') as log:
        boot = subprocess.run(['wineboot', '--init'], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        if boot.returncode != 0:
            log.seek(0)
            sys.exit(f'wineboot failed with status {boot.returncode}:\n{log.read().decode(errors="replace")}')
    print(f'-- Wine prefix {prefix} made in {time.monotonic() - started:.1f} s', flush=True)
    dosdevices = os.path.join(prefix, 'dosdevices')
    for letter in 'qmxne':
        if os.path.lexists(os.path.join(dosdevices, letter + ':')):
            sys.exit(f'drive {letter}: is already mapped in the new prefix')

    def map_drive(letter, folder):
        link = os.path.join(dosdevices, letter + ':')
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(folder, link)

    # Drive N is the disc's folder itself, drive E an empty folder: for
    # VARD_DRIVE_M naming a drive's root.
    map_drive('n', disc)
    map_drive('e', empty)

    passed, failed = 0, 0
    try:
        # The reference: the Linux build on the same disc.
        linux_out = os.path.join(work, 'linux')
        os.makedirs(linux_out)
        linux = subprocess.run([os.path.abspath(options.vard), 'q'], cwd=linux_out, capture_output=True,
                               env=dict(env, VARD_DRIVE_Q=disc))
        reference = read_folder(linux_out)
        try:
            compare('Linux build: exit status', linux.returncode, 0)
            compare('Linux build: standard output', linux.stdout, count_down(EVEGRAPH_ENTRIES, FGTGRAPH_ENTRIES))
            compare('Linux build: file names', sorted(reference), sorted(output_names()))
        except Failed as e:
            sys.exit(f'FAILED reference run: {e}')
        # And with --png: the PNG files that VARD.EXE --png must write byte
        # for byte (both builds deflate with the same version of zlib).
        png_out = os.path.join(work, 'linux-png')
        os.makedirs(png_out)
        linux_png = subprocess.run([os.path.abspath(options.vard), '--png', 'q'], cwd=png_out, capture_output=True,
                                   env=dict(env, VARD_DRIVE_Q=disc))
        png_reference = read_folder(png_out)
        try:
            compare('Linux build --png: exit status', linux_png.returncode, 0)
            compare('Linux build --png: standard output', linux_png.stdout, linux.stdout)
            compare('Linux build --png: file names', sorted(png_reference), sorted(output_names(extension='.PNG')))
        except Failed as e:
            sys.exit(f'FAILED reference run: {e}')
        eve_only = {name: data for name, data in reference.items() if name.startswith('EVEGR_')}
        full_run = (count_down(EVEGRAPH_ENTRIES, FGTGRAPH_ENTRIES), 0, reference)
        no_files = {}
        both_tiled = {name: data for name, data in reference.items() if not name.startswith('SDDAT_')}
        # What the Linux build lists of the same entries, which VARD.EXE must print too.
        listed = subprocess.run([os.path.abspath(options.vard), '--png', '--list', '--only', 'EVEGR_Z6,SDDAT_0?',
                                 '--disc', disc], capture_output=True)
        linux_list = listed.stdout
        try:
            compare('Linux build --list: exit status', listed.returncode, 0)
            compare('Linux build --list: lines', linux_list.count(b'\n'), 1 + 1 + SHEETS)
        except Failed as e:
            sys.exit(f'FAILED reference run: {e}')

        # name, command (a list of arguments, or a raw command line for a
        # batch file), drive q's folder, extra environment,
        # (standard output, exit status, files).
        checks = [
            ('full run: q', ['q'], disc, {}, full_run),
            ('upper-case letter: Q', ['Q'], disc, {}, full_run),
            ('letter, colon, backslash: q:\\', ['q:\\'], disc, {}, full_run),
            ('second argument ignored: q x', ['q', 'x'], disc, {}, full_run),
            ('drive named by VARD_DRIVE_M', ['m'], disc, {'VARD_DRIVE_M': wine_path(disc)}, full_run),
            ('drive named by VARD_DRIVE_M: an ISO 9660 image', ['m'], disc, {'VARD_DRIVE_M': wine_path(iso)}, full_run),
            ('drive named by VARD_DRIVE_M: a cue sheet of raw sectors', ['m'], disc, {'VARD_DRIVE_M': wine_path(cue)},
             full_run),
            ('VARD_DRIVE_M: a folder named "été disc"', ['m'], disc, {'VARD_DRIVE_M': wine_path(accented)}, full_run),
            ('VARD_DRIVE_M: a trailing separator', ['m'], disc, {'VARD_DRIVE_M': wine_path(accented) + '\\'},
             full_run),
            ('VARD_DRIVE_M: an ISO image in "ディスク"', ['m'], disc, {'VARD_DRIVE_M': wine_path(japanese_iso)},
             full_run),
            ('VARD_DRIVE_M: a cue sheet whose FILE is "ディスク.bin"', ['m'], disc,
             {'VARD_DRIVE_M': wine_path(japanese_cue)}, full_run),
            ('VARD_DRIVE_M: names with ";1" beside "ディスク.txt"', ['m'], disc,
             {'VARD_DRIVE_M': wine_path(versioned)}, full_run),
            ('VARD_DRIVE_M: a cue sheet in the ANSI code page', ['m'], disc, {'VARD_DRIVE_M': wine_path(ansi_cue)},
             full_run),
            ('VARD_DRIVE_M: a drive root N:\\', ['m'], disc, {'VARD_DRIVE_M': 'N:\\'}, full_run),
            ('VARD_DRIVE_M: a drive root N:', ['m'], disc, {'VARD_DRIVE_M': 'N:'}, full_run),
            ('VARD_DRIVE_M: the root of an empty drive E:', ['m'], disc, {'VARD_DRIVE_M': 'E:'},
             (open_error('E:\\OLM\\EVEGRAPH.BIN'), 1, no_files)),
            ('VARD_DRIVE_M: a folder that is not there', ['m'], disc,
             {'VARD_DRIVE_M': wine_path(os.path.join(work, 'été nowhere'))},
             (open_error(wine_path(os.path.join(work, 'été nowhere')) + '\\OLM\\EVEGRAPH.BIN'), 1, no_files)),
            ('VARD_DRIVE_M: an ASCII folder that is not there', ['m'], disc,
             {'VARD_DRIVE_M': wine_path(os.path.join(work, 'nowhere'))},
             (open_error(wine_path(os.path.join(work, 'nowhere')) + '\\OLM\\EVEGRAPH.BIN'), 1, no_files)),
            ('VARD_DRIVE_M: an image without SD.BIN', ['m'], disc, {'VARD_DRIVE_M': wine_path(no_sd_iso)},
             (count_down(EVEGRAPH_ENTRIES, FGTGRAPH_ENTRIES) + open_error(wine_path(no_sd_iso) + '\\OLM\\SD.BIN'), 1,
              both_tiled)),
            ('no argument', [], disc, {}, (message('VARD [CD-DRIVE]'), 1, no_files)),
            ('--png q: PNG files', ['--png', 'q'], disc, {}, (full_run[0], 0, png_reference)),
            ('q --png: only the first argument counts, BMP files', ['q', '--png'], disc, {}, full_run),
            ('--png alone', ['--png'], disc, {}, (message('VARD [CD-DRIVE]'), 1, no_files)),
            ('an unknown option', ['--x', 'q'], disc, {}, (message('unknown option.[--x]'), 1, no_files)),
            ('empty argument', [''], disc, {}, (open_error(''), 1, no_files)),
            ('unmapped drive x keeps its case', ['x'], disc, {}, (open_error('x:\\OLM\\EVEGRAPH.BIN'), 1, no_files)),
            ('unmapped drive X:\\ keeps its case', ['X:\\'], disc, {}, (open_error('X:\\OLM\\EVEGRAPH.BIN'), 1, no_files)),
            ('FGTGRAPH.BIN missing', ['q'], no_fgtgraph, {},
             (count_down(EVEGRAPH_ENTRIES) + open_error('q:\\OLM\\FGTGRAPH.BIN'), 1, eve_only)),
            # Raw command lines, split by the C runtime.
            ('raw: VARD_DRIVE_M=N: is the root while N:\'s current folder is \\OLM', 'cd N:\\OLM\r\n@VARD.EXE m',
             disc, {'VARD_DRIVE_M': 'N:'}, full_run),
            ('raw: nothing after the name', 'VARD.EXE', disc, {}, (message('VARD [CD-DRIVE]'), 1, no_files)),
            ('raw: blanks and a tab before the letter', 'VARD.EXE  \t q', disc, {}, full_run),
            ('raw: q:\\ x', 'VARD.EXE q:\\ x', disc, {}, full_run),
            ('raw: "" q is an empty first argument', 'VARD.EXE "" q', disc, {}, (open_error(''), 1, no_files)),
            ('raw: a blank inside quotes stays', 'VARD.EXE " q"', disc, {},
             (open_error(' :\\OLM\\EVEGRAPH.BIN'), 1, no_files)),
            ('raw: \\" is a literal quote', 'VARD.EXE \\"q', disc, {},
             (open_error('":\\OLM\\EVEGRAPH.BIN'), 1, no_files)),
            ('raw: * is not expanded', 'VARD.EXE *', disc, {}, (open_error('*:\\OLM\\EVEGRAPH.BIN'), 1, no_files)),
            # The options: --disc as VARD_DRIVE_M names a disc, --only and --list.
            ('--disc an ISO image in "ディスク"', ['--disc', wine_path(japanese_iso)], disc, {}, full_run),
            ('--disc a cue sheet whose FILE is "ディスク.bin"', ['--disc', wine_path(japanese_cue)], disc, {}, full_run),
            ('--disc "été disc" with a trailing separator', ['--disc', wine_path(accented) + '\\'], disc, {}, full_run),
            ('--disc a drive root N:', ['--disc', 'N:'], disc, {}, full_run),
            ('--disc a folder that is not there', ['--disc', wine_path(os.path.join(work, 'été nowhere'))], disc, {},
             (open_error(wine_path(os.path.join(work, 'été nowhere')) + '\\OLM\\EVEGRAPH.BIN'), 1, no_files)),
            ('--disc and a drive argument', ['--disc', wine_path(disc), 'q'], disc, {},
             (message('drive given twice.[q]'), 1, no_files)),
            ('--only with patterns', ['--only', 'evegr_1?,FGTGR_00.png', 'q'], disc, {},
             (count_down(16, 1), 0, {name: data for name, data in reference.items()
                                     if name.startswith('EVEGR_1') or name == 'FGTGR_00.BMP'})),
            ('--only of an image without SD.BIN', ['--only', 'FGTGR_59', '--disc', wine_path(no_sd_iso)], disc, {},
             (count_down(1), 0, {'FGTGR_59.BMP': reference['FGTGR_59.BMP']})),
            ('--only a name of no picture', ['--only', 'EVEGR_00,ディスク', 'q'], disc, {},
             (message('no picture named.[ディスク]'), 1, no_files)),
            ('--png --list --only', ['--png', '--list', '--only', 'EVEGR_Z6,SDDAT_0?', '--disc', wine_path(iso)], disc, {},
             (linux_list.replace(b'\n', b'\r\n'), 0, no_files)),
            ('raw: --only with a quoted list', 'VARD.EXE --only "FGTGR_00, *_0C" q', disc, {},
             (message('no picture named.[ *_0C]'), 1, no_files)),
        ]
        if chd_in:
            checks += [
                ('VARD_DRIVE_M: a CHD image in "ディスク"', ['m'], disc, {'VARD_DRIVE_M': wine_path(japanese_chd)},
                 full_run),
                ('VARD_DRIVE_M: a CHD image of version 4', ['m'], disc, {'VARD_DRIVE_M': wine_path(old_chd)},
                 (open_error(wine_path(old_chd) + '\\OLM\\EVEGRAPH.BIN'), 1, no_files)),
            ]
        else:
            print('-- no CHD checks: the builds were made without libchdr', flush=True)
        batch_folder = os.path.join(work, 'batch')
        os.makedirs(batch_folder)
        for number, (name, command, drive_q, extra_env, (want_out, want_status, want_files)) in enumerate(checks):
            run_folder = os.path.join(work, f'run-{number:02}')
            os.makedirs(run_folder)
            map_drive('q', drive_q)
            if isinstance(command, list):
                argv = ['wine', exe] + command
            else:
                # The folder holds a file, so an expanded wildcard would show.
                want_files = dict(want_files, **{'MARKER.TXT': b'marker\r\n'})
                with open(os.path.join(run_folder, 'MARKER.TXT'), 'wb') as f:
                    f.write(b'marker\r\n')
                batch = os.path.join(batch_folder, f'run-{number:02}.bat')
                line = command.replace('VARD.EXE', wine_path(exe), 1)
                with open(batch, 'wb') as f:
                    f.write(b'@' + line.encode('ascii') + b'\r\n@exit /b %ERRORLEVEL%\r\n')
                argv = ['wine', 'cmd', '/c', wine_path(batch)]
            started = time.monotonic()
            status, out, err = run_captured(argv, run_folder, dict(env, **extra_env))
            seconds = time.monotonic() - started
            try:
                compare('standard output', out, want_out)
                compare('exit status', status, want_status)
                compare('standard error', err, b'')
                compare_files(read_folder(run_folder), want_files)
                passed += 1
                print(f'ok      {name} ({seconds:.1f} s)', flush=True)
            except Failed as e:
                failed += 1
                print(f'FAILED  {name}: {e}', flush=True)
            if not options.keep:
                shutil.rmtree(run_folder)

        for name, check in out_checks(work, exe, disc, reference, env):
            try:
                check()
                passed += 1
                print(f'ok      {name}', flush=True)
            except Failed as e:
                failed += 1
                print(f'FAILED  {name}: {e}', flush=True)

        if options.vardpack_exe:
            for name, check in vardpack_checks(options, work, disc, iso, raw, cue, reference, png_reference, env):
                try:
                    check()
                    passed += 1
                    print(f'ok      {name}', flush=True)
                except Failed as e:
                    failed += 1
                    print(f'FAILED  {name}: {e}', flush=True)
        if options.vardpatch_exe:
            for name, check in vardpatch_checks(options, work, iso, raw, cue, reference, env):
                try:
                    check()
                    passed += 1
                    print(f'ok      {name}', flush=True)
                except Failed as e:
                    failed += 1
                    print(f'FAILED  {name}: {e}', flush=True)
    finally:
        subprocess.run(['wineserver', '--kill'], env=env)
        if options.keep:
            print(f'-- kept {work}')
        else:
            shutil.rmtree(work, ignore_errors=True)
    print(f'wine: {passed} passed, {failed} failed')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
