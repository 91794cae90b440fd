"""Transcribe a whole catalogue on a Dask cluster, one task per file.

    python3 -m korimbal.batch INPUT... -o OUT [--scheduler ADDRESS] [options]

Every INPUT is an audio file, a folder (searched for audio files in all its
subfolders) or a glob pattern (quoted, so that the shell leaves it to us;
`**` reaches into subfolders); `--list FILE` adds one path a line. The
engine plans the run as `korimbal transcribe -r INPUT... -o OUT` does, and
each file gets the files that command writes, byte for byte: NAME.json,
NAME.mid and NAME.png (or the formats of --format), in the folder of OUT
that mirrors the file's folder below the common folder of all inputs.

A manifest (OUT/manifest.csv) records every file: its size and
modification time, the options, and the columns of the command line's
summary.csv (the outcome, the length, tempo, key and notes). A second
run skips what is done and unchanged and retries what failed. Outputs are
written under temporary names and renamed, so a worker killed in the middle
leaves no half file. A file that fails, or whose worker process dies, is
recorded with its error and the run goes on.

From Python: korimbal.batch.run(inputs, output, ...) returns a Summary.
"""

import argparse
import csv
import fcntl
import io
import logging
import os
import re
import shutil
import signal
import sys
import time
import uuid
from dataclasses import dataclass, field

import korimbal

# The engine's output formats; a run writes those asked for (json, mid and
# png by default).
FORMATS = {f["name"]: f for f in korimbal.output_formats()}
DEFAULT_FORMATS = tuple(name for name, f in FORMATS.items() if f["default"])

# One row per file; later rows of the same input replace earlier ones. The
# columns of `korimbal transcribe`'s summary.csv, then the bookkeeping of a
# run that resumes.
SUMMARY_FIELDS = tuple(korimbal._core._summary_columns())
MANIFEST_FIELDS = SUMMARY_FIELDS + ("size", "mtime_ns", "options")

EXIT_DONE, EXIT_FAILED, EXIT_INTERNAL, EXIT_INTERRUPTED = 0, 1, 2, 130


# -- inputs -----------------------------------------------------------------

@dataclass
class Source:
    """One input file of a run, as collect() lists it.

    Attributes
    ----------
    path : str
        Its path as given (the JSON's "input").
    name : str
        Its outputs' path below the output folder, without suffix.
    refused : str
        Why it is refused, where it is: its outputs would replace another
        file, it is a dangling link, or it is a folder that cannot be read;
        "" otherwise.
    """
    path: str
    name: str
    refused: str = ""


def collect(arguments, list_file=None, output="", formats=None, manifest=None):
    """List the input files of a run as the engine plans `korimbal transcribe -r`.

    With `output` and `formats`, a file is refused whose outputs would
    replace an input, another's outputs or the manifest.

    Parameters
    ----------
    arguments : list of str
        Files, folders (with their subfolders) and glob patterns.
    list_file : str, optional
        A file of paths, one a line ("-": standard input), taken as they
        are: a missing one fails in the run.
    output : str, default ""
        The output folder.
    formats : sequence of str, optional
        The outputs' format names.
    manifest : str, optional
        The manifest's path.

    Returns
    -------
    list of Source
        One per file, with why it is refused where it is.

    Raises
    ------
    ValueError
        An argument that names nothing, a list file that cannot be read, or
        a manifest that would replace an input.
    """
    paths = []
    if list_file is not None:
        # Paths are bytes: a line that is not UTF-8 names its file all the
        # same (as os.fsdecode gives it).
        try:
            if list_file == "-":
                paths = os.fsdecode(sys.stdin.buffer.read()).splitlines()
            else:
                with open(list_file, "rb") as lines:
                    paths = os.fsdecode(lines.read()).splitlines()
        except OSError as error:
            raise ValueError(f"{list_file}: cannot read the list: {error.strerror}") from None
    suffixes = [FORMATS[name]["suffix"] for name in formats or ()]
    plan = korimbal._core._plan_jobs(list(arguments), paths, output, True, suffixes, manifest, "manifest")
    if plan["errors"]:
        raise ValueError(plan["errors"][0])
    return ([Source(path, name) for path, name, _ in plan["jobs"]] +
            [Source(path, "", why) for path, why in plan["refused"]])


# -- the manifest -----------------------------------------------------------

# The manifest's text: UTF-8, but a file name that is not UTF-8 is written
# as its bytes (Python's surrogate escapes, as os.fsdecode gives the name),
# so that reading it back gives the same name.
MANIFEST_ENCODING = {"encoding": "utf-8", "errors": "surrogateescape"}


