#!/usr/bin/env python3
"""The installer's file lists (scripts/installer_files.py): names Windows
cannot hold stop the build, and names that makensis would read as its own
($, Chinese) reach the installer as they are.

  installer_files_test.py SCRIPT
"""
import os
import subprocess
import sys
import tempfile

script = sys.argv[1]
failures = 0


def run(folder, include):
    return subprocess.run([sys.executable, script, folder, include, "1.0.0", "18767", "Vendor $1",
                           "/icon.ico", "/out/setup.exe"], capture_output=True, text=True)


def check(description, passed, detail=""):
    global failures
    print(("ok - " if passed else "not ok - ") + description)
    if not passed:
        failures += 1
        print(detail)


refused = [  # a web file name, and what the refusal says of it
    ("a:b.js", "character Windows does not allow"),
    ("a\\b.js", "character Windows does not allow"),
    ("tab\there.js", "character Windows does not allow"),
    ("trailing.", "ends with a dot or a space"),
    ("trailing ", "ends with a dot or a space"),
    ("CON", "name of a Windows device"),
    ("nul.txt", "name of a Windows device"),
    ("com1.glb", "name of a Windows device"),
]
with tempfile.TemporaryDirectory() as work:
    for name, said in refused:
        folder = os.path.join(work, f"refused-{refused.index((name, said))}")
        os.makedirs(os.path.join(folder, "web"))
        open(os.path.join(folder, "lumvera.exe"), "w").close()
        open(os.path.join(folder, "web", name), "w").close()
        result = run(folder, os.path.join(work, "refused.nsh"))
        check(f"{name!r} is refused", result.returncode == 1 and said in result.stderr, result.stderr)

    folder = os.path.join(work, "kept $1")
    os.makedirs(os.path.join(folder, "web", "模型", "empty"))
    open(os.path.join(folder, "lumvera.exe"), "w").close()
    open(os.path.join(folder, "web", "模型", "客厅 $1.glb"), "w").close()
    include = os.path.join(work, "kept.nsh")
    result = run(folder, include)
    text = open(include, encoding="utf-8-sig").read() if result.returncode == 0 else result.stderr
    expected = [
        '!define PUBLISHER "Vendor $$1"',
        'SetOutPath "$INSTDIR\\web\\模型\\empty"',
        f'File "/oname=客厅 $$1.glb" "{folder}/web/模型/客厅 $1.glb"',
        'Delete "$INSTDIR\\web\\模型\\客厅 $$1.glb"',
    ]
    check("$ and Chinese names are escaped for the installer and kept for the source",
          all(line in text.splitlines() or "  " + line in text.splitlines() for line in expected), text)
    removed = [line.strip() for line in text.splitlines() if line.strip().startswith("RMDir")]
    check("folders are removed deepest first", removed == [
        'RMDir "$INSTDIR\\web\\模型\\empty"', 'RMDir "$INSTDIR\\web\\模型"', 'RMDir "$INSTDIR\\web"'], removed)

    folder = os.path.join(work, "no program")
    os.makedirs(folder)
    check("a folder without lumvera.exe is refused", run(folder, include).returncode == 1)

sys.exit(1 if failures else 0)
