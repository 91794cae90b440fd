"""Note, onset and frame scores with mir_eval, summed over recordings.

Scores are micro-averaged: matches, references and estimates are counted
over all recordings before precision, recall and F1 are formed, so a long
dense piece weighs more than a short solo. A note matches when its onset
lies within 50 ms and its pitch within half a semitone of a reference
note's (mir_eval.transcription.match_notes); with offsets, the offset must
also lie within 20 % of the reference note's length (at least 50 ms).
Onsets ignore pitch: the distinct onset times (to 1 ms) of each side,
matched within 50 ms. Frames: 10 ms cells of the piano roll.

Per polyphony level: a reference note's level is the number of reference
notes sounding at its onset, itself included; an estimate's level is that
of the reference notes at its onset (at least 1); recall_5_plus is the
recall of the reference notes of level five and more. Per GM family: a
reference note's family is its program's; an estimate's is that of its
match, or else of the reference note nearest in pitch sounding at its
onset, or "none". Families are the model's eight (model.FAMILIES); per
note length a reference note's group is its own length's, an estimate's
its match's, or else its own.

Family accuracy: of the matched notes whose reference plays a General MIDI
program (not our own timbres), the share whose estimated family is the
program's. Velocity: the correlation of estimated and MIDI velocity over
the matched notes of all recordings, and within each recording (the mean
of the recordings' correlations, weighted by their matched notes: a
recording is levelled before it is analysed, so only its notes' relative
loudness can be heard).
"""
import numpy as np
import mir_eval

from .model import FAMILIES, family_of_program

LEVELS = ["1", "2", "3", "4-5", "6-9", "10+"]
LENGTHS = ["< 100 ms", "100-300 ms", "0.3-1 s", "1 s and more"]


WRONG = ["octave", "twelfth", "same pitch", "other interval", "nothing sounds"]


def wrong_kind(estimate, sounding):
    """What a wrong note is beside the reference notes sounding at its onset: an
    octave (or two) or a twelfth from one of them, one of their pitches (an
    attack picked twice or a note struck late), another interval, or alone."""
    if not sounding:
        return "nothing sounds"
    gaps = {abs(int(estimate[2]) - int(r[2])) for r in sounding}
    return ("same pitch" if 0 in gaps else "octave" if gaps & {12, 24, 36} else
            "twelfth" if gaps & {19, 31} else "other interval")


def length_name(seconds):
    return LENGTHS[0] if seconds < 0.1 else LENGTHS[1] if seconds < 0.3 else LENGTHS[2] if seconds < 1 else LENGTHS[3]


def level_name(n):
    return "1" if n <= 1 else "2" if n == 2 else "3" if n == 3 else "4-5" if n <= 5 else "6-9" if n <= 9 else "10+"


def _hz(pitches):
    return 440.0 * 2.0 ** ((np.asarray(pitches, float) - 69) / 12)


def _intervals(notes):
    a = np.asarray([[n[0], max(n[1], n[0] + 1e-3)] for n in notes], float).reshape(-1, 2)
    return a


def _prf(matched, refs, ests):
    p = matched / ests if ests else 0.0
    r = matched / refs if refs else 0.0
    f = 2 * p * r / (p + r) if p + r else 0.0
    return p, r, f


class Counter3:
    def __init__(self):
        self.matched = self.refs = self.ests = 0
        self.matched_est = 0  # matched estimates (differs from matched only for group scores)

    def prf(self):
        p = self.matched_est / self.ests if self.ests else 0.0
        r = self.matched / self.refs if self.refs else 0.0
        f = 2 * p * r / (p + r) if p + r else 0.0
        return p, r, f


