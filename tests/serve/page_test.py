#!/usr/bin/python3
"""The page of ledsign-serve in a real browser: headless Chromium driven by Selenium, against a
running service, the sign simulator and a silent line, as a person at a desk (1366 x 768, light)
and one at the counter with a phone (360 x 740, dark) meet it:

- typing: capitals, what the sign cannot show dropped and named, a full message refusing a key;
  the preview of each message and of the whole sign, drawn at a whole number of pixels per LED;
- drafts: kept over a change from a script (which the fields show as it happens), over a restart
  of the service and a reload of the page; a Download that sends them over what the script sent
  and never puts back an older text; the 412 when the sign changed unseen, and the way out;
- true states: the progress, the outcome in words with the focus on it, each sign's own last
  outcome, a silent sign, the connection lost and back;
- the history as a person reads it, Recall, and "Clear all history" that asks first;
- the phone: Download and the outcome in view, targets of 44 pixels, dark-mode contrast, still
  previews under reduced motion, a page the browser can add to the home screen; axe-core
  finds nothing, nothing is fetched from elsewhere;
- the token beyond loopback (in a network namespace of its own, where root may make one): a
  wrong one said so, kept on the device when asked, and a phone paired by the link of --pair.

    page_test.py SERVE SIM [--axe-folder DIR] [--screenshots DIR]

axe-core comes from the npm registry into DIR (fetch-axe.sh, one pinned version). With
--screenshots it also saves the page at a desktop's size and a phone's. Exit status 77 (skipped)
when Chromium, its driver, Selenium or npm is not installed.
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import urllib.error
import urllib.request

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    print("skipped: python3-selenium is not installed")
    sys.exit(77)

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 60
DESKTOP = (1366, 768)
PHONE = (360, 740)


class Lines:
    """A child's output, read on a thread so that it never blocks the child."""

    def __init__(self, stream):
        self.text = ""
        self.changed = threading.Condition()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in iter(stream.readline, ""):
            with self.changed:
                self.text += line
                self.changed.notify_all()

    def mark(self):
        """Where the output stands now: wait_for(..., since=mark()) looks only after it."""
        with self.changed:
            return len(self.text)

    def wait_for(self, pattern, since=0):
        with self.changed:
            if not self.changed.wait_for(lambda: re.search(pattern, self.text[since:], re.M), TIMEOUT):
                raise AssertionError(f"never printed {pattern!r}: {self.text[since:]}")
            return re.search(pattern, self.text[since:], re.M)


def start(args):
    return subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            errors="replace")


def stop(child):
    if child and child.poll() is None:
        child.terminate()
        child.wait(timeout=TIMEOUT)


def browser(folder, width, height, mobile=False, scheme="light"):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    # This machine's network is closed: nothing may be fetched from elsewhere.
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 "--disable-dev-shm-usage", f"--user-data-dir={folder}",
                 f"--window-size={max(width, 500)},{height + 200}"):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    driver.set_script_timeout(TIMEOUT)
    # The size of the page itself (a window cannot be made as narrow as a phone).
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
    emulate(driver, scheme=scheme)
    return driver


def emulate(driver, scheme="light", motion="no-preference"):
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [
        {"name": "prefers-color-scheme", "value": scheme},
        {"name": "prefers-reduced-motion", "value": motion}]})


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def free_port():
    """A port below the range the system hands out for port 0, so that nothing else takes it
    while the service restarts."""
    for port in range(20000 + os.getpid() % 10000, 32000):
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise AssertionError("no free port")


def call(address, method, path, body=None, headers=None):
    """A script's request to the API: (status, headers, document)."""
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(address + path.lstrip("/"), data=data, method=method,
                                     headers=dict(headers or {}))
    if data is not None:
        request.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(request, timeout=TIMEOUT) as answer:
            text = answer.read()
            return answer.status, answer.headers, json.loads(text) if text else None
    except urllib.error.HTTPError as error:
        return error.code, error.headers, json.loads(error.read() or b"null")


def slots_body(*texts):
    return {"slots": [{"text": texts[i] if i < len(texts) else ""} for i in range(4)]}


