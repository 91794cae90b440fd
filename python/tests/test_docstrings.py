"""The package's docstrings as numpydoc reads them: every public callable
reachable from korimbal.__all__, every public method of its classes, and
the entry points of the batch runner and of the command line have a
one-line summary and the Parameters (each with a type and a text),
Returns and Raises that their signatures and behaviour call for; and the
Examples in them run as written."""

import ast
import builtins
import dataclasses
import doctest
import inspect
import os

import numpy as np
import pytest

import korimbal
import korimbal.__main__
from korimbal import batch

try:
    from numpydoc import validate as numpydoc_validate
    from numpydoc.docscrape import NumpyDocString
except ImportError:  # pragma: no cover - scripts/deps test installs it
    numpydoc_validate = None

needs_numpydoc = pytest.mark.skipif(
    numpydoc_validate is None and os.environ.get("CI") != "true",
    reason="numpydoc is not installed (scripts/deps test installs python3-numpydoc)")


def pybind_signature(method):
    """The signature that pybind11 writes on the first line of a method's
    docstring, and the docstring after it."""
    first, _, rest = method.__doc__.partition("\n")
    function = ast.parse("def " + first + ": pass").body[0]
    arguments = function.args
    parameters = [inspect.Parameter(a.arg, inspect.Parameter.POSITIONAL_OR_KEYWORD)
                  for a in arguments.args[1:]]  # without self
    parameters += [inspect.Parameter(a.arg, inspect.Parameter.KEYWORD_ONLY)
                   for a in arguments.kwonlyargs]
    returns = ast.unparse(function.returns) if function.returns else "None"
    return inspect.Signature(parameters, return_annotation=returns), rest.strip("\n")


def callables(name, obj):
    """(name, signature or None, docstring) of a callable, and of a class's
    public methods."""
    if not inspect.isclass(obj):
        return [(name, inspect.signature(obj), inspect.getdoc(obj))]
    # Transcription, made by transcribe() only, has no signature; a
    # dataclass's fields are its Attributes.
    try:
        signature = None if dataclasses.is_dataclass(obj) else inspect.signature(obj)
    except ValueError:
        signature = None
    found = [(name, signature, inspect.getdoc(obj))]
    for method in sorted(m for m in dir(obj) if not m.startswith("_")):
        value = getattr(obj, method)
        if isinstance(inspect.getattr_static(obj, method), property) or not callable(value):
            continue
        if inspect.isfunction(value):
            found.append((name + "." + method, inspect.signature(value), inspect.getdoc(value)))
        else:
            found.append((name + "." + method, *pybind_signature(value)))
    return found


def documented():
    """Every public callable of korimbal.__all__, of the batch runner and
    the command line's main()."""
    found = []
    for name in korimbal.__all__:
        obj = getattr(korimbal, name)
        if callable(obj) and not isinstance(obj, np.dtype):
            found += callables(name, obj)
    for name, obj in sorted(vars(batch).items()):
        if not name.startswith("_") and getattr(obj, "__module__", "") == batch.__name__ and (
                inspect.isfunction(obj) or inspect.isclass(obj)):
            found += callables("batch." + name, obj)
    return found + callables("__main__.main", korimbal.__main__.main)


DOCUMENTED = documented()
IDS = [name for name, _, _ in DOCUMENTED]

# numpydoc's checks that every docstring here passes: the layout (sections
# known and in order, no double blank line), a one-line summary that is a
# sentence in the imperative, every parameter of the signature documented in
# its order with a type and a sentence, and the return values described.
# Not asked for: an extended summary, a See Also section or Examples
# everywhere; GL01/GL02, which are about where a source file's quotes go;
# and a capital at the start of a description (PR08, RT04), which may be a
# dtype or a name: "int16 or uint8 ...", "sample_rate by librosa's name".
CHECKS = {"GL03", "GL05", "GL06", "GL07", "GL08", "GL10", "SS01", "SS02", "SS03", "SS04",
          "SS05", "SS06", "PR01", "PR02", "PR03", "PR04", "PR05", "PR06", "PR07", "PR09",
          "PR10", "RT02", "RT03", "RT05"}


def as_function(name, signature, doc):
    """A plain function with the callable's docstring and signature, as
    numpydoc validates functions (pybind11's methods show it neither)."""
    def stand_in():
        pass
    stand_in.__name__ = stand_in.__qualname__ = name.rpartition(".")[2]
    stand_in.__module__ = "korimbal"
    stand_in.__doc__ = "\n" + doc + "\n"
    stand_in.__signature__ = signature or inspect.Signature()
    return stand_in