class Totals:
    def __init__(self):
        self.note, self.offset, self.onset, self.frame = Counter3(), Counter3(), Counter3(), Counter3()
        self.levels = {k: Counter3() for k in LEVELS}
        self.dense = Counter3()  # reference notes with five or more sounding at their onset
        self.lengths = {k: Counter3() for k in LENGTHS}
        self.families = {}
        self.family_right = self.family_judged = 0
        self.velocities = []  # (estimated, MIDI) of matched notes
        self.within = []  # (correlation, matched notes) of each recording's matched notes
        self.wrong = {k: 0 for k in WRONG}  # unmatched estimates by their interval to a sounding note

    def add(self, reference, estimate, families=True):
        """reference: rows (onset, offset, pitch, velocity, program, channel); estimate: (onset,
        offset, pitch, velocity[, confidence, cents, family name]); families: whether the
        recording's sound follows its programs (family accuracy is judged only then)."""
        reference = [r for r in reference if 24 <= r[2] <= 127]
        ref_iv, ref_p = _intervals(reference), _hz([r[2] for r in reference])
        est_iv, est_p = _intervals(estimate), _hz([e[2] for e in estimate])
        if len(reference) and len(estimate):
            pairs = mir_eval.transcription.match_notes(ref_iv, ref_p, est_iv, est_p, onset_tolerance=0.05,
                                                       pitch_tolerance=50.0, offset_ratio=None)
            pairs_off = mir_eval.transcription.match_notes(ref_iv, ref_p, est_iv, est_p, onset_tolerance=0.05,
                                                           pitch_tolerance=50.0, offset_ratio=0.2,
                                                           offset_min_tolerance=0.05)
        else:
            pairs, pairs_off = [], []
        for c, m in ((self.note, len(pairs)), (self.offset, len(pairs_off))):
            c.matched += m
            c.matched_est += m
            c.refs += len(reference)
            c.ests += len(estimate)

        ref_on = np.unique(np.round([r[0] for r in reference], 3))
        est_on = np.unique(np.round([e[0] for e in estimate], 3))
        m = len(mir_eval.util.match_events(ref_on, est_on, 0.05)) if len(ref_on) and len(est_on) else 0
        self.onset.matched += m
        self.onset.matched_est += m
        self.onset.refs += len(ref_on)
        self.onset.ests += len(est_on)

        end = int(np.ceil(100 * max([r[1] for r in reference] + [e[1] for e in estimate] + [0]))) + 1
        ref_roll, est_roll = self._roll(reference, end), self._roll(estimate, end)
        tp = int(np.sum(ref_roll & est_roll))
        self.frame.matched += tp
        self.frame.matched_est += tp
        self.frame.refs += int(ref_roll.sum())
        self.frame.ests += int(est_roll.sum())

        # groups: polyphony at onset, GM family
        ref_on_all = np.array([r[0] for r in reference])
        ref_off_all = np.array([r[1] for r in reference])

        def sounding(t):
            return np.flatnonzero((ref_on_all <= t + 1e-6) & (ref_off_all > t))

        matched_ref = {i for i, _ in pairs}
        match_of_est = {j: i for i, j in pairs}
        for i, r in enumerate(reference):
            count = len(sounding(r[0]))
            level = level_name(count)
            if count >= 5:
                self.dense.refs += 1
                self.dense.matched += i in matched_ref
            family = FAMILIES[family_of_program(r[4])]
            for group in (self.levels[level], self.families.setdefault(family, Counter3()),
                          self.lengths[length_name(r[1] - r[0])]):
                group.refs += 1
                group.matched += i in matched_ref
        for j, e in enumerate(estimate):
            now = sounding(e[0]) if len(reference) else []
            level = level_name(max(1, len(now)))
            if j in match_of_est:
                r = reference[match_of_est[j]]
                family, length = FAMILIES[family_of_program(r[4])], length_name(r[1] - r[0])
                self.velocities.append((e[3], r[3]))
                if families and len(e) > 6 and e[6]:
                    self.family_judged += 1
                    self.family_right += e[6] == family
            else:
                length = length_name(e[1] - e[0])
                self.wrong[wrong_kind(e, [reference[k] for k in now])] += 1
                if len(now):
                    nearest = now[np.argmin([abs(reference[k][2] - e[2]) for k in now])]
                    family = FAMILIES[family_of_program(reference[nearest][4])]
                else:
                    family = "none"
            for group in (self.levels[level], self.families.setdefault(family, Counter3()), self.lengths[length]):
                group.ests += 1
                group.matched_est += j in match_of_est
        pairs_v = np.array([(estimate[j][3], reference[i][3]) for i, j in pairs], float).reshape(-1, 2)
        if len(pairs_v) >= 5 and pairs_v[:, 0].std() > 0 and pairs_v[:, 1].std() > 0:
            self.within.append((float(np.corrcoef(pairs_v[:, 0], pairs_v[:, 1])[0, 1]), len(pairs_v)))

    @staticmethod
    def _roll(notes, frames):
        roll = np.zeros((frames, 128), bool)
        for n in notes:
            t0, t1 = int(round(n[0] * 100)), max(int(round(n[0] * 100)) + 1, int(round(n[1] * 100)))
            roll[t0:t1, int(n[2])] = True
        return roll

    def summary(self):
        out = {}
        for name, c in (("note", self.note), ("note_offset", self.offset), ("onset", self.onset), ("frame", self.frame)):
            p, r, f = c.prf()
            out[f"{name}_precision"], out[f"{name}_recall"], out[f"{name}_f1"] = round(p, 4), round(r, 4), round(f, 4)
        out["references"], out["estimates"] = self.note.refs, self.note.ests
        out["levels"] = {k: dict(zip(("precision", "recall", "f1"), map(lambda v: round(v, 4), c.prf())), refs=c.refs)
                         for k, c in self.levels.items() if c.refs}
        out["families"] = {k: dict(zip(("precision", "recall", "f1"), map(lambda v: round(v, 4), c.prf())), refs=c.refs)
                           for k, c in sorted(self.families.items()) if c.refs}
        out["lengths"] = {k: dict(zip(("precision", "recall", "f1"), map(lambda v: round(v, 4), c.prf())), refs=c.refs)
                          for k, c in self.lengths.items() if c.refs}
        out["recall_5_plus"] = round(self.dense.matched / self.dense.refs, 4) if self.dense.refs else None
        out["family_accuracy"] = round(self.family_right / self.family_judged, 4) if self.family_judged else None
        out["family_judged"] = self.family_judged
        v = np.array(self.velocities, float).reshape(-1, 2)
        out["velocity_correlation"] = round(float(np.corrcoef(v[:, 0], v[:, 1])[0, 1]), 4) \
            if len(v) > 2 and v[:, 0].std() > 0 and v[:, 1].std() > 0 else None
        total = sum(self.wrong.values())
        out["wrong"] = {k: round(v / total, 4) for k, v in self.wrong.items()} if total else {}
        w = np.array(self.within, float).reshape(-1, 2)
        out["velocity_correlation_within"] = round(float(np.average(w[:, 0], weights=w[:, 1])), 4) \
            if len(w) else None
        return out
