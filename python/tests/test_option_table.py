"""The front ends against the engine's option table: the command line's
--help and its completion, Python's keywords, signature, docstring and
generated stub, the batch runner's arguments and the JSON's options block
all name every option, with its default, as the table does."""

import inspect
import json
import os
import re
import subprocess
import typing

import numpy as np
import pytest

import korimbal
from korimbal import _core, batch

TABLE = korimbal.option_table()


def test_the_table_names_every_option_once_in_each_spelling():
    assert len({o["name"] for o in TABLE}) == len({o["flag"] for o in TABLE}) == len(TABLE)
    for option in TABLE:
        assert option["flag"] == "--" + option["name"].replace("_", "-")
        assert option["kind"] in ("int", "float", "choice", "path")
        # the default as a person writes it
        if option["automatic"] is None:
            assert option["shown"] == ("%g" % option["default"] if option["kind"] in ("int", "float")
                                       else option["default"])


@pytest.mark.parametrize("function", [korimbal.transcribe, korimbal.Transcriber.__init__])
def test_python_signature_docstring_and_stub_follow_the_table(function):
    # The options after sr, the sample rate's other name.
    parameters = [p for p in inspect.signature(function).parameters.values()
                  if p.kind == inspect.Parameter.KEYWORD_ONLY and p.name != "sr"]
    assert [(p.name, p.default) for p in parameters] == [(o["name"], o["default"]) for o in TABLE]
    hints = typing.get_type_hints(function)
    doc = korimbal.transcribe.__doc__ if function is korimbal.transcribe else korimbal.Transcriber.__doc__
    kinds = {"int": int, "float": float}
    for option in TABLE:
        hint = hints[option["name"]]
        if option["kind"] == "choice":
            assert typing.get_args(hint) == tuple(option["choices"])
        elif option["kind"] in kinds:
            wanted = kinds[option["kind"]]
            assert hint == (wanted if option["automatic"] is None else typing.Optional[wanted])
        # numpydoc's entry: "a4 : float, default 440.0" and the help below it
        entry = re.search(r"^%s : (.*)\n((?:    .*\n?)+)" % option["name"], doc, re.M)
        assert entry, option["name"]
        default = "optional" if option["automatic"] else "default %r" % (option["default"],)
        assert entry.group(1).endswith(default), option["name"]
        assert " ".join(entry.group(2).split()).startswith(option["help"])


def test_an_option_at_its_shown_default_is_the_default():
    rate = 8000
    pcm = (8000 * np.sin(2 * np.pi * 440 * np.arange(2 * rate) / rate)).astype(np.int16)
    defaults = {o["name"]: o["default"] for o in TABLE}
    assert korimbal.transcribe(pcm, rate).to_json() == korimbal.transcribe(pcm, rate, **defaults).to_json()


def test_json_options_block_holds_the_table_with_the_defaults():
    rate = 8000
    pcm = (8000 * np.sin(2 * np.pi * 440 * np.arange(2 * rate) / rate)).astype(np.int16)
    for method in ("model", "spectral"):
        block = json.loads(korimbal.transcribe(pcm, rate, note_method=method).to_json())["options"]
        # the noteModel record names the weights; the threads change nothing
        written = [o for o in TABLE if o["in_json"] == "always" or
                   (o["in_json"] == "with model" and method == "model")]
        assert list(block) == [o["id"] for o in written]
        for option in written:
            wanted = method if option["name"] == "note_method" else option["default"]
            assert block[option["id"]] == wanted and type(block[option["id"]]) is type(wanted)


def test_python_refusals_use_python_names_and_plain_numbers():
    for given, error, text in [
            ({"min_bpm": 200.0, "max_bpm": 100.0}, ValueError, "max_bpm: 100 is not above min_bpm 200"),
            ({"a4": 1000.5}, ValueError, "a4: 1000.5 is outside [200, 1000]"),
            ({"threads": 0}, ValueError, "threads: 0 is outside [1, 1024]"),
            ({"note_model": ""}, ValueError, "note_model: give a file"),
            ({"fps": 50.0}, TypeError, "fps must be an integer"),
            ({"note_method": "neural"}, ValueError, "note_method: 'neural' is not one of model, spectral"),
            ({"tempo": 120}, TypeError, "unknown option 'tempo'")]:
        with pytest.raises(error) as caught:
            _core._check_options(**given)
        assert text in str(caught.value)


def cli():
    path = os.path.join(os.environ.get("KORIMBAL_BUILD_DIR", ""), "tools", "korimbal", "korimbal")
    if not os.path.exists(path):
        pytest.skip("no built korimbal command line")
    return path


def test_command_line_help_and_completion_follow_the_table():
    program = cli()
    text = subprocess.run([program, "transcribe", "--help"], capture_output=True, text=True,
                          check=True).stdout
    for option in TABLE:
        line = re.search(r"^  %s ([^=\n]*)=(.*)$" % re.escape(option["flag"]), text, re.M)
        assert line, option["flag"]
        assert line.group(2).startswith(option["shown"]), option["flag"]
    completion = subprocess.run([program, "--bash-completion"], capture_output=True, text=True,
                                check=True).stdout
    listed = re.search(r"^    transcribe\) echo \"(.*)\"", completion, re.M).group(1).split()
    assert {o["flag"] for o in TABLE} <= set(listed)
    for option in TABLE:
        if option["kind"] == "choice":
            assert 'compgen -W "%s"' % " ".join(option["choices"]) in completion


def test_command_line_refusals_use_flags_and_plain_numbers():
    result = subprocess.run([cli(), "transcribe", "x.wav", "--max-bpm", "100", "--min-bpm", "200.5"],
                            capture_output=True, text=True)
    assert (result.returncode, result.stderr) == (1, "korimbal: --max-bpm: 100 is not above --min-bpm 200.5\n")


def test_batch_runner_takes_the_table_as_command_line_flags():
    parser = batch.parser()
    actions = {a.dest: a for a in parser._actions}
    for option in TABLE:
        if option["name"] == "threads":  # the batch's own: threads per file
            assert actions["threads"].option_strings == ["--threads"]
            continue
        action = actions[option["name"]]
        assert action.option_strings == [option["flag"]]
        assert action.help == "%s (default: %s)" % (option["help"], option["shown"])
    assert batch.main(["in", "-o", "out", "--max-bpm", "100", "--min-bpm", "200"]) == batch.EXIT_FAILED
