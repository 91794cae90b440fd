"""The model's input: the engine's own analysed plane (korimbal.analysis_plane).

The plane comes from the stage that `korimbal transcribe` runs, so that the
model trains on exactly what it reads when it ships: the recording at its
own rate, mixed to mono and levelled, analysed at lowest note 24, 84
semitones, 3 bins per semitone, 100 frames a second, A4 = 440 Hz.
"""
LOWEST_NOTE = 24
SEMITONES = 84
BINS_PER_SEMITONE = 3
BINS = SEMITONES * BINS_PER_SEMITONE
FRAMES_PER_SECOND = 100


def mix_plane(pcm, rate):
    """uint16 (frames, 252) plane of int16 PCM (frames, channels) at `rate` Hz; ValueError if silent."""
    import korimbal  # the built package: PYTHONPATH=build/release/python

    # the engine takes channels first
    return korimbal.analysis_plane(pcm.T.copy(), rate, threads=1)