class Page:
    """The page in one browser, found by the ids and classes it gives its controls."""

    def __init__(self, driver):
        self.driver = driver
        self.wait = WebDriverWait(driver, TIMEOUT)

    def find(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def text(self, n):
        return self.find(f"slot{n}-text")

    def slot(self, n):
        return self.text(n).find_element(By.XPATH, "./ancestor::fieldset")

    def part(self, n, name):
        return self.slot(n).find_element(By.CLASS_NAME, name)

    def click(self, element):
        """As a person does: scrolled to where it shows, not under the bar of Download."""
        self.js("arguments[0].scrollIntoView({block: 'center'})", element)
        element.click()

    def history(self, n):
        """The texts of slot n's history list (read at once: the list is made anew as it changes)."""
        return self.js("return [...arguments[0].options].map((o) => o.text);", self.find(f"slot{n}-history"))

    def screenshot(self, name):
        """The page from its top, the whole sign's message well on the panel."""
        self.js("window.scrollTo(0, 0)")
        whole = self.find("whole-preview")
        self.until(lambda: 0 <= int(whole.get_attribute("data-first") or -1) <= 20, "a message in view")
        self.driver.save_screenshot(os.path.join(self.screenshots, name))

    def value(self, n):
        return self.text(n).get_attribute("value")

    def is_draft(self, n):
        return self.part(n, "draft-mark").is_displayed()

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def focused_id(self):
        return self.driver.switch_to.active_element.get_attribute("id")

    def until(self, condition, what):
        try:
            self.wait.until(lambda d: condition())
        except Exception as error:
            seen = self.js("""return ['sign-state', 'connection', 'outcome'].map((id) =>
                id + ': ' + document.getElementById(id).textContent).join('; ');""")
            raise AssertionError(f"never: {what} ({seen})") from error

    def loaded(self, sign="hall"):
        self.until(lambda: self.find("sign-state").text.startswith(sign + " on "), "the sign shown")
        self.until(lambda: self.find("whole-preview").get_attribute("data-round-ms") is not None,
                   "the preview of the whole sign")

    def outcome_state(self):
        return self.find("outcome").get_attribute("data-state")

    def frames(self, count):
        """Waits for `count` animation frames of the page: no guess at how long they take."""
        self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            let left = arguments[0];
            const next = () => (--left <= 0 ? done() : requestAnimationFrame(next));
            requestAnimationFrame(next);""", count)

    def in_view(self, element):
        return self.js("""
            const r = arguments[0].getBoundingClientRect();
            return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight;""", element)

    def contrast(self, element):
        """The contrast of an element's text against the background it stands on (WCAG)."""
        return self.js("""
            const parse = (c) => c.match(/[\\d.]+/g).map(Number);
            const lum = ([r, g, b]) => [r, g, b].map((v) => { v /= 255;
                return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
                .reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
            let node = arguments[0];
            const fg = parse(getComputedStyle(node).color);
            let bg = null;
            for (; node; node = node.parentElement) {
                const c = parse(getComputedStyle(node).backgroundColor);
                if (c.length < 4 || c[3] > 0) { bg = c; break; }
            }
            const [a, b] = [lum(fg), lum(bg)].sort((x, y) => y - x);
            return (a + 0.05) / (b + 0.05);""", element)

    def axe(self, source):
        """axe-core's violations on the page as it is now, each with where it was found."""
        self.js(source)
        return self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            axe.run(document, {resultTypes: ['violations']}).then((r) => done(r.violations.map(
                (v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '))));""")

    def fetched_elsewhere(self, address):
        return [url for url in self.js(
            "return performance.getEntriesByType('resource').map((r) => r.name);")
            if not url.startswith(address)]

    def panels_at_whole_pixels(self):
        """Each preview's canvas: whole pixels per LED, shown 1:1 on the screen."""
        return self.js("""
            return [...document.querySelectorAll('canvas')].every((c) =>
                c.width > 0 && c.width % 98 === 0 && c.height % 9 === 0 &&
                Math.abs(c.getBoundingClientRect().width * devicePixelRatio - c.width) < 0.5);""")


def walk_desktop(page, address, sim_output, restart, axe):
    driver = page.driver
    page.loaded()
    check(page.outcome_state() == "" and page.find("outcome").text == ""
          and not page.find("progress").is_displayed(), "no outcome and no progress without a job")

    # Typing: letters become capitals, what the sign cannot show is dropped and named.
    text = page.text(1)
    text.send_keys("hello [world]")
    check(text.get_attribute("value") == "HELLO WORLD", f"typed: {text.get_attribute('value')}")
    check(page.part(1, "counter").text == "11 / 120", "the counter")
    dropped = page.part(1, "note").text
    check("'['" in dropped and "']'" in dropped, f"dropped: {dropped}")
    check(page.is_draft(1), "a changed slot is marked as not yet on the sign")
    # The preview: the service's columns of the cleaned text, five per character and a dark one
    # between two; the whole sign takes slot 1's turn.
    canvas = page.part(1, "preview")
    page.until(lambda: len((canvas.get_attribute("data-columns") or "").split(",")) == 11 * 6 - 1,
               "the preview's columns")
    check("HELLO WORLD" in canvas.get_attribute("aria-label"), "the preview's label")
    page.until(lambda: page.find("whole-caption").text.startswith("Message 1, again and again: one round takes"),
               "the whole sign's turns")
    check(page.panels_at_whole_pixels(), "previews at a whole number of pixels per LED")
    # Moving: the whole sign's message goes on from column to column.
    whole = page.find("whole-preview")
    first = whole.get_attribute("data-first")
    page.until(lambda: whole.get_attribute("data-first") != first, "the preview moves")

    # A full message refuses a key, as the editor does, and says why.
    third = page.text(3)
    third.send_keys("A" * 119 + "B")
    third.send_keys(Keys.HOME, "C")
    check(page.value(3) == "A" * 119 + "B", f"a full message took a key: {page.value(3)[:10]}…")
    check("Full: a message holds 120 characters at most." in page.part(3, "note").text,
          page.part(3, "note").text)
    third.send_keys(Keys.CONTROL, "a")
    third.send_keys(Keys.DELETE)
    check(not page.is_draft(3), "a slot back to what the sign holds is no draft")

    # A script changes the sign meanwhile: the slot without a draft follows it at once; the
    # draft shows that the sign holds something else and offers both.
    second = page.text(2)
    status, _, _ = call(address, "PUT", "/api/v1/signs/hall/slots?wait=60",
                        slots_body("FROM A SCRIPT", "SCRIPT TWO"))
    check(status == 200, f"the script's download: {status}")
    page.until(lambda: second.get_attribute("value") == "SCRIPT TWO", "a change elsewhere shown")
    check("Changed elsewhere at" in page.part(2, "note").text, page.part(2, "note").text)
    page.until(lambda: page.part(1, "conflict").is_displayed(), "the draft's conflict shown")
    check("FROM A SCRIPT" in page.part(1, "conflict-text").text, page.part(1, "conflict-text").text)
    check(page.value(1) == "HELLO WORLD", "the draft kept")
    if page.screenshots:
        page.screenshot("serve-desktop.png")
    # Download does not choose for the user.
    page.find("download").click()
    page.until(lambda: page.outcome_state() == "conflict", "a download with a conflict refused")
    check(page.focused_id() == "" and "keep-mine" in driver.switch_to.active_element.get_attribute("class"),
          "the focus on the choice")
    page.click(page.part(1, "keep-mine"))
    check(not page.part(1, "conflict").is_displayed(), "the choice made")

    # Download: the draft over what the script sent; honest progress, then the outcome.
    since = sim_output.mark()
    download = page.find("download")
    download.click()
    outcome = page.find("outcome")
    progress = page.find("progress")
    # One look at the page while it sends: the bar says how far (or that it does not know
    # yet), never full from the first byte, and the focus stays on Download.
    running = None

    def sending():
        nonlocal running
        running = page.js("""
            const p = document.getElementById('progress');
            return {text: document.getElementById('outcome').textContent, shown: !p.hidden,
                    position: p.position, value: p.value, max: p.max,
                    focused: document.activeElement.id};""")
        return running["text"].startswith("Sending message")
    page.until(sending, "the progress shown")
    check(running["shown"] and (running["position"] == -1 or running["value"] < running["max"]),
          f"the progress is not full from the first byte: {running}")
    check(running["focused"] == "download", f"the focus stays on Download while it runs: {running}")
    page.until(lambda: page.outcome_state() == "delivered", "delivered")
    check(outcome.text.startswith("Delivered: all four messages reached the sign."), outcome.text)
    check(page.focused_id() == "outcome", "the focus on the outcome when the job ends")
    check(progress.get_attribute("value") == progress.get_attribute("max"), "the progress full")
    sim_output.wait_for(r'message slot=1 luminance=1 speed=1 text="HELLO WORLD"', since)
    sim_output.wait_for(r'message slot=2 luminance=1 speed=1 text="SCRIPT TWO"', since)
    sim_output.wait_for(r"download complete", since)
    page.until(lambda: not page.is_draft(1), "no draft once the sign holds it")

    # The history as a person reads it; Recall puts an entry back.
    history = Select(page.find("slot1-history"))
    entry = "HELLO WORLD · speed 1 · luminance 1"
    page.until(lambda: entry in page.history(1), "the history's entries")
    check("(empty message) · speed 1 · luminance 1" in page.history(3), "an empty slot as such")
    text.clear()
    text.send_keys("OTHER")
    history.select_by_visible_text(entry)
    page.click(page.part(1, "recall"))
    check(page.value(1) == "HELLO WORLD", f"recalled: {page.value(1)}")
    check(page.part(1, "counter").text == "11 / 120", "the counter after recall")
    check(not page.is_draft(1), "recalled what the sign holds: no draft")

    # Each sign its own state and its own last outcome: the silent one is not "ready".
    choice = Select(page.find("sign-choice"))
    choice.select_by_value("quiet")
    page.loaded("quiet")
    check(page.outcome_state() == "" and page.find("outcome").text == "", "no outcome of hall's")
    state_line = page.find("sign-state")
    check("ready" not in state_line.text and state_line.get_attribute("data-state") != "answering",
          state_line.text)
    sign = call(address, "GET", "/api/v1/signs/quiet")[2]
    if "echo_state" in sign:
        page.until(lambda: state_line.get_attribute("data-state") == "silent", "the silent sign")
        check("silent" in state_line.text, state_line.text)
    else:
        print("not checked: the service does not tell whether a sign answers (echo_state)")
    page.text(1).send_keys("NOBODY")
    page.find("download").click()
    page.until(lambda: page.outcome_state() == "no_response", "no answer from the silent sign")
    choice.select_by_value("hall")
    page.until(lambda: page.outcome_state() == "delivered", "hall's own outcome back")


    # A draft lives through a restart of the service and a reload of the page.
    page.text(4).send_keys("KEEP ME")
    restart(lambda: page.until(
        lambda: "connection to the service is lost" in page.find("connection").text
        and page.find("sign-state").get_attribute("data-state") == "unknown", "the connection lost"))
    page.until(lambda: page.find("connection").text == ""
               and page.find("sign-state").get_attribute("data-state") != "unknown", "the connection back")
    check(page.value(4) == "KEEP ME" and page.is_draft(4), "the draft over a restart")
    driver.refresh()
    page.loaded()
    page.until(lambda: page.value(4) == "KEEP ME", "the draft over a reload")
    check(page.is_draft(4), "still marked over a reload")

    # Clear all history: one control, which asks first; the focus stays on it.
    check(not driver.find_elements(By.CSS_SELECTOR, ".slot button.clear"), "no clear per slot")
    page.until(lambda: entry in page.history(1), "the history after a reload")
    clear = page.find("clear-history")
    page.click(clear)
    dialog = page.find("clear-dialog")
    page.until(lambda: dialog.is_displayed(), "the question")
    check(page.focused_id() == "clear-cancel", "the safe answer has the focus")
    page.find("clear-cancel").click()
    page.until(lambda: not dialog.is_displayed() and page.focused_id() == "clear-history", "kept")
    check(entry in page.history(1), "the history kept")
    page.click(clear)
    page.find("clear-confirm").click()
    page.until(lambda: page.history(1) == ["(no history)"], "the history cleared")
    check(page.focused_id() == "clear-history", "the focus after clearing")
    check("is cleared" in page.find("history-note").text, page.find("history-note").text)

    page.until(lambda: not page.fetched_elsewhere(address), "nothing fetched from elsewhere")
    violations = page.axe(axe)
    check(not violations, f"axe-core at a desk: {violations}")


def walk_phone(page, address, axe):
    driver = page.driver
    page.loaded()
    # "Add to Home Screen": the browser finds the manifest and its icons whole.
    manifest = driver.execute_cdp_cmd("Page.getAppManifest", {})
    check(manifest["url"].startswith(address) and not manifest.get("errors"), f"the manifest: {manifest}")
    installable = driver.execute_cdp_cmd("Page.getInstallabilityErrors", {})["installabilityErrors"]
    check(not installable, f"not installable: {installable}")
    # Every control a finger can hit: 44 pixels at least.
    small = page.js("""
        return [...document.querySelectorAll('button, select, input, .check')].filter((e) => {
            const r = e.getBoundingClientRect();
            return r.width > 0 && e.type !== 'checkbox' && (r.height < 44 || r.width < 44);
        }).map((e) => e.outerHTML.slice(0, 80));""")
    check(not small, f"targets under 44 pixels: {small}")
    check(page.panels_at_whole_pixels(), "previews at a whole number of pixels per LED")

    # Dark mode: the warnings and the outcomes at 4.5:1 at least.
    page.text(3).send_keys("phone [x]")
    note = page.part(3, "note")
    page.until(lambda: "dropped" in note.text, "the dropped characters named")
    check(page.contrast(note) >= 4.5, f"the warning in dark mode: {page.contrast(note):.2f}")
    check(page.contrast(page.part(3, "draft-mark")) >= 4.5, "the draft's mark in dark mode")

    # Enter sends; Download and the outcome stay in view on a phone, and the outcome gets the
    # focus when the job ends.
    page.text(3).send_keys(Keys.ENTER)
    scrolled = page.js("return scrollY")
    outcome = page.find("outcome")
    page.until(lambda: page.outcome_state() in ("queued", "running", "delivered"), "the job")
    check(page.in_view(outcome) and page.in_view(page.find("download")), "in view while it runs")
    page.until(lambda: page.outcome_state() == "delivered", "delivered from the phone")
    check(page.in_view(outcome), "the outcome in view")
    page.until(lambda: page.focused_id() == "outcome", "the focus on the outcome")
    check(page.js("return scrollY") == scrolled, "the page stays where the user was")
    check(page.contrast(outcome) >= 4.5, f"'Delivered' in dark mode: {page.contrast(outcome):.2f}")
    Select(page.find("sign-choice")).select_by_value("quiet")
    page.loaded("quiet")
    check(page.outcome_state() == "", "no outcome of the other sign's")
    page.text(2).send_keys("NOBODY THERE", Keys.ENTER)
    page.until(lambda: page.outcome_state() == "no_response", "the silent sign's own outcome")
    check(page.contrast(outcome) >= 4.5, f"a failure in dark mode: {page.contrast(outcome):.2f}")

    # Reduced motion: every preview holds still, each message from its start.
    emulate(driver, scheme="dark", motion="reduce")
    page.until(lambda: "paused" in page.find("whole-caption").text, "the previews paused")
    still = page.js("return [...document.querySelectorAll('canvas')].map((c) => c.dataset.first);")
    page.frames(30)
    check(page.js("return [...document.querySelectorAll('canvas')].map((c) => c.dataset.first);") == still,
          "a preview moved under reduced motion")
    check(page.find("whole-preview").get_attribute("data-first") == "0", "the whole sign from its start")

    page.until(lambda: not page.fetched_elsewhere(address), "nothing fetched from elsewhere")
    violations = page.axe(axe)
    check(not violations, f"axe-core on a phone, dark: {violations}")


def walk_changed_unseen(page, address):
    """The sign changes where this page cannot see it (its event stream held back): Download
    meets the 412, shows what the sign holds now beside the draft, and sends nothing."""
    page.loaded()
    page.text(1).clear()
    page.text(1).send_keys("MINE")
    before = call(address, "GET", "/api/v1/signs/hall")[2]["slots"]
    status, _, _ = call(address, "PUT", "/api/v1/signs/hall/slots?wait=60",
                        slots_body("THEIRS", "THEIRS TOO"))
    check(status == 200, f"the script's download: {status}")
    check(page.value(2) == before[1]["text"], "the page has not seen it")
    page.find("download").click()
    page.until(lambda: page.outcome_state() == "changed", "the 412 said")
    check("nothing was sent" in page.find("outcome").text, page.find("outcome").text)
    check(page.focused_id() == "download", "the focus stays on Download")
    page.until(lambda: page.value(2) == "THEIRS TOO", "the sign's slots read again")
    check(page.part(1, "conflict").is_displayed() and page.value(1) == "MINE", "both offered")
    page.click(page.part(1, "take-sign"))
    check(page.value(1) == "THEIRS" and not page.is_draft(1), "the sign's taken")


def walk_token(arguments, folder, axe):
    """Beyond loopback, in this process's own network namespace (192.0.2.1 on its loopback)."""
    sim = start([arguments.sim, "--link", f"{folder}/sign-hall"])
    serve = driver = None
    try:
        Lines(sim.stdout).wait_for(r"^ready ")
        os.makedirs(f"{folder}/locks")
        common = ["--data-folder", f"{folder}/data", "--listen", "192.0.2.1:8380"]
        pair = subprocess.run([arguments.serve, "--pair"] + common, capture_output=True, text=True,
                              timeout=TIMEOUT)
        check(pair.returncode == 0, pair.stderr)
        link = pair.stdout.split("\n")[0]
        token = link.split("#token=")[1]
        serve = start([arguments.serve, "--test-lock-folder", f"{folder}/locks",
                       "--sign", f"hall={folder}/sign-hall"] + common)
        serve_errors = Lines(serve.stderr)
        serve_errors.wait_for(r"ledsign-serve: ready")
        address = "http://192.0.2.1:8380/"

        driver = browser(f"{folder}/chromium", *PHONE, mobile=True)
        page = Page(driver)
        driver.get(address)
        token_box = page.find("token")
        page.until(lambda: token_box.is_displayed(), "the token asked for")
        token_box.send_keys("0" * 64, Keys.ENTER)
        problem = page.find("token-problem")
        page.until(lambda: "did not take that token" in problem.text, "a wrong token said so")
        check(page.focused_id() == "token", "the focus back on the token")
        token_box.send_keys(token)
        page.find("token-keep").click()
        driver.find_element(By.CSS_SELECTOR, "#token-form button[type=submit]").click()
        page.loaded()
        check(page.find("token-kept").is_displayed(), "kept on the device, and said so")
        driver.switch_to.new_window("tab")
        driver.get(address)
        page.loaded()  # a new tab asks nothing
        violations = page.axe(axe)
        check(not violations, f"axe-core with the token: {violations}")
        driver.quit()

        # Paired by scanning once: the link opens the page, which keeps the token and takes it
        # out of the address; the service never sees it in a request line.
        driver = browser(f"{folder}/chromium-paired", *PHONE, mobile=True)
        page = Page(driver)
        driver.get(link)
        page.loaded()
        check("token" not in driver.current_url, driver.current_url)
        check(page.js("return localStorage.getItem('ledsign-token')") == token, "kept on the phone")
        driver.refresh()
        page.loaded()
        check(token not in serve_errors.text, "the token in the service's lines")
    finally:
        if driver:
            driver.quit()
        stop(serve)
        stop(sim)


def token_walk_in_namespace(arguments, axe):
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
        print("not checked: the token beyond loopback needs root, unshare and ip")
        return
    script = ("ip link set lo up && ip addr add 192.0.2.1/32 dev lo && "
              "exec \"$0\" \"$@\"")
    run = subprocess.run(["unshare", "--net", "sh", "-c", script, sys.executable, __file__,
                          arguments.serve, arguments.sim, "--token-walk", "--axe", axe],
                         capture_output=True, text=True, timeout=600)
    sys.stdout.write(run.stdout)
    check(run.returncode == 0, f"the token walk failed:\n{run.stdout}{run.stderr}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("serve")
    parser.add_argument("sim")
    parser.add_argument("--screenshots")
    parser.add_argument("--axe-folder", default=os.path.join(tempfile.gettempdir(), "ledsign-axe"))
    parser.add_argument("--axe", help=argparse.SUPPRESS)
    parser.add_argument("--token-walk", action="store_true", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if not CHROMIUM or not DRIVER:
        print("skipped: chromium and chromium-driver are not installed")
        return 77
    axe_path = arguments.axe
    if not axe_path:
        fetched = subprocess.run([os.path.join(HERE, "fetch-axe.sh"), arguments.axe_folder],
                                 capture_output=True, text=True)
        if fetched.returncode == 77:
            print("skipped: npm is not installed (axe-core comes from its registry)")
            return 77
        check(fetched.returncode == 0, f"axe-core not fetched: {fetched.stderr}")
        axe_path = fetched.stdout.strip()
    with open(axe_path) as source:
        axe = source.read()

    with tempfile.TemporaryDirectory(prefix="ledsign-page-") as folder:
        if arguments.token_walk:
            walk_token(arguments, folder, axe)
            print("token walk passed")
            return 0
        # Every echo a little late, so the download takes seconds and its progress is seen.
        sim = start([arguments.sim, "--link", f"{folder}/sign-hall", "--delay", "150"])
        sim_output = Lines(sim.stdout)
        # A line that never echoes: a terminal whose other end nobody answers.
        quiet_end, quiet_line = os.openpty()
        os.symlink(os.ttyname(quiet_line), f"{folder}/sign-quiet")
        os.close(quiet_line)
        port = free_port()
        serve_args = [arguments.serve, "--listen", f"127.0.0.1:{port}", "--data-folder", f"{folder}/data",
                      "--test-lock-folder", f"{folder}/locks", "--sign", f"hall={folder}/sign-hall",
                      "--sign", f"quiet={folder}/sign-quiet", "--fast", "quiet"]
        serve = None
        drivers = []
        try:
            sim_output.wait_for(r"^ready ")
            os.makedirs(f"{folder}/locks")
            serve = start(serve_args)
            Lines(serve.stderr).wait_for(r"ledsign-serve: ready")
            address = f"http://127.0.0.1:{port}/"

            def restart(while_down):
                nonlocal serve
                serve.send_signal(signal.SIGTERM)
                serve.wait(timeout=TIMEOUT)
                while_down()
                serve = start(serve_args)
                Lines(serve.stderr).wait_for(r"ledsign-serve: ready")

            drivers.append(browser(f"{folder}/chromium", *DESKTOP))
            desktop = Page(drivers[-1])
            desktop.screenshots = arguments.screenshots
            drivers[-1].get(address)
            walk_desktop(desktop, address, sim_output, restart, axe)
            drivers.pop().quit()

            drivers.append(browser(f"{folder}/chromium-phone", *PHONE, mobile=True, scheme="dark"))
            phone = Page(drivers[-1])
            phone.screenshots = arguments.screenshots
            drivers[-1].get(address)
            walk_phone(phone, address, axe)
            if arguments.screenshots:
                emulate(drivers[-1], scheme="light")
                Select(phone.find("sign-choice")).select_by_value("hall")
                phone.loaded()
                phone.screenshot("serve-phone.png")
            drivers.pop().quit()

            drivers.append(browser(f"{folder}/chromium-unseen", *DESKTOP))
            # The event stream held back for good: the page sees no change made elsewhere.
            drivers[-1].execute_cdp_cmd("Fetch.enable", {"patterns": [{"urlPattern": "*/api/v1/events*"}]})
            # An address mangled on its way (no sign's name): the first sign is shown.
            drivers[-1].get(address + "#%E0%A4")
            walk_changed_unseen(Page(drivers[-1]), address)
            drivers.pop().quit()
        finally:
            for driver in drivers:
                driver.quit()
            stop(serve)
            stop(sim)
            os.close(quiet_end)
        token_walk_in_namespace(arguments, axe_path)
        print("page test passed")
        return 0


if __name__ == "__main__":
    sys.exit(main())
