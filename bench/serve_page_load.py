#!/usr/bin/python3
"""The page of ledsign-serve in headless Chromium: its size (the files it is made of) and
how long it takes to load, over 10 loads in a fresh browser: to the load event, and until the
sign's four slots are shown with their previews (what a person waits for).

    serve_page_load.py SERVE SIM
"""
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.request

sys.path.insert(0, __file__.rsplit("/", 2)[0] + "/tests/serve")
from page_test import Lines, browser, start  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402


def main():
    serve_path, sim_path = sys.argv[1:3]
    with tempfile.TemporaryDirectory(prefix="ledsign-page-load-") as folder:
        sim = start([sim_path, "--link", f"{folder}/sign-hall"])
        Lines(sim.stdout).wait_for(r"^ready ")
        serve = start([serve_path, "--listen", "127.0.0.1:0", "--data-folder", f"{folder}/data",
                       "--test-lock-folder", folder, "--sign", f"hall={folder}/sign-hall"])
        errors = Lines(serve.stderr)
        address = errors.wait_for(r"listening on (http://[^ \n]+/)").group(1)
        errors.wait_for("ready")
        try:
            page = urllib.request.urlopen(address).read()
            # The page and the files it names (their names carry a version).
            names = [""] + [name.decode() for name in re.findall(rb'(?:href|src)="/([^"]+)"', page)]
            sizes = {name: len(urllib.request.urlopen(address + name).read()) for name in names}
            print("page: " + ", ".join(f"/{n} {s} bytes" for n, s in sizes.items()) +
                  f"; {sum(sizes.values()) / 1024:.1f} KiB in all, uncompressed")
            loads, shown = [], []
            for _ in range(10):
                driver = browser(tempfile.mkdtemp(dir=folder), 1280, 1000)
                try:
                    driver.get(address)
                    WebDriverWait(driver, 60).until(lambda d: all(
                        canvas.get_attribute("data-columns") is not None
                        for canvas in d.find_elements(By.CLASS_NAME, "preview")))
                    # In the page's own time: the answer to the last preview asked for at the
                    # start (Selenium's own round trips are not the page's).
                    shown.append(driver.execute_script(
                        "return Math.max(...performance.getEntriesByType('resource')"
                        ".filter(r => r.name.endsWith('/api/v1/preview')).map(r => r.responseEnd));"))
                    loads.append(driver.execute_script(
                        "const t = performance.getEntriesByType('navigation')[0];"
                        "return t.loadEventEnd - t.startTime;"))
                finally:
                    driver.quit()
            loads.sort()
            shown.sort()
            print(f"load event: median {loads[len(loads) // 2]:.0f} ms (best {loads[0]:.0f}, worst {loads[-1]:.0f}); "
                  f"slots and previews shown: median {shown[len(shown) // 2]:.0f} ms "
                  f"(best {shown[0]:.0f}, worst {shown[-1]:.0f})")
        finally:
            serve.terminate()
            sim.terminate()
            serve.wait()
            sim.wait()


if __name__ == "__main__":
    main()
