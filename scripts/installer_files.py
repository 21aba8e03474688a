#!/usr/bin/env python3
"""The build-time part of the Windows installer, for scripts/build-installer.sh.

  installer_files.py FOLDER INCLUDE VERSION PORT PUBLISHER ICON OUTFILE [FINALIZE]

Writes INCLUDE, a makensis include (UTF-8 with a byte order mark) that
packaging/installer.nsi reads: the settings as !define lines, and two
macros made from what FOLDER holds at this moment, so the uninstaller
removes exactly what the installer put in place and nothing else:

  LumveraInstallFiles   every folder (SetOutPath) and file (File) of FOLDER
  LumveraRemoveFiles    the same files (Delete), then the folders, deepest
                        first (RMDir without /r: a folder that holds a file
                        the user put there stays)

FINALIZE, when given, is a command that makensis runs on the installer and
on the uninstaller it carries (%1 is the file), such as a signing step.

Names Windows cannot hold (reserved characters, a trailing dot or space, a
device name) are refused, as is any folder link: the installer is made from
a staged folder that holds none.
"""
import os
import re
import sys

# The release scripts leave nothing in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from archive import Refused, entries  # noqa: E402


RESERVED_CHARACTERS = set('<>:"/\\|?*')
DEVICE_NAMES = {"CON", "PRN", "AUX", "NUL"} | {f"{kind}{n}" for kind in ("COM", "LPT") for n in range(1, 10)}


def checked_name(name, shown):
    if any(ord(character) < 0x20 or character in RESERVED_CHARACTERS for character in name):
        raise Refused(f"{shown} holds a character Windows does not allow in a file name")
    if name.endswith((".", " ")):
        raise Refused(f"{shown} ends with a dot or a space, which Windows drops")
    if name.split(".")[0].upper() in DEVICE_NAMES:
        raise Refused(f"{shown} is the name of a Windows device")
    return name


def escaped(text):
    """text as it stands for itself inside a makensis string, where $ starts a variable."""
    if '"' in text or "\n" in text or "\r" in text:
        raise Refused(f"{text!r} cannot be written into the installer's script")
    return text.replace("$", "$$")


def quoted(text):
    return '"' + escaped(text) + '"'


def source_path(path):
    """path as makensis takes a file to pack: quoted, $ as it is."""
    if '"' in path or "${" in path or "$\\" in path:
        raise Refused(f"{path!r} cannot be named in the installer's script")
    return '"' + path + '"'


def walk(folder):
    """(folders, files) below folder as tuples of names, sorted, folders before what they hold."""
    folders, files = [], []
    # The zip's own walk: the same order, the same refusal of links.
    for archived, path, is_folder in entries(folder, ""):
        if archived == "/":
            continue
        shown = archived.strip("/")
        parts = tuple(checked_name(name, shown) for name in shown.split("/"))
        if is_folder:
            folders.append(parts)
        elif os.path.isfile(path):
            files.append(parts)
        else:
            raise Refused(f"{shown} is neither a file nor a folder")
    return folders, files


def include_text(folder, version, port, publisher, icon, outfile, finalize):
    if not re.fullmatch(r"\d+\.\d+\.\d+", version):
        raise Refused(f"version {version!r} is not three numbers")
    if not port.isdigit():
        raise Refused(f"port {port!r} is not a number")
    if not publisher or any(ord(character) < 0x20 for character in publisher):
        raise Refused("the publisher must be one line of text")
    source = os.fsencode(os.path.abspath(folder))
    folders, files = walk(source)
    if ("lumvera.exe",) not in files:
        raise Refused(f"{folder} holds no lumvera.exe")

    def installed(parts):  # a path below the install folder, as a makensis string
        return '"' + "\\".join(("$INSTDIR",) + tuple(escaped(part) for part in parts)) + '"'

    lines = ["; Written by scripts/installer_files.py; do not edit."]
    for name, value in (("VERSION", version), ("VERSION_QUAD", version + ".0"), ("PORT", port),
                        ("PUBLISHER", publisher), ("ICON", icon), ("OUTFILE", outfile)):
        lines.append(f"!define {name} {quoted(value)}")
    if finalize:
        # Both signatures must be made; a failing command stops the build.
        lines.append(f"!finalize {quoted(finalize)} = 0")
        lines.append(f"!uninstfinalize {quoted(finalize)} = 0")

    lines.append("!macro LumveraInstallFiles")
    by_folder = {(): []}
    for parts in folders:
        by_folder[parts] = []
    for parts in files:
        by_folder[parts[:-1]].append(parts)
    for parts, inside in by_folder.items():
        # SetOutPath makes the folder, so an empty one is installed too.
        lines.append(f"  SetOutPath {installed(parts)}")
        for file in inside:
            # The source is read as makensis reads it, with no $ escapes;
            # /oname gives the installed name, where $ must be escaped.
            lines.append(f"  File {quoted('/oname=' + file[-1])} {source_path(os.path.join(os.fsdecode(source), *file))}")
    lines.append("!macroend")

    lines.append("!macro LumveraRemoveFiles")
    for parts in files:
        lines.append(f"  Delete {installed(parts)}")
    for parts in sorted(folders, key=len, reverse=True):
        lines.append(f"  RMDir {installed(parts)}")
    lines.append("!macroend")
    return "\n".join(lines) + "\n"


def main(arguments):
    if len(arguments) not in (7, 8):
        print(__doc__, file=sys.stderr)
        return 2
    try:
        text = include_text(arguments[0], *arguments[2:7], arguments[7] if len(arguments) == 8 else "")
        with open(arguments[1], "w", encoding="utf-8-sig", newline="\n") as file:
            file.write(text)
    except Refused as refused:
        print(f"installer: {refused}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"installer: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
