"""cmake --install into a scratch prefix, then the README's commands on it,
as a user types them: the shell blocks of "Using the library" with the
README's prefix and build folder replaced by the test's, and the Python
example on the installed package."""
import os
import re
import shutil
import subprocess
import sys
import unittest

SOURCE = os.environ["KORIMBAL_SOURCE_DIR"]
BUILD = os.environ["KORIMBAL_BUILD_DIR"]
WORK = os.environ["KORIMBAL_WORK_DIR"]
VERSION = os.environ["KORIMBAL_VERSION"]
LIBDIR = os.environ["KORIMBAL_LIBDIR"]
PYTHON_SITE = os.environ.get("KORIMBAL_PYTHON_INSTALL_DIR")
PREFIX = os.path.join(WORK, "prefix")
INTERFACE_LINE = "korimbal interface 2012031800"


def readme_blocks(path, section, language):
    """The fenced blocks of one language in one '## ' section of a Markdown file."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"^## %s\n(.*?)(?=^## |\Z)" % re.escape(section), text, re.M | re.S)
    assert match, "no section %r in %s" % (section, path)
    return re.findall(r"^```%s\n(.*?)^```" % language, match.group(1), re.M | re.S)


def clean_environment():
    """The environment of a new shell: nothing that would find the library
    or the package for the commands."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_LIBRARY_PATH", "PYTHONPATH", "PKG_CONFIG_PATH", "CMAKE_PREFIX_PATH")}
    return env


class InstalledTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        # The commands run where a clone's top folder would be: examples/
        # beside an empty build/.
        cls.cwd = os.path.join(WORK, "clone")
        shutil.copytree(os.path.join(SOURCE, "examples"), os.path.join(cls.cwd, "examples"))
        os.makedirs(os.path.join(cls.cwd, "build"))
        subprocess.run(["cmake", "--install", BUILD, "--prefix", PREFIX], check=True,
                       capture_output=True)

    def run_shell(self, script):
        script = script.replace("cmake --preset release && cmake --build --preset release",
                                ": already built")
        script = script.replace("build/release", BUILD).replace("/opt/korimbal", PREFIX)
        return subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=self.cwd,
                              env=clean_environment(), capture_output=True, text=True)

    def test_library_has_a_versioned_soname_and_the_module_name(self):
        lib = os.path.join(PREFIX, LIBDIR)
        real = "libkorimbal.so." + VERSION
        self.assertTrue(os.path.isfile(os.path.join(lib, real)))
        self.assertEqual(os.readlink(os.path.join(lib, "libkorimbal.so.1")), real)
        self.assertEqual(os.readlink(os.path.join(lib, "libkorimbal.so")), "libkorimbal.so.1")
        if shutil.which("readelf"):
            dynamic = subprocess.run(["readelf", "-d", os.path.join(lib, real)], check=True,
                                     capture_output=True, text=True).stdout
            self.assertIn("Library soname: [libkorimbal.so.1]", dynamic)

    def test_readme_shell_commands_work_as_written(self):
        blocks = readme_blocks(os.path.join(SOURCE, "README.md"), "Using the library", "sh")
        self.assertGreaterEqual(len(blocks), 3, "install, CMake host, pkg-config host")
        printed = []
        for block in blocks:
            result = self.run_shell(block)
            self.assertEqual(result.returncode, 0,
                             "README block failed:\n%s\n%s%s" % (block, result.stdout,
                                                                 result.stderr))
            printed.append(result.stdout)
        hosts = [out for out in printed if INTERFACE_LINE in out]
        self.assertEqual(len(hosts), 2, "both hosts run and print the interface:\n%s" % printed)
        if os.environ.get("KORIMBAL_CLI"):
            self.assertIn("korimbal " + VERSION, "".join(printed))

    @unittest.skipUnless(os.environ.get("KORIMBAL_CLI"), "the command line is not built")
    def test_installed_program_starts_and_ships_its_manual_and_completion(self):
        program = os.path.join(PREFIX, "bin", "korimbal")
        result = subprocess.run([program, "--version"], env=clean_environment(),
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines()[0], "korimbal " + VERSION)
        completion = os.path.join(PREFIX, "share", "bash-completion", "completions", "korimbal")
        self.assertTrue(os.path.isfile(completion))
        # With the README's XDG_DATA_DIRS, bash-completion loads it by itself
        # (its loader returns 124 when it has loaded one).
        loader = "/usr/share/bash-completion/bash_completion"
        if os.path.exists(loader) or os.environ.get("CI") == "true":
            env = clean_environment()
            env["XDG_DATA_DIRS"] = os.path.join(PREFIX, "share") + ":/usr/local/share:/usr/share"
            result = subprocess.run(["bash", "-c", f". {loader}; _completion_loader korimbal; "
                                     "complete -p korimbal"], env=env, capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn(" korimbal", result.stdout)
        if os.environ.get("KORIMBAL_MAN_PAGE"):
            with open(os.path.join(PREFIX, "share", "man", "man1", "korimbal.1")) as f:
                page = f.read()
            self.assertIn('.TH KORIMBAL "1"', page)
            self.assertIn(VERSION, page)

    @unittest.skipUnless(PYTHON_SITE, "the Python module is not built")
    def test_readme_python_example_runs_on_the_installed_package(self):
        example = readme_blocks(os.path.join(SOURCE, "README.md"), "Python", "python")[0]
        env = clean_environment()
        env["PYTHONPATH"] = os.path.join(PREFIX, PYTHON_SITE)
        check = ("import korimbal; print(korimbal.__file__); print(korimbal.__version__)\n")
        result = subprocess.run([sys.executable, "-c", check + example], cwd=self.cwd, env=env,
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(lines[0], os.path.join(PREFIX, PYTHON_SITE, "korimbal", "__init__.py"))
        self.assertEqual(lines[1], VERSION)
        self.assertRegex(lines[2], r"^\[\(\d+, \d+, 69, \d+\)")  # A4 found, as a note record


if __name__ == "__main__":
    unittest.main()
