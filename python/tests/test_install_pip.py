"""pip install . into a fresh virtual environment (NumPy from the system's
site-packages), offline with Debian's wheels of the build tools as the README
says, then the README's Python example and the commands it installs."""

import os
import re
import subprocess
import sys
import venv

import pytest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("KORIMBAL_PIP_BUILD_DIR")

pytestmark = pytest.mark.skipif(not BUILD, reason="run through CTest (Python.PipInstall)")


def readme_python_example():
    """The README's first Python example, which makes its own signal."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        section = f.read().split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^```python\n(.*?)^```", section, re.M | re.S)[0]  # the first, whole


def test_pip_installs_the_package_into_a_new_venv(tmp_path):
    env_dir = tmp_path / "venv"
    # pip, setuptools and wheel come from the system's site-packages too.
    venv.EnvBuilder(system_site_packages=True, with_pip=False, symlinks=True).create(env_dir)
    python = str(env_dir / "bin" / "python")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env.update(KORIMBAL_PIP_BUILD_DIR=BUILD, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "2")  # beside the other tests
    install = subprocess.run(
        [python, "-m", "pip", "install", "--no-index", "--find-links", "/usr/share/python-wheels",
         SOURCE], cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert install.returncode == 0, install.stdout[-4000:]
    # The command line and the batch runner as commands of the environment.
    for command, args, words in (("korimbal", ["--version"], "korimbal "),
                                 ("korimbal", ["transcrib"], "did you mean 'transcribe'?"),
                                 ("korimbal-batch", ["--help"], "usage:")):
        run = subprocess.run([str(env_dir / "bin" / command), *args], cwd=tmp_path, env=env,
                             capture_output=True, text=True)
        assert words in run.stdout + run.stderr, (command, run.stdout, run.stderr)

    check = ("import inspect, os, korimbal\n"
             "print(os.path.dirname(korimbal.__file__))\n"
             "print(korimbal.__version__)\n"
             "print(inspect.signature(korimbal.analyze).parameters['sample_rate'])\n"
             "print(sorted(os.listdir(os.path.dirname(korimbal.__file__))))\n")
    run = subprocess.run([python, "-c", check + readme_python_example()], cwd=tmp_path, env=env,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    package, version, parameter, files, notes = run.stdout.splitlines()[:5]
    assert package.startswith(str(env_dir)), package
    assert re.fullmatch(r"\d+\.\d+\.\d+", version)
    assert parameter == "sample_rate: 'int'"
    assert "py.typed" in files and "_functions.py" in files and "_version.py" in files
    assert re.match(r"^\[\(\d+, \d+, 69, \d+\)", notes), notes  # the README's A4 found
