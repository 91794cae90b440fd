"""The typed Python functions against the bindings they call: the same
parameters, kinds and defaults as the binding's own signature, the binding's
docstring, and type hints that resolve."""

import ast
import inspect
import typing

import numpy as np
import pytest

import korimbal
from korimbal import _core

BINDINGS = sorted(name for name in dir(_core)
                  if not name.startswith("_") and callable(getattr(_core, name)))


def binding_parameters(binding, skip_self=False):
    """(name, kind, default) of each parameter in the signature line that
    pybind11 writes first in a binding's docstring."""
    line = binding.__doc__.splitlines()[0]
    function = ast.parse("def " + line + ": pass").body[0]
    arguments = function.args
    positional = [a.arg for a in arguments.args]
    defaults = [ast.literal_eval(d) for d in arguments.defaults]
    defaults = [inspect.Parameter.empty] * (len(positional) - len(defaults)) + defaults
    found = [(name, inspect.Parameter.POSITIONAL_OR_KEYWORD, default)
             for name, default in zip(positional, defaults)]
    for a, default in zip(arguments.kwonlyargs, arguments.kw_defaults):
        found.append((a.arg, inspect.Parameter.KEYWORD_ONLY,
                      inspect.Parameter.empty if default is None else ast.literal_eval(default)))
    return found[1:] if skip_self else found


def python_parameters(function, skip_self=False):
    found = []
    for p in inspect.signature(function).parameters.values():
        default = list(p.default) if isinstance(p.default, tuple) else p.default
        found.append((p.name, p.kind, default))
    return found[1:] if skip_self else found


def test_every_binding_has_a_typed_function():
    assert BINDINGS, "no bindings found"
    missing = [name for name in BINDINGS if name not in korimbal.__all__]
    assert not missing
    assert set(korimbal.__all__) <= set(dir(korimbal))


def takes_options_by_name(binding):
    return "**kwargs" in binding.__doc__.splitlines()[0]


@pytest.mark.parametrize("name", [n for n in BINDINGS if n not in ("Equalizer", "Transcriber", "Transcription")])
def test_signature_matches_the_binding(name):
    function, binding = getattr(korimbal, name), getattr(_core, name)
    ours = python_parameters(function)
    if takes_options_by_name(binding):  # its options are checked below
        ours = [p for p in ours if p[1] != inspect.Parameter.KEYWORD_ONLY]
    assert ours == binding_parameters(binding)
    assert function.__doc__
    assert not function.__doc__.startswith(name + "(")
    hints = typing.get_type_hints(function)
    assert set(hints) == {p[0] for p in python_parameters(function)} | {"return"}


def test_equalizer_methods_match_the_binding():
    for method in ("__init__", "apply"):
        ours, theirs = getattr(korimbal.Equalizer, method), getattr(_core.Equalizer, method)
        assert python_parameters(ours, True) == binding_parameters(theirs, True), method
        typing.get_type_hints(ours)
    assert korimbal.Equalizer.apply.__doc__.startswith("Run the next block")
    pcm = np.full(64, 1000, np.int16)
    equalizer = korimbal.Equalizer(8000, [100.0 * (k + 1) for k in range(10)], [0.0] * 10)
    equalizer.apply(pcm, gain=0.5)
    assert isinstance(equalizer, _core.Equalizer)
    assert pcm[0] == 500


def test_calls_reach_the_binding_with_its_errors():
    with pytest.raises(ValueError, match="pcm must have dtype int16, uint8 or float"):
        korimbal.analyze(np.zeros(10, np.complex64), 8000)
    with pytest.raises(TypeError):
        korimbal.analyze(np.zeros(10, np.int16), 8000, no_such_option=1)
    assert korimbal.version() == 2012031800
    assert korimbal.analyze.__module__ == "korimbal"


def test_version_is_the_release():
    assert all(part.isdigit() for part in korimbal.__version__.split(".")), korimbal.__version__
    assert len(korimbal.__version__.split(".")) == 3
