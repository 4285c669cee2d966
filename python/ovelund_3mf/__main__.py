"""Runs the ovelund-3mf tool installed with this package: ``python -m ovelund_3mf ARGS``."""

import os
import sys
from importlib import metadata

TOOL = "ovelund-3mf"


def tool_path() -> str:
    """The tool the package installed beside itself (found in the package's file list)."""
    try:
        files = metadata.files("ovelund-3mf") or []
    except metadata.PackageNotFoundError:
        files = []
    for file in files:
        if file.name == TOOL and file.parent.name == "bin":
            return str(file.locate())
    raise SystemExit(f"python -m ovelund_3mf: the {TOOL} tool is not installed with this package "
                     "(install the package with pip to get it)")


def main() -> None:
    path = tool_path()
    os.execv(path, [TOOL, *sys.argv[1:]])


if __name__ == "__main__":
    main()
