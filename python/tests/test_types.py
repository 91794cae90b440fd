"""The types a user's code sees, as mypy (from Debian) reads the package: the
real signatures of transcribe(), load() and Transcriber, the Transcription's
fields, and an error for an option of the wrong type."""

import os
import shutil
import subprocess
import sys

import pytest

import korimbal

USE = '''
import korimbal

result = korimbal.transcribe("song.wav", min_bpm=60.0, sr=None)
reveal_type(korimbal.transcribe)
reveal_type(korimbal.load)
reveal_type(result.tempo)
reveal_type(result.notes)
reveal_type(result.write)
samples, rate = korimbal.load("song.wav")
reveal_type(rate)
reveal_type(korimbal.Transcriber(min_bpm=60.0).transcribe)
korimbal.transcribe("song.wav", min_bpm="fast")
korimbal.no_such_function()
'''


def test_mypy_sees_the_real_signatures(tmp_path):
    if shutil.which("mypy") is None and os.environ.get("CI") != "true":
        pytest.skip("mypy is not installed (scripts/deps test installs it)")
    (tmp_path / "use.py").write_text(USE)
    # The package as mypy reads an installed one: its types, not its own checks.
    (tmp_path / "mypy.ini").write_text("[mypy]\n[mypy-korimbal.*]\nfollow_imports = silent\n")
    package_root = os.path.dirname(os.path.dirname(korimbal.__file__))
    run = subprocess.run([shutil.which("mypy") or "mypy", "--no-error-summary", "--config-file",
                          str(tmp_path / "mypy.ini"), "--cache-dir", str(tmp_path / "cache"), "use.py"],
                         cwd=tmp_path, capture_output=True, text=True,
                         env=dict(os.environ, MYPYPATH=package_root))
    lines = run.stdout.splitlines()
    revealed = {int(line.split(":")[1]): line.split("Revealed type is ")[1].strip('"') for line in lines
                if "Revealed type is" in line}
    errors = [line for line in lines if ": error:" in line]
    # transcribe: the source, the rate by both names, every option typed.
    assert "def (source: Union[" in revealed[5] and "BinaryIO" in revealed[5]
    for words in ("sample_rate: Union[builtins.int, None] =", "sr: Union[builtins.int, None] =",
                  "min_bpm: builtins.float =", "note_method: Union[Literal['model'], Literal['spectral']] =",
                  "-> korimbal._core.Transcription"):
        assert words in revealed[5], words
    assert revealed[6].startswith("def (path: Union[") and "Tuple[numpy.ndarray" in revealed[6]
    assert revealed[7] == "Union[builtins.float, None]"
    assert revealed[8].startswith("numpy.ndarray[")
    assert "format: Union[builtins.str, None] =" in revealed[9]
    assert revealed[11] == "builtins.int"
    assert "def (source: Union[" in revealed[12] and "sr: Union[builtins.int, None] =" in revealed[12]
    assert revealed[12].endswith("-> korimbal._core.Transcription")
    assert len(errors) == 2, run.stdout
    assert 'Argument "min_bpm" to "transcribe" has incompatible type "str"; expected "float"' in errors[0] \
        or '"min_bpm" has incompatible type "str"' in errors[0]
    assert 'Module has no attribute "no_such_function"' in errors[1]


def test_the_package_names_every_binding_in_its_static_all():
    from korimbal import _functions
    assert set(korimbal.__all__) == {"PLANES", "VOICE_DTYPE", "Transcription", "__version__",
                                     *_functions.__all__}


def test_the_core_stub_declares_what_the_module_has():
    import ast
    from korimbal import _core
    with open(os.path.join(os.path.dirname(korimbal.__file__), "_core.pyi")) as f:
        stub = ast.parse(f.read())
    classes = {node.name: {item.name for item in node.body if isinstance(item, ast.FunctionDef)}
               for node in stub.body if isinstance(node, ast.ClassDef)}
    for name, declared in classes.items():
        public = {n for n in dir(getattr(_core, name)) if not n.startswith("_")}
        assert public == declared - {"__init__"}, name


def test_python_m_korimbal_is_the_command_line():
    run = subprocess.run([sys.executable, "-m", "korimbal", "--version"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith("korimbal " + korimbal.__version__ + "\n")
    run = subprocess.run([sys.executable, "-m", "korimbal", "transcrib"], capture_output=True, text=True)
    assert run.returncode == 1
    assert "did you mean 'transcribe'?" in run.stderr
