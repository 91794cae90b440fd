"""The beat stages' corpora, training and evaluation: the rhythm corpus (mma
grooves by family, generated pieces, textures, melodies, swing and human
timing; rhythm.py, rhythm_corpus.py), the beat model and its training
(model.py, train.py, tune.py), the evaluation of `korimbal transcribe`'s beat
methods side by side (evaluate_rhythm.py), and the older corpus of pieces with
known beats in five metres (pieces.py, corpus.py, evaluate.py)."""
