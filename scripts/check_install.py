#!/usr/bin/env python3
"""Installs a build into a temporary DESTDIR and checks what lands there.

Usage: check_install.py BUILD_DIR VERSION [CMAKE]

The binary must answer --version with VERSION; the man page must pass groff's
warnings, carry its sections and the version, and describe every option that
the usage text lists; the licence must lie beside the documentation, and the
page in the source tree must be the page installed (it is shipped as it is)."""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

build, version = sys.argv[1], sys.argv[2]
cmake = sys.argv[3] if len(sys.argv) > 3 else "cmake"
faults = []
root = pathlib.Path(tempfile.mkdtemp(prefix="quorvant-install-"))
try:
    env = dict(os.environ, DESTDIR=str(root))
    subprocess.run([cmake, "--install", build, "--prefix", "/usr/local"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    binary = root / "usr/local/bin/quorvant"
    page = root / "usr/local/share/man/man1/quorvant.1"
    licence = root / "usr/local/share/doc/quorvant/LICENSE"
    source = pathlib.Path(__file__).resolve().parent.parent

    if not (binary.is_file() and os.access(binary, os.X_OK)):
        faults.append(f"{binary} is not an executable file")
    else:
        got = subprocess.run([str(binary), "--version"], capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if got.returncode != 0 or got.stdout != f"quorvant {version}\n":
            faults.append(f"--version gave status {got.returncode} and {got.stdout!r}")

    if not licence.is_file():
        faults.append(f"{licence} is missing")
    elif not (licence.read_text().startswith("MIT License\n") and "the quorvant authors" in licence.read_text()):
        faults.append(f"{licence} is not the MIT licence of the quorvant authors")

    if not page.is_file():
        faults.append(f"{page} is missing")
    else:
        text = page.read_text()
        if text != (source / "docs/quorvant.1").read_text():
            faults.append("the installed page is not docs/quorvant.1")
        if "@" in text.split("\n.SH ", 1)[0]:
            faults.append("the page's title line holds a placeholder")
        groff = subprocess.run(["groff", "-man", "-ww", "-z", str(page)], capture_output=True, text=True)
        if groff.returncode != 0 or groff.stderr:
            faults.append(f"groff -man -ww -z: status {groff.returncode}: {groff.stderr}")
        if f'"quorvant {version}"' not in text:
            faults.append(f"the page's title line does not carry version {version}")
        for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "EXIT STATUS", "EXAMPLES"]:
            if not re.search(rf'^\.SH "?{section}"?$', text, re.M):
                faults.append(f"section {section} is missing")
        options = text.split("\n.SH OPTIONS\n", 1)[-1].split("\n.SH ", 1)[0]
        if binary.is_file():
            usage = subprocess.run([str(binary), "--help"], capture_output=True, text=True,
                                   stdin=subprocess.DEVNULL).stdout
            names = re.findall(r"^  ([a-z0-9]+=?)", usage, re.M)
            if len(names) < 10:
                faults.append(f"--help lists only {names}")
            for name in names:
                if name == "options":
                    continue
                form = rf"^\.BI {name} " if name.endswith("=") else rf"^\.B {name}$"
                if not re.search(form, options, re.M):
                    faults.append(f"option {name} is not described under OPTIONS")
finally:
    shutil.rmtree(root, ignore_errors=True)

print("\n".join(faults) if faults else
      "installed bin/quorvant, share/man/man1/quorvant.1 and share/doc/quorvant/LICENSE")
sys.exit(1 if faults else 0)
