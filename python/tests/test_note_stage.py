"""The note stage step by step (analysis_plane, note_posteriors, decode_notes):
the path the training and the evaluation take is the one transcribe()
runs, and PyTorch's reading of the weights file computes what the engine
does, on a real recording (5 s of a band rendered through a General MIDI
soundfont, from the corpus's validation pieces: mma_band.flac)."""

import os
import sys

import numpy as np
import pytest

import korimbal

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RECORDING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "mma_band.flac")
WEIGHTS = os.path.join(ROOT, "transcription", "data", "note_model.knm")


@pytest.fixture(scope="module")
def stages():
    plane = korimbal.analysis_plane(RECORDING)
    return plane, korimbal.note_posteriors(plane, threads=3)


def test_the_stages_give_what_transcribe_gives(stages):
    plane, posteriors = stages
    result = korimbal.transcribe(RECORDING)
    assert plane.dtype == np.uint16 and plane.shape == (500, 252)
    assert np.array_equal(plane, korimbal.analysis_plane(*korimbal.load(RECORDING)))
    assert {k: v.shape for k, v in posteriors.items()} == {
        "onset": (500, 84), "frame": (500, 84), "offset": (500, 84), "velocity": (500, 84), "family": (500, 84, 8)}
    np.testing.assert_allclose(posteriors["family"].sum(axis=2), 1, atol=1e-5)
    notes = korimbal.decode_notes(posteriors, plane)
    assert len(notes) > 0
    assert notes.tolist() == result.notes.tolist()
    # without the plane the same notes, their cents 0
    plain = korimbal.decode_notes(posteriors)
    assert plain[["onset", "offset", "pitch", "family"]].tolist() == notes[["onset", "offset", "pitch", "family"]].tolist()
    assert not plain["cents"].any()
    # the decoder's options are transcribe()'s
    fewer = korimbal.decode_notes(posteriors, plane, min_confidence=0.6)
    assert fewer.tolist() == [n for n in notes.tolist() if n[4] >= 0.6]
    # its constant, for tuning: at 0 every peak while a pitch sounds strikes it again
    assert korimbal.decode_notes(posteriors, plane, restrike_threshold=0.5).tolist() == notes.tolist()
    assert korimbal.decode_notes(posteriors, plane, restrike_threshold=0.0).tolist() != notes.tolist()


def test_pytorch_reads_the_weights_file_as_the_engine_runs_it(stages):
    # PyTorch is a training package (scripts/deps training); without it the
    # C++ suite still holds the engine to PyTorch's saved outputs.
    torch = pytest.importorskip("torch")
    sys.path.insert(0, os.path.join(ROOT, "training"))
    try:
        from korimbal_training import export, train
    finally:
        sys.path.pop(0)
    plane, posteriors = stages
    net = export.load_torch(WEIGHTS)
    with torch.no_grad():
        ours = train.activate(net(torch.from_numpy(plane.astype(np.float32))[None]))[0].numpy()
    names = ("onset", "frame", "offset", "velocity")
    for i, name in enumerate(names):
        np.testing.assert_allclose(ours[i], posteriors[name], atol=1e-4, rtol=0, err_msg=name)
    np.testing.assert_allclose(np.moveaxis(ours[4:], 0, -1), posteriors["family"], atol=1e-4, rtol=0)


@pytest.mark.parametrize("call, message", [
    (lambda p: korimbal.note_posteriors(p[:, :200]), "252 bins"),
    (lambda p: korimbal.note_posteriors(p.astype(np.int32)), "uint16"),
    (lambda p: korimbal.note_posteriors(p, note_model="/no/such.knm"), "no such note model"),
    (lambda p: korimbal.decode_notes({"onset": np.zeros((3, 84))}), "lack 'frame'"),
    (lambda p: korimbal.decode_notes(korimbal.note_posteriors(p[:10]), p[:11]), "same frames"),
    (lambda p: korimbal.decode_notes(korimbal.note_posteriors(p[:10]), min_confidence=2.0), "min_confidence"),
    (lambda p: korimbal.decode_notes(korimbal.note_posteriors(p[:10]), restrike_threshold=-0.5), "restrike"),
])
def test_bad_inputs_are_value_errors_that_say_what_is_wrong(stages, call, message):
    with pytest.raises(ValueError, match=message):
        call(stages[0])
