"""cmake --install puts an importable package below the prefix."""

import os
import subprocess
import sys

import pytest


def test_installed_package_imports(tmp_path):
    build = os.environ.get("KORIMBAL_BUILD_DIR")
    site = os.environ.get("KORIMBAL_PYTHON_INSTALL_DIR")
    if not build or not site:
        pytest.skip("run through CTest, which names the build tree")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    package = prefix / site / "korimbal"
    assert (package / "__init__.py").exists()
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(prefix / site)
    run = subprocess.run(
        [sys.executable, "-c",
         "import korimbal, numpy; print(korimbal.__file__); "
         "print(korimbal.analyze(numpy.zeros(800, numpy.int16), 8000).shape)"],
        env=env, cwd=tmp_path, capture_output=True, text=True, check=True)
    assert run.stdout.splitlines() == [str(package / "__init__.py"), "(10, 5, 264)"]
