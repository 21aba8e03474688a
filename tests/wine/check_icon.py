#!/usr/bin/env python3
"""Fails unless the program's first icon group, the one Explorer, the
taskbar and the console window show, holds at least the 16, 32, 48 and
256 pixel images, and they are the images of the expected .ico file.

  check_icon.py PROGRAM ICON

Reads the PE file's resource directory itself (Python's standard library
only): type 14 is an icon group, type 3 an icon image.
"""
import struct
import sys

GROUP_ICON, ICON = 14, 3
REQUIRED_SIZES = {16, 32, 48, 256}


class Broken(Exception):
    pass


def read_resources(program):
    """(resource section bytes, its address) of a PE file."""
    with open(program, "rb") as file:
        data = file.read()
    if data[:2] != b"MZ":
        raise Broken("not a PE file")
    header = struct.unpack_from("<I", data, 0x3C)[0]
    if data[header:header + 4] != b"PE\0\0":
        raise Broken("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, header + 6)
    optional = header + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    address, size = struct.unpack_from("<II", data, directories + 2 * 8)  # the resource directory
    if not size:
        raise Broken("no resources")
    table = optional + optional_size
    for index in range(sections):
        virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", data, table + 40 * index + 8)
        if virtual_address <= address < virtual_address + max(virtual_size, raw_size):
            start = raw_offset + (address - virtual_address)
            return data, start, address
    raise Broken("the resource directory lies in no section")


def entries(data, start, offset):
    """A resource directory's entries in file order: (id or name, offset, is a directory)."""
    named, numbered = struct.unpack_from("<12xHH", data, start + offset)
    result = []
    for index in range(named + numbered):
        name, target = struct.unpack_from("<II", data, start + offset + 16 + 8 * index)
        key = f"name@{name & 0x7FFFFFFF}" if name & 0x80000000 else name
        result.append((key, target & 0x7FFFFFFF, bool(target & 0x80000000)))
    return result


def leaf(data, start, base_address, offset):
    """The bytes of a resource whose name directory entry is at offset (first language)."""
    languages = entries(data, start, offset)
    _, entry, _ = languages[0]
    address, size = struct.unpack_from("<II", data, start + entry)
    return data[start + address - base_address:start + address - base_address + size]


def icon_images(program):
    """The first icon group's id and its images as {size: bytes}."""
    data, start, base_address = read_resources(program)
    types = {key: offset for key, offset, _ in entries(data, start, 0)}
    if GROUP_ICON not in types or ICON not in types:
        raise Broken("no icon group")
    groups = entries(data, start, types[GROUP_ICON])
    group_id, group_offset, _ = groups[0]  # what Windows shows: the first in the directory's order
    group = leaf(data, start, base_address, group_offset)
    icons = {key: offset for key, offset, _ in entries(data, start, types[ICON])}
    images = {}
    count = struct.unpack_from("<4xH", group)[0]
    for index in range(count):
        width, height, _, _, _, _, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
        if icon_id not in icons:
            raise Broken(f"icon group {group_id} names image {icon_id}, which is missing")
        image = leaf(data, start, base_address, icons[icon_id])
        if len(image) != size:
            raise Broken(f"image {icon_id} has {len(image)} bytes, the group says {size}")
        images[width or 256] = image
    return group_id, len(groups), images


def file_images(icon):
    with open(icon, "rb") as file:
        data = file.read()
    reserved, kind, count = struct.unpack_from("<HHH", data)
    if reserved != 0 or kind != 1:
        raise Broken(f"{icon} is not an .ico file")
    images = {}
    for index in range(count):
        width, _, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * index)
        images[width or 256] = data[offset:offset + size]
    return images


def main(program, icon):
    try:
        group_id, group_count, images = icon_images(program)
        print(f"first of {group_count} icon group(s): {group_id}, sizes {sorted(images)}")
        missing = REQUIRED_SIZES - set(images)
        if missing:
            raise Broken(f"the first icon group has no {sorted(missing)} pixel images")
        if images != file_images(icon):
            raise Broken(f"the first icon group's images are not those of {icon}")
    except (Broken, struct.error, IndexError) as problem:
        print(f"{program}: {problem}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