class Manifest:
    """The CSV file of records, one row per input, keyed by its absolute path.

    Rows are appended as files finish, so a run that is killed loses none;
    the file is rewritten with one row per input at the start and the end
    of a run, whole or not at all. Rows a killed writer left half are
    ignored.

    Parameters
    ----------
    path : str
        The manifest's path.
    """

    def __init__(self, path):
        self.path = path
        self.token = new_token()  # the run's: in the name of the rewrite's part
        self.records = {}
        self._file = None
        self._writer = None

    @staticmethod
    def key(path):
        """Return the key of an input's record: its absolute path.

        Parameters
        ----------
        path : str
            The input's path.

        Returns
        -------
        str
            The absolute path.
        """
        return os.path.abspath(path)

    def load(self):
        """Read the records of the manifest, where there is one.

        Raises
        ------
        ValueError
            The manifest cannot be read.
        """
        try:
            with open(self.path, newline="", **MANIFEST_ENCODING) as f:
                for row in csv.DictReader(f):
                    record = _parse_record(row)
                    if record is not None:
                        self.records[self.key(record["input"])] = record
        except FileNotFoundError:
            pass
        except (OSError, UnicodeDecodeError, csv.Error) as error:
            raise ValueError(f"{self.path}: cannot read the manifest: {error}") from None

    def rewrite(self):
        """Write the manifest anew, one row per record, whole or not at all.

        Raises
        ------
        OSError
            The manifest cannot be written; the old one is left as it was.
        """
        self.close()
        # The whole text first: whatever cannot be written fails before the
        # old manifest is touched.
        text = io.StringIO()
        writer = csv.DictWriter(text, MANIFEST_FIELDS)
        writer.writeheader()
        for key in sorted(self.records):
            writer.writerow(_format_record(self.records[key]))
        data = text.getvalue().encode(**MANIFEST_ENCODING)
        part = part_path(self.path, self.token)
        try:
            with open(part, "wb") as f:
                f.write(data)
            os.replace(part, self.path)
        except OSError as error:
            try:
                os.remove(part)
            except OSError:
                pass
            raise OSError(f"{self.path}: cannot write the manifest: {error.strerror}") from None

    def add(self, record):
        """Append a record's row, at once on disk.

        Parameters
        ----------
        record : dict
            A file's record: its input, outcome, summary fields, size,
            modification time and options.
        """
        self.records[self.key(record["input"])] = record
        if self._file is None:
            self._file = open(self.path, "a", newline="", **MANIFEST_ENCODING)
            self._writer = csv.DictWriter(self._file, MANIFEST_FIELDS)
            if self._file.tell() == 0:
                self._writer.writeheader()
        self._writer.writerow(_format_record(record))
        self._file.flush()

    def close(self):
        """Close the file that add() appends to."""
        if self._file is not None:
            self._file.close()
            self._file = self._writer = None


def _parse_record(row):
    try:
        if row.get("status") not in ("done", "failed") or None in row.values():
            return None
        record = {name: row[name] for name in MANIFEST_FIELDS}
        for name in ("size", "mtime_ns", "notes"):
            record[name] = int(record[name]) if record[name] else None
        for name in ("seconds", "tempo", "elapsed"):
            record[name] = float(record[name]) if record[name] else None
        record["key"] = record["key"] or None
        return record
    except (KeyError, ValueError):
        return None


def _format_record(record):
    row = korimbal._core._summary_fields(record)
    for name in MANIFEST_FIELDS[len(SUMMARY_FIELDS):]:
        value = record.get(name)
        row[name] = "" if value is None else value
    return row


# -- one file, on a worker ---------------------------------------------------

@dataclass
class Job:
    """What a worker needs for one file.

    Attributes
    ----------
    path : str
        The input file.
    stem : str
        The outputs' path: stem + each format's suffix.
    options : dict
        korimbal.transcribe()'s options.
    formats : tuple of str
        The outputs' format names.
    token : str
        The run's, in the outputs' temporary names.
    threads : int
        Transcription threads; 0: this machine's cores shared among its
        task slots.
    host_slots : dict
        Per host, the tasks that run there at once.
    transcriber : callable or None
        None: a korimbal.Transcriber; or a stand-in of korimbal.transcribe.
    """
    path: str
    stem: str                  # outputs: stem + each format's suffix
    options: dict
    formats: tuple = DEFAULT_FORMATS
    token: str = ""            # the run's, in the outputs' temporary names
    threads: int = 0           # 0: this machine's cores shared among its task slots
    host_slots: dict = field(default_factory=dict)  # host: tasks that run there at once
    transcriber: object = None  # None: a korimbal.Transcriber; or a stand-in of korimbal.transcribe


# Temporary names: NAME.mid.part-batch-TOKEN, one token per run, so that a
# file tried again after its worker died writes over the parts it left, and
# the client knows the parts to remove when a file fails for good.
PART_PATTERN = re.compile(r"\.part-batch-([0-9a-f]{12})$")
NAME_MAX = 255


def new_token():
    """Return a new run's token, 12 hexadecimal digits.

    Returns
    -------
    str
        The token.
    """
    return uuid.uuid4().hex[:12]