@needs_numpydoc
@pytest.mark.parametrize("name, signature, doc", DOCUMENTED, ids=IDS)
def test_docstring_passes_numpydoc(name, signature, doc):
    assert doc, name + " has no docstring"
    report = numpydoc_validate.validate(numpydoc_validate.get_doc_object(as_function(name, signature, doc)))
    errors = [(code, message) for code, message in report["errors"] if code in CHECKS]
    assert not errors, name

    sections = NumpyDocString(doc)
    # numpydoc reads a class's Parameters as its __init__'s; a function's
    # Returns section goes with a return value, and only with one (where
    # its signature says which).
    returns = signature.return_annotation if signature is not None else None
    obj = {"batch": batch}.get(name.partition(".")[0], korimbal)
    obj = getattr(obj, name.partition(".")[2] if obj is batch else name, None)
    if inspect.isclass(obj):
        assert not sections["Returns"], name
        if dataclasses.is_dataclass(obj):
            assert [a.name for a in sections["Attributes"]] == [f.name for f in dataclasses.fields(obj)], name
    elif returns is not inspect.Signature.empty:
        assert bool(sections["Returns"]) == (returns not in (None, "None")), name
    if signature is not None and set(signature.parameters) - {"self"}:
        assert sections["Parameters"], name


def raised(call):
    try:
        call()
    except Exception as error:  # noqa: BLE001 - the class is what is checked
        return type(error)
    raise AssertionError("no exception")


def file_of(folder, name, content=b"RIFF????WAVEjunk"):
    path = os.path.join(folder, name)
    with open(path, "wb") as out:
        out.write(content)
    return path


TONE = (8000 * np.sin(2 * np.pi * 440 * np.arange(8000) / 8000)).astype(np.int16)
SPECTRUM = korimbal.analyze(TONE, 8000)

# A call that fails as a user's would, and the docstring that must name what
# it raises.
FAILURES = [
    ("analyze", lambda folder: korimbal.analyze(TONE, 8000, notes=0)),
    ("smooth", lambda folder: korimbal.smooth(SPECTRUM[::2])),
    ("apply_window", lambda folder: korimbal.apply_window(np.zeros(8))),
    ("key_tempo", lambda folder: korimbal.key_tempo(np.array([0], np.int32), np.zeros(180))),
    ("convert_wav", lambda folder: korimbal.convert_wav(os.path.join(folder, "none.wav"),
                                                        os.path.join(folder, "out.wav"))),
    ("convert_wav", lambda folder: korimbal.convert_wav(file_of(folder, "not-a-wav.wav"),
                                                        os.path.join(folder, "out.wav"))),
    ("transcribe", lambda folder: korimbal.transcribe(os.path.join(folder, "none.wav"))),
    ("transcribe", lambda folder: korimbal.transcribe(TONE, 8000, no_such_option=1)),
    ("transcribe", lambda folder: korimbal.transcribe(TONE, 8000, sr=8000)),
    ("transcribe", lambda folder: korimbal.transcribe(TONE)),
    ("Transcriber", lambda folder: korimbal.Transcriber(min_bpm=200, max_bpm=100)),
    ("load", lambda folder: korimbal.load(file_of(folder, "not-a-wav.wav"))),
    ("Transcription.write", lambda folder: korimbal.transcribe(TONE, 8000).write(os.path.join(folder, "x.y"))),
    ("Transcription.write_json", lambda folder: korimbal.transcribe(TONE, 8000).write_json(
        os.path.join(folder, "no-folder", "x.json"))),
    ("Transcription.write_outputs", lambda folder: korimbal.transcribe(TONE, 8000).write_outputs(
        os.path.join(folder, "x"), ["wav"])),
    ("Transcription.write_outputs", lambda folder: korimbal.transcribe(TONE, 8000).write_outputs(
        os.path.join(folder, "x"), ["csv"], inputs=[file_of(folder, "x.csv")])),
    ("decode_notes", lambda folder: korimbal.decode_notes({})),
]


@needs_numpydoc
@pytest.mark.parametrize("name, call", FAILURES, ids=[name for name, _ in FAILURES])
def test_raises_section_names_what_is_raised(name, call, tmp_path):
    error = raised(lambda: call(str(tmp_path)))
    doc = dict((n, d) for n, _, d in DOCUMENTED)[name]
    named = [entry.type or entry.name for entry in NumpyDocString(doc)["Raises"]]
    assert any(issubclass(error, getattr(builtins, n)) for n in named), (name, error, named)


def examples():
    """The doctests of the docstrings that have Examples."""
    found = []
    for name, _, doc in DOCUMENTED:
        if ">>>" in doc:
            found.append(doctest.DocTestParser().get_doctest(doc, {}, "korimbal." + name, None, 0))
    return found


EXAMPLES = examples()


@pytest.mark.parametrize("test", EXAMPLES, ids=[t.name for t in EXAMPLES])
def test_examples_run_as_written(test, tmp_path, monkeypatch):
    if "plot" in test.name:
        pytest.importorskip("matplotlib")  # plot()'s optional dependency
    # Examples that write files write them in the folder they run in.
    monkeypatch.chdir(tmp_path)
    test.globs = {"korimbal": korimbal, "np": np}
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    output = []
    runner.run(test, out=output.append)
    assert runner.failures == 0, "".join(output)
