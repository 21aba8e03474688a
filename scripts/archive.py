#!/usr/bin/env python3
"""The release archives' file steps, for scripts/package.sh.

  archive.py text TEMPLATE DEST VERSION PORT [SUPPORT]
      Writes the end users' text TEMPLATE to DEST with @VERSION@ and @PORT@
      filled in. With SUPPORT (the vendor's support line), lines that start
      with "[support]" are kept, that mark taken off and @SUPPORT@ filled
      in, and lines that start with "[no support]" dropped; without it, the
      other way round.

  archive.py site SOURCE DEST
      Copies the web folder SOURCE to DEST, the way end users get it: no
      dot-files or dot-folders, and each symbolic link replaced by what it
      points to. A link that leads outside SOURCE, or into a folder that
      holds the link, is refused.

  archive.py pack zip|tar.gz ARCHIVE FOLDER PROGRAM EPOCH
      Packs FOLDER as one top folder of its own name into ARCHIVE, so that
      one commit always gives the same bytes: entries in sorted order, every
      time EPOCH (seconds, UTC), modes 0755 for folders and for PROGRAM (a
      path inside FOLDER), 0644 for the rest, no owner names, and no time or
      name in the gzip header. Zip entry names are UTF-8 with the zip's
      UTF-8 flag set where they are not plain ASCII, whatever the locale, so
      Windows' own unpacker does not read them in the system's code page.

File names are handled as bytes and must be UTF-8; anything else is refused,
since it could not be named in the zip.
"""
import gzip
import os
import shutil
import stat
import sys
import tarfile
import time
import zipfile


class Refused(Exception):
    pass


def text_name(raw):
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        raise Refused(f"{raw!r} is not a UTF-8 file name")


def is_below(path, folder):
    return path == folder or path.startswith(folder.rstrip(b"/") + b"/")


def copy_site(source, dest):
    source = os.fsencode(source)
    top = os.path.realpath(source)
    if not os.path.isdir(top):
        raise Refused(f"{text_name(source)} is not a folder")

    def copy_folder(folder, into, inside):  # inside: real paths of the folders being copied
        os.mkdir(into)
        for name in sorted(os.listdir(folder)):
            if name.startswith(b"."):
                continue  # .git, .env, .DS_Store and their kind are not the site
            path = os.path.join(folder, name)
            shown = text_name(os.path.relpath(path, source))
            real = os.path.realpath(path)
            if os.path.islink(path):
                if not is_below(real, top):
                    raise Refused(f"{shown} is a link to {text_name(real)}, outside {text_name(source)}")
                if not os.path.exists(real):
                    raise Refused(f"{shown} is a link to {text_name(real)}, which does not exist")
            if os.path.isdir(real):
                if any(is_below(folder_real, real) for folder_real in inside):
                    raise Refused(f"{shown} leads back into a folder that holds it")
                copy_folder(path, os.path.join(into, name), inside + [real])
            elif os.path.isfile(real):
                shutil.copyfile(real, os.path.join(into, name))
            else:
                raise Refused(f"{shown} is neither a file nor a folder")

    copy_folder(source, os.fsencode(dest), [top])


def entries(folder, prefix):
    """(archive name, path, is folder) for folder and everything below it, sorted."""
    yield prefix + "/", folder, True
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        archived = prefix + "/" + text_name(name)
        if os.path.islink(path):
            raise Refused(f"{archived} is a link; the staged folder holds none")
        if os.path.isdir(path):
            yield from entries(path, archived)
        else:
            yield archived, path, False


def pack(kind, archive, folder, program, epoch):
    folder = os.fsencode(folder.rstrip("/"))
    prefix = text_name(os.path.basename(folder))
    program_name = prefix + "/" + program
    listed = list(entries(folder, prefix))

    def mode(name, is_folder):
        return 0o755 if is_folder or name == program_name else 0o644

    if program_name not in {name for name, _, _ in listed}:
        raise Refused(f"{program} is not in {text_name(folder)}")
    temporary = archive + ".partial"
    if kind == "zip":
        # DOS times have two-second steps and start in 1980.
        stamp = time.gmtime(max(epoch, 315532800))[:6]
        with zipfile.ZipFile(temporary, "w") as zipped:
            for name, path, is_folder in listed:
                info = zipfile.ZipInfo(name, stamp)
                info.create_system = 3  # the mode bits below are Unix ones
                if is_folder:
                    info.external_attr = ((stat.S_IFDIR | 0o755) << 16) | 0x10  # and the DOS folder bit
                    zipped.writestr(info, b"", compress_type=zipfile.ZIP_STORED)
                else:
                    info.external_attr = (stat.S_IFREG | mode(name, False)) << 16
                    info.compress_type = zipfile.ZIP_DEFLATED
                    # Streamed, so a site's large videos never sit in memory whole.
                    large = os.path.getsize(path) >= zipfile.ZIP64_LIMIT
                    with open(path, "rb") as file, zipped.open(info, "w", force_zip64=large) as packed:
                        shutil.copyfileobj(file, packed, 1 << 20)
    elif kind == "tar.gz":
        with open(temporary, "wb") as raw, \
             gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as compressed, \
             tarfile.open(fileobj=compressed, mode="w", format=tarfile.GNU_FORMAT, encoding="utf-8") as tar:
            for name, path, is_folder in listed:
                info = tarfile.TarInfo(name.rstrip("/"))
                info.mtime = epoch
                info.mode = mode(name, is_folder)
                info.uid = info.gid = 0
                info.uname = info.gname = ""
                if is_folder:
                    info.type = tarfile.DIRTYPE
                    tar.addfile(info)
                else:
                    info.size = os.path.getsize(path)
                    with open(path, "rb") as file:
                        tar.addfile(info, file)
    else:
        raise Refused(f"no archive kind {kind}")
    os.chmod(temporary, 0o644)
    os.replace(temporary, archive)


def fill_text(template, dest, version, port, support):
    if any(ord(character) < 0x20 or character == "\x7f" for character in support):
        raise Refused("the support line must be one line of text")
    with open(template, encoding="utf-8") as file:
        lines = file.read().splitlines(keepends=True)
    kept = []
    for line in lines:
        for mark, wanted in (("[support]", True), ("[no support]", False)):
            if line.startswith(mark):
                line = line[len(mark):] if bool(support) == wanted else None
                break
        if line is not None:
            kept.append(line)
    text = "".join(kept).replace("@VERSION@", version).replace("@PORT@", port)
    # Last, so that nothing in the vendor's own text is taken for a placeholder.
    text = text.replace("@SUPPORT@", support)
    with open(dest, "w", encoding="utf-8", newline="\n") as file:
        file.write(text)


def main(arguments):
    try:
        if len(arguments) in (5, 6) and arguments[0] == "text":
            fill_text(*arguments[1:5], arguments[5] if len(arguments) == 6 else "")
        elif len(arguments) == 3 and arguments[0] == "site":
            copy_site(arguments[1], arguments[2])
        elif len(arguments) == 6 and arguments[0] == "pack":
            pack(arguments[1], arguments[2], arguments[3], arguments[4], int(arguments[5]))
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except Refused as refused:
        print(f"package: {refused}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"package: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