def part_path(final, token):
    """Return the temporary name of an output, as the command line makes it.

    The name is cut short enough for the suffix to fit a file name.

    Parameters
    ----------
    final : str
        The output's path.
    token : str
        The run's token.

    Returns
    -------
    str
        The path of the output's part.

    Examples
    --------
    >>> korimbal.batch.part_path("out/song.mid", "0123456789ab")
    'out/song.mid.part-batch-0123456789ab'
    """
    suffix = f".part-batch-{token}"
    folder, name = os.path.split(final)
    name = os.fsdecode(os.fsencode(name)[:NAME_MAX - len(suffix)])
    return os.path.join(folder, name + suffix)


def remove_parts(stem, token):
    """Remove the parts a run left of one file's outputs, in every format.

    Parameters
    ----------
    stem : str
        The outputs' path without suffix.
    token : str
        The run's token.
    """
    for format in FORMATS.values():
        try:
            os.remove(part_path(stem + format["suffix"], token))
        except OSError:
            pass


class RunLock:
    """The lock of a run: OUT/.korimbal-batch-TOKEN.lock, held while the run goes on.

    It is locked (flock) while the run of that token goes on: another run
    into the same folder removes only the parts of runs whose lock is
    free, that is of runs that ended (or were killed: the system frees a
    dead process's locks).

    Parameters
    ----------
    output : str
        The run's output folder.
    token : str
        The run's token.
    """

    def __init__(self, output, token):
        self.path = self.path_of(output, token)
        self._fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        fcntl.flock(self._fd, fcntl.LOCK_EX)

    @staticmethod
    def path_of(output, token):
        """Return the path of a run's lock file.

        Parameters
        ----------
        output : str
            The run's output folder.
        token : str
            The run's token.

        Returns
        -------
        str
            OUTPUT/.korimbal-batch-TOKEN.lock.
        """
        return os.path.join(output, f".korimbal-batch-{token}.lock")

    @staticmethod
    def ended(output, token):
        """Tell whether the run of `token` is over; its lock file goes with it.

        Parameters
        ----------
        output : str
            The run's output folder.
        token : str
            The run's token.

        Returns
        -------
        bool
            True where its lock is free or gone; False while it is held, or
            where that cannot be told.
        """
        path = RunLock.path_of(output, token)
        try:
            fd = os.open(path, os.O_RDWR | os.O_CLOEXEC)
        except FileNotFoundError:
            return True
        except OSError:
            return False  # cannot tell: leave its parts
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            return False
        finally:
            os.close(fd)
        try:
            os.remove(path)
        except OSError:
            pass
        return True

    def release(self):
        """Remove the lock file and let the lock go."""
        try:
            os.remove(self.path)
        except OSError:
            pass
        os.close(self._fd)


def sweep_parts(folders, output):
    """Remove the temporary files that killed runs into `output` left.

    Only in the folders of the files about to be transcribed again; those
    of runs still going on stay.

    Parameters
    ----------
    folders : iterable of str
        The folders to sweep.
    output : str
        The output folder, where the runs' locks are.
    """
    ended = {}
    for folder in folders:
        try:
            entries = list(os.scandir(folder))
        except OSError:
            continue
        for entry in entries:
            match = PART_PATTERN.search(entry.name)
            if not match or not entry.is_file(follow_symlinks=False):
                continue
            token = match.group(1)
            if token not in ended:
                ended[token] = RunLock.ended(output, token)
            if ended[token]:
                try:
                    os.remove(entry.path)
                except OSError:
                    pass


def write_outputs(result, stem, token, formats=DEFAULT_FORMATS, inputs=()):
    """Write the outputs of a Transcription as `korimbal transcribe` writes them.

    Under temporary names, then put in place together, by the engine's
    protocol; the parts are named with the run's token.

    Parameters
    ----------
    result : korimbal.Transcription
        The transcription.
    stem : str
        The outputs' path without suffix; its folder is made where missing.
    token : str
        The run's token.
    formats : sequence of str, default DEFAULT_FORMATS
        The outputs' format names.
    inputs : iterable of str, default ()
        Recordings that no output may replace.

    Raises
    ------
    ValueError
        An unknown format name.
    OSError
        An output that cannot be written or would replace an input.
    """
    folder = os.path.dirname(stem)
    if folder:
        os.makedirs(folder, exist_ok=True)
    result.write_outputs(stem, list(formats), inputs=list(inputs), part_suffix=f".part-batch-{token}")


