#!/usr/bin/python3
"""The page of ledsign-serve in a real browser: headless Chromium driven by Selenium, against a
running service and the sign simulator. Types a message with characters the sign cannot show,
sees the counter and the preview, downloads, sees the progress and "delivered" while the
simulator receives the frames, and recalls the message from the history.

    page_test.py SERVE SIM [--screenshots DIR]

With --screenshots it also saves the page at a phone's width (360 px) and at a desktop's.
Exit status 77 (skipped) when Chromium, its driver or Selenium is not installed.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    print("skipped: python3-selenium is not installed")
    sys.exit(77)

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
TIMEOUT = 60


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

    def wait_for(self, pattern):
        with self.changed:
            if not self.changed.wait_for(lambda: re.search(pattern, self.text), TIMEOUT):
                raise AssertionError(f"never printed {pattern!r}: {self.text}")
            return re.search(pattern, self.text)


def start(args):
    return subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            errors="replace")


def browser(folder, width, height):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    # This machine's network is closed: nothing may be fetched from elsewhere.
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 "--disable-dev-shm-usage", f"--user-data-dir={folder}",
                 f"--window-size={width},{height}"):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(DRIVER), options=options)


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("serve")
    parser.add_argument("sim")
    parser.add_argument("--screenshots")
    arguments = parser.parse_args()
    if not CHROMIUM or not DRIVER:
        print("skipped: chromium and chromium-driver are not installed")
        return 77

    with tempfile.TemporaryDirectory(prefix="ledsign-page-") as folder:
        # Every echo a little late, so the download takes seconds and its progress is seen.
        sim = start([arguments.sim, "--link", f"{folder}/sign-hall", "--delay", "150"])
        sim_output = Lines(sim.stdout)
        serve = None
        driver = None
        try:
            sim_output.wait_for(r"^ready ")
            os.makedirs(f"{folder}/locks")
            serve = start([arguments.serve, "--listen", "127.0.0.1:0", "--data-folder", f"{folder}/data",
                           "--test-lock-folder", f"{folder}/locks", "--sign", f"hall={folder}/sign-hall"])
            serve_errors = Lines(serve.stderr)
            address = serve_errors.wait_for(r"listening on (http://[^ \n]+/)").group(1)
            serve_errors.wait_for(r"ledsign-serve: ready")

            driver = browser(f"{folder}/chromium", 1280, 1000)
            wait = WebDriverWait(driver, TIMEOUT)
            driver.get(address)
            wait.until(lambda d: "ready" in d.find_element(By.ID, "port-state").text)

            # Typing: letters become capitals, what the sign cannot show is dropped and named.
            text = driver.find_element(By.ID, "slot1-text")
            text.send_keys("hello [world]")
            check(text.get_attribute("value") == "HELLO WORLD", f"typed: {text.get_attribute('value')}")
            fieldset = text.find_element(By.XPATH, "./ancestor::fieldset")
            check(fieldset.find_element(By.CLASS_NAME, "counter").text == "11 / 120", "the counter")
            dropped = fieldset.find_element(By.CLASS_NAME, "dropped").text
            check("'['" in dropped and "']'" in dropped, f"dropped: {dropped}")
            # The preview: the service's columns of the cleaned text, five per character and a
            # dark one between two.
            canvas = fieldset.find_element(By.CLASS_NAME, "preview")
            wait.until(lambda d: len(canvas.get_attribute("data-columns").split(",")) == 11 * 6 - 1)
            check("HELLO WORLD" in canvas.get_attribute("aria-label"), "the preview's label")
            driver.find_element(By.ID, "slot2-text").send_keys("open 9-18")
            second = driver.find_element(By.ID, "slot2-text").find_element(By.XPATH, "./ancestor::fieldset")
            wait.until(lambda d: len(second.find_element(By.CLASS_NAME, "preview")
                                     .get_attribute("data-columns").split(",")) == 9 * 6 - 1)
            check(not driver.find_element(By.ID, "token-form").is_displayed(), "no token asked on loopback")

            if arguments.screenshots:
                driver.save_screenshot(os.path.join(arguments.screenshots, "serve-desktop.png"))

            # Download: progress while it runs, then the outcome, and the simulator got it all.
            driver.find_element(By.ID, "download").click()
            outcome = driver.find_element(By.ID, "outcome")
            progress = driver.find_element(By.ID, "progress")
            wait.until(lambda d: outcome.text.startswith("Sending message")
                       and float(progress.get_attribute("value")) > 0)
            wait.until(lambda d: outcome.get_attribute("data-state") == "delivered")
            check(outcome.text == "Delivered: all four messages reached the sign.", outcome.text)
            sim_output.wait_for(r'message slot=1 luminance=1 speed=1 text="HELLO WORLD"')
            sim_output.wait_for(r'message slot=2 luminance=1 speed=1 text="OPEN 9-18"')
            sim_output.wait_for(r"download complete")

            # Recall from the history: the entry puts its text back into the slot.
            history = Select(driver.find_element(By.ID, "slot1-history"))
            wait.until(lambda d: any(o.text == "HELLO WORLD-11" for o in history.options))
            text.clear()
            text.send_keys("OTHER")
            history.select_by_visible_text("HELLO WORLD-11")
            fieldset.find_element(By.CLASS_NAME, "recall").click()
            check(text.get_attribute("value") == "HELLO WORLD", f"recalled: {text.get_attribute('value')}")
            check(fieldset.find_element(By.CLASS_NAME, "counter").text == "11 / 120", "the counter after recall")

            if arguments.screenshots:
                driver.quit()
                driver = browser(f"{folder}/chromium-phone", 500, 1400)
                # A phone's screen, 360 CSS pixels wide (a window cannot be made that narrow).
                driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": 360, "height": 1300, "deviceScaleFactor": 1, "mobile": True})
                driver.get(address)
                WebDriverWait(driver, TIMEOUT).until(
                    lambda d: "ready" in d.find_element(By.ID, "port-state").text)
                WebDriverWait(driver, TIMEOUT).until(
                    lambda d: d.find_element(By.CLASS_NAME, "preview").get_attribute("data-columns"))
                driver.save_screenshot(os.path.join(arguments.screenshots, "serve-phone.png"))
            print("page test passed")
            return 0
        finally:
            if driver:
                driver.quit()
            for child in (serve, sim):
                if child and child.poll() is None:
                    child.terminate()
                    child.wait(timeout=TIMEOUT)


if __name__ == "__main__":
    sys.exit(main())
