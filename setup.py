"""pip install . / pip wheel .: the extension korimbal._core is built by the
project's CMake, for the interpreter that runs this (sys.executable), and
installed with the rest of the package by CMake's python component, so the
wheel holds exactly what cmake --install puts into site-packages.

Everything is built in one folder under the gitignored build/ (or
KORIMBAL_PIP_BUILD_DIR): setuptools' folders and one CMake tree per
interpreter, kept, so that a second pip run rebuilds only what changed.
CMAKE_BUILD_PARALLEL_LEVEL bounds the build's jobs as usual.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
WORK = Path(os.environ.get("KORIMBAL_PIP_BUILD_DIR") or ROOT / "build" / "python-package").resolve()


def release_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(korimbal\s+VERSION\s+(\d+\.\d+\.\d+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        # One tree per interpreter; a venv shares its base interpreter's.
        base = getattr(sys, "_base_executable", sys.executable)
        interpreter = hashlib.sha1(os.path.realpath(base).encode()).hexdigest()[:8]
        build_dir = WORK / ("cmake-%s-%s" % (sys.implementation.cache_tag, interpreter))
        # The folder that holds the package korimbal/ in the wheel.
        package_root = Path(self.get_ext_fullpath(ext.name)).resolve().parent.parent
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DPython_EXECUTABLE=" + sys.executable,
            "-DKORIMBAL_BUILD_PYTHON=ON",
            "-DKORIMBAL_BUILD_TESTS=OFF",
            "-DKORIMBAL_BUILD_TOOLS=OFF",
            "-DKORIMBAL_BUILD_BENCH=OFF",
            "-DKORIMBAL_PYTHON_INSTALL_DIR=.",
        ]
        if shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        result = subprocess.run(configure, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True)
        print(result.stdout)
        if result.returncode != 0:
            sys.exit("korimbal: CMake could not configure the build (output above)")
        if "Python module for " not in result.stdout:
            reasons = [line for line in result.stdout.splitlines() if "Python module" in line]
            sys.exit("korimbal: CMake does not build the module for %s: %s" %
                     (sys.executable, " ".join(reasons) or "see the output above"))
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "korimbal_python"],
                       check=True)
        subprocess.run(["cmake", "--install", str(build_dir), "--component", "python",
                        "--prefix", str(package_root)], check=True)


WORK.mkdir(parents=True, exist_ok=True)
setup(
    version=release_version(),
    options={"build": {"build_base": str(WORK)}, "egg_info": {"egg_base": str(WORK)}},
    ext_modules=[Extension("korimbal._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
