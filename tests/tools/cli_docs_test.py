"""What the command line says about itself: its versions, its usage, the
defaults in every --help, and the bash completion and manual, which must
name every subcommand and option that --help names."""
import os
import re
import subprocess
import unittest

CLI = os.environ["KORIMBAL_CLI"]
VERSION = os.environ["KORIMBAL_VERSION"]
COMPLETION = os.environ["KORIMBAL_COMPLETION"]
MAN_PAGE = os.environ.get("KORIMBAL_MAN_PAGE")

# "  -o,--output TEXT=..." or "  -q,--quiet        no progress bar": the names,
# then a value's type when the option takes one.
OPTION = re.compile(r"^  (-[\w-]+(?:,-[\w-]+)*)(?: ([A-Z]+)(.*))?")


def run(*args):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=60)


def section(text, title):
    """The lines of one 'Title:' section of a CLI11 help text."""
    lines = text.split("\n%s:\n" % title, 1)[1].split("\n\n", 1)[0]
    return lines.splitlines()


def subcommands():
    return [line.split()[0] for line in section(run("--help").stdout, "Subcommands")
            if re.match(r"^  \w", line)]


def options(command):
    """{name: (type, rest)} of every option that `korimbal COMMAND --help` lists."""
    text = run(*([command] if command else []), "--help").stdout
    found = {}
    for line in section(text, "Options"):
        match = OPTION.match(line)
        if match:
            for name in match.group(1).split(","):
                found[name] = (match.group(2), match.group(3) or "")
    return found


def complete(*words):
    """What the completion script offers for the last of words."""
    script = ('source "$1"; shift; COMP_WORDS=(korimbal "$@"); COMP_CWORD=$#; _korimbal; '
              'printf "%s\\n" "${COMPREPLY[@]}"')
    result = subprocess.run(["bash", "-c", script, "complete", COMPLETION, *words],
                            capture_output=True, text=True, timeout=60, check=True)
    return set(filter(None, result.stdout.splitlines()))


class SelfDescription(unittest.TestCase):
    def test_version_names_release_interface_and_revision(self):
        result = run("--version")
        self.assertEqual(result.returncode, 0, result.stderr)
        release, interface, revision = result.stdout.splitlines()
        self.assertEqual(release, "korimbal " + VERSION)
        self.assertRegex(VERSION, r"^\d+\.\d+\.\d+$")
        self.assertEqual(interface, "interface 2012031800 (GetDllVer)")
        self.assertRegex(revision, r"^revision (unknown|[\w.+-]+)$")

    def test_no_arguments_prints_usage(self):
        result = run()
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "")
        self.assertIn("Usage: korimbal [OPTIONS] SUBCOMMAND", result.stdout)
        self.assertEqual(subcommands(), ["transcribe", "stretch", "convert", "synth", "score",
                                         "info"])

    def test_every_option_with_a_value_shows_its_default(self):
        for command in subcommands():
            for name, (kind, rest) in options(command).items():
                if kind and "REQUIRED" not in rest and name.startswith("--"):
                    self.assertRegex(rest, r"=\S", "korimbal %s %s" % (command, name))


class Completion(unittest.TestCase):
    def test_offers_the_subcommands_and_the_options_of_each(self):
        self.assertEqual(complete(""), set(subcommands()))
        self.assertEqual(complete("-"), set(options(None)))
        for command in subcommands():
            with self.subTest(command=command):
                self.assertEqual(complete(command, "-"), set(options(command)))
                self.assertEqual(complete("--version", command, "in", "--"),
                                 {name for name in options(command) if name.startswith("--")})

    def test_takes_the_word_after_a_valued_option_as_its_value(self):
        for command in subcommands():
            for name, (kind, _) in options(command).items():
                with self.subTest(command=command, option=name):
                    offered = complete(command, name, "-")
                    if kind:  # a value, not another option
                        self.assertFalse({o for o in offered if o.startswith("-")}, offered)
                    else:
                        self.assertEqual(offered, set(options(command)))

    def test_files_after_a_subcommand_and_folders_for_the_output(self):
        here = os.path.dirname(os.path.abspath(__file__))
        stem = os.path.join(here, "cli_d")
        self.assertIn(stem + "ocs_test.py", complete("info", stem))
        self.assertEqual(complete("transcribe", "x.wav", "-o", os.path.join(here, "cli_d")),
                         set())
        self.assertEqual(complete("synth", "--waveform", ""), {"1", "2", "3"})


@unittest.skipUnless(MAN_PAGE, "help2man is not installed: no manual")
class Manual(unittest.TestCase):
    def test_names_the_release_and_every_subcommand_and_option(self):
        with open(MAN_PAGE) as f:
            page = f.read()
        self.assertIn('.TH KORIMBAL "1"', page)
        self.assertIn('"korimbal %s"' % VERSION, page)
        for command in subcommands():
            self.assertIn('.SS "korimbal %s"' % command, page)
            for name in options(command):
                self.assertIn(name.replace("-", "\\-"), page, "%s %s" % (command, name))


if __name__ == "__main__":
    unittest.main()
