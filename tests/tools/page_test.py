"""The page of `--format html` in headless Chromium from Debian, driven over
the DevTools protocol as a person would use it: it loads with no console
error, draws the notes the JSON has where the JSON puts them, and its
playback controls, note clicks, seeking and zoom work."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

CLI = os.environ["KORIMBAL_CLI"]
EXAMPLE = os.environ["KORIMBAL_EXAMPLE"]
IN_CI = os.environ.get("CI") == "true"
NOTE_COLOUR = (0x3D, 0xDC, 0x84)  # a note of no family
FAMILY_COLOURS = {"bass": (0xFF, 0x7F, 0x9F), "keys": (0x7F, 0xD4, 0xFF), "guitar": (0xFF, 0xB3, 0x6B),
                  "strings": (0xC8, 0x9B, 0xFF), "brass": (0xFF, 0xE3, 0x6B), "winds": (0x9B, 0xFF, 0xB0),
                  "synth": (0x6B, 0xFF, 0xE9), "other": (0xDD, 0xDD, 0xDD)}


class DevTools:
    """Chromium with the DevTools protocol on a pipe (file descriptors 3 and
    4), one page attached; every event is kept for the checks."""

    def __init__(self, chromium, profile):
        commands_read, self.commands = os.pipe()
        self.replies, replies_write = os.pipe()

        def descriptors():
            os.dup2(commands_read, 3)
            os.dup2(replies_write, 4)

        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--remote-debugging-pipe",
                 "--autoplay-policy=no-user-gesture-required"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses to start as root without it
        # Its own process group: the browser's helpers end with it.
        self.process = subprocess.Popen([chromium, *flags, "about:blank"], pass_fds=(3, 4),
                                        preexec_fn=descriptors, start_new_session=True,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(commands_read)
        os.close(replies_write)
        self.pending, self.events, self.last = b"", [], 0
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for domain in ("Runtime", "Log", "Page"):
            self.call(domain + ".enable", session=True)
        self.call("Emulation.setDeviceMetricsOverride", session=True, width=1400, height=800,
                  deviceScaleFactor=1, mobile=False)

    def message(self):
        while b"\0" not in self.pending:
            chunk = os.read(self.replies, 1 << 16)
            if not chunk:
                raise EOFError("Chromium closed the DevTools pipe")
            self.pending += chunk
        text, self.pending = self.pending.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, session=False, **params):
        self.last += 1
        request = {"id": self.last, "method": method, "params": params}
        if session:
            request["sessionId"] = self.session
        os.write(self.commands, json.dumps(request).encode() + b"\0")
        while True:
            reply = self.message()
            if reply.get("id") == self.last:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply["result"]
            self.events.append(reply)

    def run(self, expression):
        result = self.call("Runtime.evaluate", session=True, expression=expression,
                           returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def click(self, x, y):
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", session=True, type=kind, x=x, y=y,
                      button="left", clickCount=1)

    def click_element(self, selector):
        box = self.run(f"JSON.stringify(document.querySelector('{selector}').getBoundingClientRect())")
        box = json.loads(box)
        self.click(box["x"] + box["width"] / 2, box["y"] + box["height"] / 2)

    def wait_for(self, expression, seconds=20):
        """Polls until the expression is true; returns its last value."""
        deadline = time.monotonic() + seconds
        while True:
            value = self.run(expression)
            if value or time.monotonic() > deadline:
                return value
            time.sleep(0.05)

    def errors(self):
        found = []
        for e in self.events:
            method, params = e.get("method"), e.get("params", {})
            if method == "Runtime.exceptionThrown":
                found.append(params["exceptionDetails"])
            elif method == "Runtime.consoleAPICalled" and params["type"] in ("error", "assert"):
                found.append(params["args"])
            elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
                found.append(params["entry"])
        return found

    def close(self):
        try:
            self.call("Browser.close")
            self.process.wait(timeout=10)
        except (EOFError, OSError, subprocess.TimeoutExpired):
            pass
        try:
            os.killpg(self.process.pid, signal.SIGKILL)  # any helper left of this browser
        except ProcessLookupError:
            pass
        self.process.wait()
        os.close(self.commands)
        os.close(self.replies)


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        chromium = shutil.which("chromium")
        if chromium is None and not IN_CI:
            raise unittest.SkipTest("chromium is not installed (scripts/deps test installs it)")
        assert chromium, "chromium is missing in CI"
        cls.tmp = tempfile.TemporaryDirectory()
        folder = cls.tmp.name
        midi, wav = os.path.join(folder, "example.mid"), os.path.join(folder, "example.wav")
        subprocess.run([sys.executable, EXAMPLE, midi], check=True)
        subprocess.run([CLI, "synth", midi, wav], check=True, capture_output=True)
        subprocess.run([CLI, "transcribe", wav, "-o", folder, "--format", "html,json", "--quiet"],
                       check=True)
        with open(os.path.join(folder, "example.json")) as f:
            cls.record = json.load(f)
        with open(os.path.join(folder, "example.html"), encoding="utf-8") as f:
            cls.html = f.read()
        cls.browser = DevTools(chromium, os.path.join(folder, "profile"))
        cls.browser.call("Page.navigate", session=True, url="file://" + os.path.join(folder, "example.html"))
        assert cls.browser.wait_for("typeof korimbalPage === 'object' && korimbalPage.notesDrawn() > 0")

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.tmp.cleanup()

    def state(self):
        return self.browser.run("korimbalPage.state()")

    def test_1_the_page_needs_nothing_from_outside(self):
        # No network: nothing is fetched from an address, no script or style
        # from a file; the picture and the recording are data URLs.
        for word in ("http://", "https://", "<script src", "<link ", "@import"):
            self.assertNotIn(word, self.html)
        self.assertIn('"data:image/png;base64,', self.html)
        self.assertIn('"data:audio/ogg;base64,', self.html)
        self.assertEqual(self.browser.run("JSON.parse(document.getElementById('transcription').textContent)"),
                         self.record)

    def test_2_draws_every_note_of_the_json_where_it_lies(self):
        b = self.browser
        b.run("korimbalPage.fit()")
        notes = self.record["notes"]
        self.assertEqual(b.run("korimbalPage.notesDrawn()"), len(notes))
        # Each note's box: in time order along x, by pitch along y, and the
        # middle of every note wide enough to have one painted in its
        # family's colour (the notes' colour without a family).
        checked = 0
        for i in range(len(notes)):
            x, y, w, h = b.run(f"korimbalPage.noteBox({i})")
            if w < 8:
                continue
            checked += 1
            pixel = b.run(f"korimbalPage.pixel({x + w / 2}, {y + h / 2})")
            for got, want in zip(pixel[:3], FAMILY_COLOURS.get(notes[i].get("family"), NOTE_COLOUR)):
                self.assertAlmostEqual(got, want, delta=8, msg=f"note {i}")
        self.assertGreater(checked, len(notes) // 2)
        boxes = [b.run(f"korimbalPage.noteBox({i})") for i in (0, len(notes) - 1)]
        self.assertLess(boxes[0][0], boxes[1][0])
        higher = max(range(len(notes)), key=lambda i: notes[i]["pitch"])
        lower = min(range(len(notes)), key=lambda i: notes[i]["pitch"])
        self.assertLess(b.run(f"korimbalPage.noteBox({higher})")[1], b.run(f"korimbalPage.noteBox({lower})")[1])

    def test_3_a_clicked_note_shows_its_time_pitch_velocity_and_confidence(self):
        b = self.browser
        b.run("korimbalPage.fit()")
        note = self.record["notes"][3]
        x, y, w, h = b.run("korimbalPage.noteBox(3)")
        canvas = json.loads(b.run("JSON.stringify(document.getElementById('roll').getBoundingClientRect())"))
        b.click(canvas["x"] + x + w / 2, canvas["y"] + y + h / 2)
        info = self.state()["info"]
        self.assertIn(f"({note['pitch']})", info)
        self.assertIn(f"velocity {note['velocity']}", info)
        self.assertIn(f"confidence {note['confidence']:.2f}", info)
        self.assertIn(f"{note['offset'] - note['onset']:.3f} s", info)

    def test_4_playback_moves_the_cursor_with_the_recording_and_plays_the_notes(self):
        b = self.browser
        b.run("korimbalPage.seek(0)")
        b.click_element("#play")
        self.assertTrue(b.wait_for("korimbalPage.state().playing && korimbalPage.state().position > 0.5"))
        state = self.state()
        self.assertFalse(state["recordingPaused"])
        self.assertIsNone(state["recordingError"])
        self.assertAlmostEqual(state["position"], state["recordingTime"], delta=0.25)
        # The notes through WebAudio beside the recording, then alone.
        before = b.run("korimbalPage.notesScheduled()")
        b.click_element("#hear-notes")
        self.assertTrue(b.wait_for(f"korimbalPage.notesScheduled() > {before}"))
        b.click_element("#hear-recording")
        self.assertTrue(b.wait_for("korimbalPage.state().recordingPaused"))
        moving = self.state()["position"]
        self.assertTrue(b.wait_for(f"korimbalPage.state().position > {moving + 0.3}"))
        # Paused, the cursor stays.
        b.click_element("#play")
        self.assertTrue(b.wait_for("!korimbalPage.state().playing"))
        stopped = self.state()["position"]
        time.sleep(0.3)
        self.assertEqual(self.state()["position"], stopped)
        b.click_element("#hear-recording")
        b.click_element("#hear-notes")

    def test_5_the_strip_above_the_notes_moves_the_cursor_and_zoom_narrows_the_view(self):
        b = self.browser
        b.run("korimbalPage.fit()")
        box = json.loads(b.run("JSON.stringify(document.getElementById('roll').getBoundingClientRect())"))
        seconds_per_pixel = self.state()["secondsPerPixel"]
        b.click(box["x"] + 34 + 500, box["y"] + 10)  # 500 pixels right of the pitch axis
        self.assertAlmostEqual(self.state()["position"], 500 * seconds_per_pixel, delta=2 * seconds_per_pixel)
        b.click_element("#zoom-in")
        self.assertAlmostEqual(self.state()["secondsPerPixel"], seconds_per_pixel / 2)
        self.assertLess(b.run("korimbalPage.notesDrawn()"), len(self.record["notes"]))

    def test_6_a_linked_recording_loads_from_beside_the_page(self):
        folder = os.path.join(self.tmp.name, "linked")
        wav = os.path.join(self.tmp.name, "example.wav")
        subprocess.run([CLI, "transcribe", wav, "-o", folder, "--format", "html", "--page-audio", "link",
                        "--quiet"], check=True)
        with open(os.path.join(folder, "example.html"), encoding="utf-8") as f:
            self.assertIn('id="audio">"../example.wav"</script>', f.read())
        b = self.browser
        b.call("Page.navigate", session=True, url="file://" + os.path.join(folder, "example.html"))
        self.assertTrue(b.wait_for("typeof korimbalPage === 'object' && "
                                   "document.getElementById('recording').readyState >= 1"))
        self.assertAlmostEqual(b.run("document.getElementById('recording').duration"),
                               self.record["seconds"], delta=0.05)

    def test_7_bar_numbers_never_run_together(self):
        # The whole recording in a narrow window: every bar is numbered where
        # there is room, else only bar 1 and every 2nd, 5th, 10th, ... bar.
        b = self.browser
        bars = len(self.record["downbeats"])
        try:
            for width in (1400, 320):
                b.call("Emulation.setDeviceMetricsOverride", session=True, width=width, height=800,
                       deviceScaleFactor=1, mobile=False)
                b.run("korimbalPage.fit()")
                numbers = b.run("korimbalPage.barNumbers()")
                shown = [n for n, _, _ in numbers]
                self.assertEqual(shown[0], 1, width)
                for (_, x, w), (_, next_x, _) in zip(numbers, numbers[1:]):
                    self.assertLess(x + w, next_x, width)
                if width == 1400:
                    self.assertEqual(shown, list(range(1, bars + 1)))
                else:
                    step = shown[1]
                    self.assertIn(step, (2, 5, 10, 20, 50))
                    self.assertEqual(shown[1:], list(range(step, bars + 1, step)))
        finally:
            b.call("Emulation.setDeviceMetricsOverride", session=True, width=1400, height=800,
                   deviceScaleFactor=1, mobile=False)
            b.run("korimbalPage.fit()")

    def test_9_no_console_error(self):
        self.assertEqual(self.browser.errors(), [])


if __name__ == "__main__":
    unittest.main()
