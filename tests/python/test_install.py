"""What an installed package offers: its version, its declared needs and the tool beside it."""

import re
import subprocess
import sys
from importlib import metadata

import ovelund_3mf


def test_module_package_and_tool_report_one_version():
    assert re.fullmatch(r"\d+\.\d+\.\d+", ovelund_3mf.__version__)
    assert metadata.version("ovelund-3mf") == ovelund_3mf.__version__
    tool = subprocess.run([sys.executable, "-m", "ovelund_3mf", "--version"],
                          capture_output=True, text=True, timeout=60)
    assert tool.returncode == 0, tool.stderr
    assert tool.stdout == f"ovelund-3mf {ovelund_3mf.__version__}\n"


def test_python_m_runs_the_installed_tool_with_its_arguments_and_exit_status(tmp_path):
    out = tmp_path / "torus.stl"
    made = subprocess.run([sys.executable, "-m", "ovelund_3mf", "example-mesh", str(out)],
                          capture_output=True, text=True, timeout=60)
    assert made.returncode == 0, made.stderr
    assert out.stat().st_size > 84
    unknown = subprocess.run([sys.executable, "-m", "ovelund_3mf", "no-such-command"],
                             capture_output=True, text=True, timeout=60)
    assert unknown.returncode == 2
    assert "unknown command 'no-such-command'" in unknown.stderr


def test_numpy_is_a_declared_dependency():
    needs = metadata.requires("ovelund-3mf") or []
    assert any(re.match(r"numpy\b", need) and "extra ==" not in need for need in needs), needs