def cores():
    """Return the cores this process may run on.

    Returns
    -------
    int
        The count, at least 1.
    """
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def threads_per_task(cores, slots):
    """Share a machine's cores among the tasks it runs at once, rounded up.

    Rounded up since the serial stages of a transcription leave its
    threads idle a part of the time.

    Parameters
    ----------
    cores : int
        The machine's cores.
    slots : int
        The tasks it runs at once.

    Returns
    -------
    int
        Threads per task, at least 1.

    Examples
    --------
    >>> korimbal.batch.threads_per_task(15, 4)
    4
    """
    return max(1, -(-cores // max(1, slots)))


def _threads_here(host_slots):
    slots = 1
    try:
        from distributed import get_worker
        from distributed.comm import get_address_host
        worker = get_worker()
        slots = host_slots.get(get_address_host(worker.address)) or worker.state.nthreads
    except (ImportError, ValueError):
        pass
    return threads_per_task(cores(), slots)


def describe(error, path):
    """Describe an error in one line that names the file and the problem.

    Parameters
    ----------
    error : Exception
        What a file's transcription raised.
    path : str
        The file.

    Returns
    -------
    str
        The line.

    Examples
    --------
    >>> korimbal.batch.describe(FileNotFoundError(2, "No such file", "a.wav"), "a.wav")
    'a.wav: no such file'
    """
    if isinstance(error, OSError) and error.strerror:
        message = f"{error.filename or path}: {error.strerror[0].lower()}{error.strerror[1:]}"
    elif isinstance(error, (ValueError, OSError)):
        message = str(error)
    elif isinstance(error, ImportError):  # a worker whose interpreter lacks korimbal
        message = f"the worker cannot load the transcription: {error}"
    else:
        message = f"internal failure: {type(error).__name__}: {error}"
    if path not in message:
        message = f"{path}: {message}"
    return " ".join(message.splitlines())


# The worker process's transcriber, prepared once for the run's options and
# threads: its weights are read and its threads started once, whatever the
# number of files the process is given.
_prepared = {}


def _transcriber(options, threads):
    key = (_options_text(options), threads)
    if key not in _prepared:
        _prepared.clear()
        _prepared[key] = korimbal.Transcriber(threads=threads, **options)
    return _prepared[key]


def transcribe_job(job):
    """Transcribe one file into its outputs, on a worker.

    An error of the file is recorded, never raised.

    Parameters
    ----------
    job : Job
        The file, its outputs and the options.

    Returns
    -------
    dict
        The record's outcome: status ('done' or 'failed'), error, elapsed,
        and where done seconds, tempo, key and notes.
    """
    start = time.monotonic()
    outcome = {"status": "failed", "error": ""}
    try:
        threads = job.threads or _threads_here(job.host_slots)
        if job.transcriber is not None:
            result = job.transcriber(job.path, threads=threads, **job.options)
        else:
            result = _transcriber(job.options, threads).transcribe(job.path)
        write_outputs(result, job.stem, job.token, job.formats, [job.path])
        # tempo and key are None where the recording gives none
        outcome.update(status="done", seconds=result.seconds, tempo=result.tempo,
                       key=result.key, notes=len(result.notes))
    except Exception as error:  # the next file must not pay for this one
        outcome["error"] = describe(error, job.path)
    outcome["elapsed"] = time.monotonic() - start
    return outcome


# -- progress ---------------------------------------------------------------

def _duration(seconds):
    if seconds < 60:
        return f"{seconds:.0f} s"
    if seconds < 3600:
        return f"{seconds / 60:.0f} min"
    return f"{int(seconds // 3600)} h {int(seconds % 3600 // 60):02d} min"


class Progress:
    """A one-line progress bar on a terminal.

    It shows the files done, the hours of audio done, the rate in hours of
    audio per hour and the time left (from the bytes left).

    Parameters
    ----------
    files : int
        The files to transcribe.
    total_bytes : int
        Their size.
    stream : file object, default sys.stderr
        Where the bar goes.
    enabled : bool, default True
        Draw the bar (only where `stream` is a terminal).
    """

    def __init__(self, files, total_bytes, stream=sys.stderr, enabled=True):
        self.files, self.total_bytes, self.stream = files, total_bytes, stream
        self.enabled = enabled and stream.isatty()
        self.done = self.bytes = 0
        self.audio = 0.0
        self.start = time.monotonic()
        self._drawn = 0.0

    def add(self, size, seconds):
        """Count a file done, and redraw at most five times a second.

        Parameters
        ----------
        size : int
            Its size, bytes.
        seconds : float or None
            The length of its recording.
        """
        self.done += 1
        self.bytes += size
        self.audio += seconds or 0.0
        now = time.monotonic()
        if now - self._drawn >= 0.2 or self.done == self.files:
            self._drawn = now
            self.draw()

    def line(self, width):
        """Return the bar as a line of fewer than `width` characters.

        Parameters
        ----------
        width : int
            The terminal's columns.

        Returns
        -------
        str
            The line.
        """
        elapsed = max(time.monotonic() - self.start, 1e-9)
        text = f"{self.done}/{self.files} files, {self.audio / 3600:.2f} h of audio"
        if self.audio:
            text += f", {self.audio / elapsed:.0f} h/h"
        if 0 < self.bytes < self.total_bytes:
            text += f", {_duration(elapsed * (self.total_bytes - self.bytes) / self.bytes)} left"
        room = width - len(text) - 4
        if room >= 10:
            filled = room * self.done // max(self.files, 1)
            text = f"[{'#' * filled}{'.' * (room - filled)}] {text}"
        return text[:width - 1]

    def draw(self):
        """Draw the bar over the line it is on."""
        if self.enabled:
            width = shutil.get_terminal_size().columns
            self.stream.write("\r" + self.line(width).ljust(width - 1))
            self.stream.flush()

    def clear(self):
        """Blank the bar's line."""
        if self.enabled:
            self.stream.write("\r" + " " * (shutil.get_terminal_size().columns - 1) + "\r")
            self.stream.flush()

    def say(self, message):
        """Print a message above the bar.

        Parameters
        ----------
        message : str
            The line to print.
        """
        self.clear()
        print(message, file=self.stream, flush=True)
        self.draw()


# -- the run ----------------------------------------------------------------

@dataclass
class Summary:
    """What a run did: the records of the files it transcribed, skipped and failed.

    Attributes
    ----------
    done : list of dict
        The records of the files it transcribed.
    skipped : list of dict
        The records of those it skipped as done before.
    failed : list of dict
        The records of those that failed, with their errors.
    manifest : str
        The manifest's path.
    seconds : float
        The wall-clock time of the run.
    """
    done: list
    skipped: list
    failed: list
    manifest: str
    seconds: float  # wall-clock time of the run

    @property
    def audio_seconds(self):
        """The length of the recordings transcribed, s."""
        return sum(r["seconds"] or 0.0 for r in self.done)


def check_options(options):
    """Raise what korimbal.transcribe() raises for these options, before any cluster starts.

    Parameters
    ----------
    options : dict
        korimbal.transcribe()'s options by keyword.

    Raises
    ------
    TypeError
        An unknown option, an option of the wrong type, or threads (run()'s
        argument).
    ValueError
        An option the engine refuses.
    """
    if "threads" in options:
        raise TypeError("threads is run()'s argument, not a transcription option")
    korimbal._core._check_options(**options)


def _options_text(options):
    return ";".join(f"{name}={options[name]!r}" for name in sorted(options))


def _outputs_exist(stem, formats):
    return all(os.path.isfile(stem + FORMATS[name]["suffix"]) for name in formats)


def _import_distributed():
    try:
        import dask
        import distributed
    except ImportError as error:
        raise ImportError(
            f"korimbal.batch needs Dask's distributed scheduler ({error}); on Debian: "
            "apt-get install python3-dask python3-distributed") from None
    return dask, distributed


class _Cluster:
    """A client of the scheduler at `address`, or of a LocalCluster of
    worker processes on this machine, one task at a time each."""

    def __init__(self, address, workers, retries, dashboard):
        dask, distributed = _import_distributed()
        self.cluster = None
        if address:
            try:
                self.client = distributed.Client(address, timeout="30s")
            except OSError as error:
                raise OSError(f"{address}: cannot reach the scheduler: {error}") from None
            return
        # One task per worker process, so that a worker that dies takes no
        # other file with it; such a file is tried again on another worker,
        # at most `retries` times more.
        config = {"distributed.scheduler.allowed-failures": retries,
                  "distributed.scheduler.worker-saturation": 1.0}
        with dask.config.set(config):
            self.cluster = distributed.LocalCluster(
                n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                dashboard_address=dashboard, silence_logs=logging.CRITICAL,
                # No shuffle extension, which we do not use and whose close
                # prints a traceback after a worker died (Dask 2022.12).
                extensions={},
                # Without a dashboard the scheduler still serves its health
                # page: on a free port, not Dask's usual 8787.
                scheduler_kwargs=None if dashboard else {"dashboard_address": "127.0.0.1:0"})
            self.client = distributed.Client(self.cluster)
        try:
            # A worker process that cannot start is restarted for ever.
            self.client.wait_for_workers(1, timeout=120)
        except TimeoutError as error:
            self.close()
            raise RuntimeError("the local cluster's worker processes do not start") from error
        self.client.register_worker_plugin(_LeaveCtrlCToTheClient(), name="korimbal-sigint")

    def dashboard(self):
        """The dashboard's address, when the scheduler serves one: its web
        server runs without one too, and Dask draws it only with bokeh."""
        if "dashboard" not in self.client.scheduler_info().get("services", {}):
            return None
        drawn = self.client.run_on_scheduler(
            lambda: "distributed.dashboard.scheduler" in __import__("sys").modules)
        return self.client.dashboard_link if drawn else None

    def host_slots(self):
        slots = {}
        for worker in self.client.scheduler_info()["workers"].values():
            slots[worker["host"]] = slots.get(worker["host"], 0) + worker["nthreads"]
        return slots

    def close(self):
        self.client.close()
        if self.cluster is not None:
            self.cluster.close()


class _LeaveCtrlCToTheClient:
    """A worker plugin for the local cluster's worker processes: Ctrl-C in
    the terminal reaches them too, and it is the client that stops them."""

    def setup(self, worker):
        signal.signal(signal.SIGINT, signal.SIG_IGN)


def default_workers():
    """Return the worker processes of the local cluster: one per two cores.

    The serial part of a transcription keeps a second thread only half
    busy.

    Returns
    -------
    int
        The count, at least 1.
    """
    return max(1, cores() // 2)


def plan(sources, output, book, options, force=False, formats=DEFAULT_FORMATS):
    """Sort the sources into those to transcribe, to skip and failed.

    Parameters
    ----------
    sources : list of Source
        The inputs, as collect() lists them.
    output : str
        The output folder.
    book : Manifest
        The manifest, loaded.
    options : dict
        korimbal.transcribe()'s options.
    force : bool, default False
        Transcribe files done before too.
    formats : sequence of str, default DEFAULT_FORMATS
        The outputs' format names.

    Returns
    -------
    todo : list of tuple
        (Job, record) pairs.
    skipped : list of dict
        The manifest's records of files done before with the same options,
        unchanged since and with their outputs in place.
    failed : list of dict
        The records of files that cannot be run at all.
    """
    fingerprint = _options_text(options)
    todo, skipped, failed = [], [], []
    for source in sources:
        stem = os.path.join(output, source.name)
        record = {"input": source.path, "options": fingerprint, "status": "failed",
                  "error": source.refused}
        if not record["error"]:
            try:
                stat = os.stat(source.path)
                record.update(size=stat.st_size, mtime_ns=stat.st_mtime_ns)
            except OSError as error:
                record["error"] = describe(error, source.path)
        if record["error"]:
            failed.append(record)
            continue
        before = book.records.get(book.key(source.path))
        if (not force and before and before["status"] == "done" and
                (before["size"], before["mtime_ns"], before["options"]) ==
                (record["size"], record["mtime_ns"], fingerprint) and _outputs_exist(stem, formats)):
            skipped.append(before)
        else:
            todo.append((Job(source.path, stem, options, tuple(formats)), record))
    return todo, skipped, failed


def _transcribe(cluster, todo, bar, progress, scheduler, retries, dashboard):
    """The records of the (Job, record) pairs of `todo`, one Dask task each,
    as they finish."""
    link = cluster.dashboard()
    if link and progress:
        bar.say(f"korimbal.batch: dashboard at {link}")
    elif dashboard and not link:
        bar.say("korimbal.batch: no dashboard: Dask draws it only with bokeh installed")
    slots = cluster.host_slots()
    if not slots and progress:
        bar.say(f"korimbal.batch: the scheduler at {scheduler} has no workers yet; waiting")
    for job, _ in todo:
        job.host_slots = slots
    _, distributed = _import_distributed()
    # As many tasks at a time as the workers have slots, the next one sent
    # as one finishes: a worker then holds only the file it is transcribing,
    # and a worker that dies takes no file that it had not begun with it
    # (Dask hands tasks out ahead when there are few of them).
    waiting = iter(todo)
    pending = {}
    finished = distributed.as_completed([], with_results=True, raise_errors=False)

    def send_more():
        room = max(1, sum(cluster.host_slots().values())) - len(pending)
        for _ in range(room):
            pair = next(waiting, None)
            if pair is None:
                return
            future = cluster.client.submit(transcribe_job, pair[0], pure=False)
            pending[future.key] = pair
            finished.add(future)

    send_more()
    bar.draw()
    for future, outcome in finished:
        job, record = pending.pop(future.key)
        if future.status == "finished":
            record.update(outcome)
        elif isinstance(future.exception(), distributed.KilledWorker):
            remove_parts(job.stem, job.token)
            tries = "" if scheduler else " once" if retries == 0 else f" ({retries + 1} times)"
            record["error"] = f"{job.path}: its worker process died while transcribing it{tries}"
        else:  # the task never ran: the worker could not load it
            record["error"] = describe(future.exception(), job.path)
        future.release()
        send_more()
        if record["status"] != "done":
            bar.say(f"korimbal.batch: {record['error']}")
        bar.add(record["size"], record.get("seconds"))
        yield record


def run(inputs, output, *, list_file=None, manifest=None, scheduler=None, workers=None,
        threads=None, retries=2, force=False, dashboard=None, progress=True, options=None,
        formats=None, transcriber=None, messages=None):
    """Transcribe a catalogue of audio files on a Dask cluster, one task per file.

    The files of `inputs` and of `list_file` go into `output` as
    `korimbal transcribe -r` writes them; a file that fails is recorded and
    the run goes on.

    Parameters
    ----------
    inputs : iterable of str or os.PathLike
        Audio files, folders (searched with their subfolders) and glob
        patterns (`**` reaches into subfolders).
    output : str or os.PathLike
        The output folder, made where it is missing.
    list_file : str, optional
        A file of paths, one a line ("-": standard input).
    manifest : str or os.PathLike, optional
        The manifest's path; by default output/manifest.csv.
    scheduler : str, optional
        The address of a running Dask scheduler; without it a LocalCluster
        of `workers` processes on this machine, on the loopback interface.
    workers : int, optional
        The local cluster's worker processes; by default one per two cores.
    threads : int, optional
        Transcription threads per task; by default the cores of the
        worker's machine shared among its task slots.
    retries : int, default 2
        How often a file whose worker process died is tried again (the
        local cluster's; a remote scheduler has its own
        distributed.scheduler.allowed-failures).
    force : bool, default False
        Transcribe files done before too.
    dashboard : str, optional
        The local cluster's dashboard address, such as ":8787"; by default
        none.
    progress : bool, default True
        A progress bar on `messages` when it is a terminal.
    options : dict, optional
        korimbal.transcribe()'s options, such as {"a4": 442.0}.
    formats : sequence of str, optional
        The outputs' format names (korimbal.output_formats()); by default
        json, mid and png.
    transcriber : callable, optional
        A stand-in for korimbal.transcribe of the same form (tests).
    messages : file object, optional
        Where errors and the progress bar go; by default sys.stderr.

    Returns
    -------
    Summary
        The records of the files done, skipped as done before, and failed.

    Raises
    ------
    ValueError
        Inputs, options or formats that are wrong before anything runs, or
        an output folder that cannot be made.
    TypeError
        An unknown option, an option of the wrong type, or threads among
        the options.
    ImportError
        Dask's distributed scheduler is not installed.

    Examples
    --------
    >>> summary = korimbal.batch.run(["recordings/"], "out", options={"a4": 442.0})  # doctest: +SKIP
    >>> len(summary.done), len(summary.failed), summary.manifest  # doctest: +SKIP
    (12, 0, 'out/manifest.csv')
    """
    started = time.monotonic()
    messages = messages or sys.stderr
    options = dict(options or {})
    check_options(options)
    formats = tuple(formats or DEFAULT_FORMATS)
    unknown = [name for name in formats if name not in FORMATS]
    if unknown:
        raise ValueError(f"--format: unknown format '{unknown[0]}' ({', '.join(FORMATS)})")
    output = os.fspath(output)
    if scheduler:
        # Workers elsewhere do not share our working folder.
        output = os.path.abspath(output)
    manifest = os.fspath(manifest) if manifest else os.path.join(output, "manifest.csv")
    sources = collect([os.fspath(i) for i in inputs], list_file, output, formats, manifest)
    if scheduler:
        sources = [Source(os.path.abspath(s.path), s.name, s.refused) for s in sources]
    try:
        os.makedirs(output, exist_ok=True)
    except OSError as error:
        raise ValueError(f"{output}: cannot create the output folder: {error.strerror}") from None
    # The run's token names its temporary files; its lock tells other runs
    # into this folder that they are in use.
    token = new_token()
    lock = RunLock(output, token)
    try:
        book = Manifest(manifest)
        book.load()
        book.token = token
        todo, skipped, failed = plan(sources, output, book, options, force, formats)
        done = []
        for record in failed:
            book.records[book.key(record["input"])] = record
        book.rewrite()

        bar = Progress(len(todo), sum(record["size"] for _, record in todo), messages, progress)
        for record in failed:
            bar.say(f"korimbal.batch: {record['error']}")
        if progress and todo:
            bar.say(f"korimbal.batch: {len(todo)} files to transcribe, {len(skipped)} done before")
        sweep_parts({os.path.dirname(job.stem) or "." for job, _ in todo} |
                    {os.path.dirname(book.path) or "."}, output)
        try:
            if todo:
                for job, _ in todo:
                    job.token, job.threads, job.transcriber = token, threads or 0, transcriber
                cluster = _Cluster(scheduler, workers or default_workers(), retries, dashboard)
                try:
                    for record in _transcribe(cluster, todo, bar, progress, scheduler, retries,
                                              dashboard):
                        book.add(record)
                        (done if record["status"] == "done" else failed).append(record)
                finally:
                    cluster.close()
        finally:
            bar.clear()
            book.close()
            book.rewrite()
    finally:
        lock.release()
    return Summary(done, skipped, failed, book.path, time.monotonic() - started)


# -- the command ------------------------------------------------------------

def parser():
    """Return the command's argument parser.

    Returns
    -------
    argparse.ArgumentParser
        The parser of `korimbal-batch`'s arguments.
    """
    p = argparse.ArgumentParser(
        prog="python3 -m korimbal.batch",
        description="Transcribe every audio file of folders, glob patterns or a list, one Dask "
                    "task per file, into an output folder that mirrors the inputs: NAME.json, "
                    "NAME.mid and NAME.png (or --format's), as `korimbal transcribe -r INPUT... "
                    "-o DIR` writes them.",
        epilog="The transcription options are those of `korimbal transcribe`. A manifest "
               "records every file; run the same command again to retry what failed and skip "
               "what is done and unchanged. Exit status: 0 all files done, 1 a file failed or "
               "bad arguments, 2 internal failure, 130 interrupted.")
    p.add_argument("inputs", nargs="*", metavar="INPUT",
                   help="audio file, folder (searched with its subfolders) or quoted glob pattern")
    p.add_argument("--list", dest="list_file", metavar="FILE",
                   help="a file of input paths, one a line ('-': standard input)")
    p.add_argument("-o", "--output", required=True, metavar="DIR", help="the output folder")
    p.add_argument("--manifest", metavar="FILE", help="the manifest (default: DIR/manifest.csv)")
    p.add_argument("--scheduler", metavar="ADDRESS",
                   help="a running Dask scheduler, such as tcp://host:8786 (default: worker "
                        "processes on this machine)")
    p.add_argument("--workers", type=int, metavar="N",
                   help=f"worker processes on this machine (default: {default_workers()})")
    p.add_argument("--threads", type=int, metavar="N",
                   help="transcription threads per file (default: the machine's cores shared "
                        "among its workers; the result does not depend on it)")
    p.add_argument("--retries", type=int, default=2, metavar="N",
                   help="how often a file whose worker process died is tried again (default: 2)")
    p.add_argument("--dashboard", metavar="ADDRESS",
                   help="serve the local cluster's Dask dashboard there, such as :8787")
    p.add_argument("--format", metavar="LIST", default=",".join(DEFAULT_FORMATS),
                   help=f"outputs, comma-separated: {', '.join(FORMATS)} (default: "
                        f"{','.join(DEFAULT_FORMATS)})")
    p.add_argument("--force", action="store_true", help="transcribe files done before too")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress bar and no summary")
    group = p.add_argument_group("transcription options")
    # The engine's option table, as `korimbal transcribe` takes them; their
    # texts are read by the engine (main()).
    for option in transcription_options():
        group.add_argument(option["flag"], dest=option["name"],
                           help=f"{option['help']} (default: {option['shown']})",
                           metavar={"int": "N", "float": "X", "path": "FILE"}.get(option["kind"], "WORD"))
    return p


def _report(summary, out):
    audio = summary.audio_seconds
    line = (f"{len(summary.done)} transcribed, {len(summary.skipped)} done before, "
            f"{len(summary.failed)} failed; {_duration(audio)} of audio in "
            f"{_duration(summary.seconds)}")
    if audio:
        line += f" ({audio / summary.seconds:.0f} h/h)"
    print(line, file=out)
    print(f"  manifest {summary.manifest}", file=out)


def transcription_options():
    """List the option table's entries that a batch takes.

    The threads are run()'s own argument.

    Returns
    -------
    list of dict
        The entries, as korimbal.option_table() gives them.
    """
    return [option for option in korimbal.option_table() if option["name"] != "threads"]


def main(argv=None):
    """Run `korimbal-batch` (``python -m korimbal.batch``) and return its exit status.

    Parameters
    ----------
    argv : list of str, optional
        The arguments; by default sys.argv's after the program's name.

    Returns
    -------
    int
        0 when every file is done, 1 when one failed or the arguments are
        wrong, 2 for an internal failure, 130 when interrupted.
    """
    args = parser().parse_args(argv)
    texts = {option["flag"]: getattr(args, option["name"]) for option in transcription_options()
             if getattr(args, option["name"]) is not None}
    try:
        options = korimbal._core._options_from_flags(texts)
    except ValueError as error:
        return _fail(EXIT_FAILED, str(error))
    for name in ("workers", "threads", "retries"):
        value = getattr(args, name)
        if value is not None and value < (0 if name == "retries" else 1):
            return _fail(EXIT_FAILED, f"--{name}: {value} is too small")
    if not args.inputs and args.list_file is None:
        return _fail(EXIT_FAILED, "no input: name files, folders or patterns, or --list FILE")
    try:
        summary = run(args.inputs, args.output, list_file=args.list_file, manifest=args.manifest,
                      scheduler=args.scheduler, workers=args.workers, threads=args.threads,
                      retries=args.retries, force=args.force, dashboard=args.dashboard,
                      progress=not args.quiet, options=options,
                      formats=[name for name in args.format.split(",") if name])
    except (ValueError, TypeError, OSError) as error:
        return _fail(EXIT_FAILED, str(error))
    except KeyboardInterrupt:
        return _fail(EXIT_INTERRUPTED, "interrupted; run the same command again to go on")
    except ImportError as error:
        return _fail(EXIT_INTERNAL, str(error))
    except Exception as error:
        return _fail(EXIT_INTERNAL, f"internal failure: {type(error).__name__}: {error}")
    if not args.quiet:
        _report(summary, sys.stdout)
    return EXIT_FAILED if summary.failed else EXIT_DONE


def _fail(code, message):
    print(f"korimbal.batch: {message}", file=sys.stderr)
    return code


if __name__ == "__main__":
    # Through the package's module, so that the tasks the workers load are
    # korimbal.batch's functions and not this __main__'s.
    from korimbal import batch as _batch
    sys.exit(_batch.main())
