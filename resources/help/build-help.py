#!/usr/bin/env python3
"""Compiles the help file: build-help.py SOURCE_DIR OUTPUT.chm

The pages stay UTF-8 (they say so in their meta tag); the project, contents and index files are
read by the help viewer in the code page of the help file's language, so they are written in
Japanese Windows' code page (cp932) into a staging folder first. The compiler is chmc.pas beside
this script (Free Pascal's CHM library, as chmcmd, with the context topics fixed), built with fpc."""
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

source, output = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()


def run(command, cwd):
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, encoding="utf-8", errors="replace")
    if done.returncode != 0:
        sys.exit(" ".join(command) + " failed:\n" + done.stdout + done.stderr)


with tempfile.TemporaryDirectory() as stage_name:
    stage = Path(stage_name)
    for item in source.iterdir():
        if item.suffix in (".htm", ".css"):
            shutil.copy(item, stage / item.name)
        elif item.suffix in (".hhp", ".hhc", ".hhk"):
            (stage / item.name).write_bytes(item.read_text(encoding="utf-8").replace("\n", "\r\n").encode("cp932"))
    tools = stage / "tools"
    tools.mkdir()
    run(["fpc", "-O2", "-v0", f"-FE{tools}", f"-FU{tools}", str(source / "chmc.pas")], stage)
    run([str(tools / "chmc"), "PellorBatt.hhp"], stage)
    output.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy(stage / "PellorBatt.chm", output)
