#!/usr/bin/env python3
"""Prints what a Windows shortcut (.lnk) points at, one field a line:

  target=C:\\...\\lumvera.exe
  folder=C:\\...           (the working folder)
  icon=C:\\...\\lumvera.exe,0

  read_shortcut.py FILE.lnk

Reads the Shell Link binary format itself (Python's standard library only):
the header, the item list (skipped), the link information with the
target's local path, then the counted strings.
"""
import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH = 0x1, 0x2, 0x4, 0x8
HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON_LOCATION, IS_UNICODE = 0x10, 0x20, 0x40, 0x80


class Broken(Exception):
    pass


def c_string(data, offset, unicode):
    if unicode:
        end = offset
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[offset:end].decode("utf-16-le")
    return data[offset:data.index(b"\0", offset)].decode("mbcs" if sys.platform == "win32" else "latin-1")


def read(path):
    with open(path, "rb") as file:
        data = file.read()
    if len(data) < 76 or struct.unpack_from("<I", data)[0] != 0x4C:
        raise Broken("not a shortcut")
    flags = struct.unpack_from("<I", data, 20)[0]
    icon_index = struct.unpack_from("<i", data, 56)[0]
    offset = 76
    if flags & HAS_ID_LIST:
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    target = None
    if flags & HAS_LINK_INFO:
        size, header_size, _, _, base_offset, _, suffix_offset = struct.unpack_from("<7I", data, offset)
        if header_size >= 0x24:
            base_unicode, suffix_unicode = struct.unpack_from("<II", data, offset + 28)
            if base_unicode:
                target = c_string(data, offset + base_unicode, True) + c_string(data, offset + suffix_unicode, True)
        if target is None and base_offset:
            target = c_string(data, offset + base_offset, False) + c_string(data, offset + suffix_offset, False)
        offset += size
    strings = {}
    unicode = bool(flags & IS_UNICODE)
    for flag, name in ((HAS_NAME, "name"), (HAS_RELATIVE_PATH, "relative"), (HAS_WORKING_DIR, "folder"),
                       (HAS_ARGUMENTS, "arguments"), (HAS_ICON_LOCATION, "icon")):
        if flags & flag:
            count = struct.unpack_from("<H", data, offset)[0]
            width = 2 if unicode else 1
            raw = data[offset + 2:offset + 2 + count * width]
            strings[name] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            offset += 2 + count * width
    if target is None:
        raise Broken("no local target path")
    return {"target": target, "folder": strings.get("folder", ""),
            "arguments": strings.get("arguments", ""),
            "icon": f"{strings.get('icon', '')},{icon_index}"}


def main(arguments):
    if len(arguments) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        for key, value in read(arguments[0]).items():
            print(f"{key}={value}")
    except (Broken, struct.error, ValueError, UnicodeDecodeError) as problem:
        print(f"{arguments[0]}: {problem}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
