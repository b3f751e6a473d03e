#!/usr/bin/env python3
"""kesp-web's speed on the simulated board with the realistic link (USB frames,
wire and bus time): a register table refresh against the dump's batch alone,
the live readings' rate, and the page's frame times while it charts.

    KESPCOMM_LIBRARY=build/bin/libkespcomm.so PYTHONPATH=python python3 bench/web_bench.py [--seconds N]

The browser part needs chromium, chromium-driver and python3-selenium; it is
left out without them.
"""

import argparse
import http.client
import json
import os
import shutil
import statistics
import tempfile
import time
import urllib.request

os.environ.setdefault("KESPSIM_REALISTIC", "1")
os.environ.setdefault("KESPSIM_BENCH", "1")

import kespcomm  # noqa: E402
from kespcomm import web  # noqa: E402


def timed(fn, runs):
    times = []
    for _ in range(runs):
        began = time.perf_counter()
        fn()
        times.append((time.perf_counter() - began) * 1000)
    return statistics.median(times), max(times)


def get(url, path):
    with urllib.request.urlopen(url.split("#")[0].rstrip("/") + path, timeout=30) as response:
        return json.loads(response.read())


def kept_alive(url):
    """A GET of one path over one connection kept open, as the page's fetch does."""
    connection = http.client.HTTPConnection(url.split("//")[1].split("/")[0], timeout=30)

    def get_path(path):
        connection.request("GET", path)
        return json.loads(connection.getresponse().read())
    return get_path


def page_frames(url, seconds):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    profile = tempfile.mkdtemp(prefix="kesp-web-bench-")
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    for argument in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    try:
        driver.get(url)
        driver.execute_script("""
            window.benchGaps = []; let last = performance.now();
            const tick = now => { window.benchGaps.push(now - last); last = now; requestAnimationFrame(tick); };
            requestAnimationFrame(tick);""")
        time.sleep(seconds)
        # The page's own refresh (its fetch, the JSON, the table drawn anew) while it charts.
        refresh = [driver.execute_async_script(
            "const done = arguments[0], t = performance.now(); loadRegisters().then(() => done(performance.now() - t))")
            for _ in range(20)]
        gaps = driver.execute_script("return window.benchGaps.slice(10)")
        draws = driver.execute_script("return window.kespWeb.charts.temp.frameTimes")
        heap = driver.execute_script("return performance.memory ? performance.memory.usedJSHeapSize : 0")
        return gaps, draws, heap, refresh
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=20, help="how long the page charts (default 20)")
    args = parser.parse_args()
    with kespcomm.Board(simulate=True) as board:
        chip = kespcomm.QV6204(board)
        dump_ms = timed(chip.dump, 20)
        with web.Server(board) as server:
            fresh_ms = timed(lambda: get(server.url, "/api/registers"), 20)
            table_ms = timed(lambda get_path=kept_alive(server.url): get_path("/api/registers"), 20)
            print(f"dump (one batch):        median {dump_ms[0]:.2f} ms, max {dump_ms[1]:.2f} ms")
            print(f"GET /api/registers:      median {table_ms[0]:.2f} ms, max {table_ms[1]:.2f} ms "
                  f"({table_ms[0] - dump_ms[0]:+.2f} ms over the batch; a USB frame is 1 ms; goal +2 ms)")
            print(f"  a connection each:     median {fresh_ms[0]:.2f} ms, max {fresh_ms[1]:.2f} ms "
                  f"({fresh_ms[0] - dump_ms[0]:+.2f} ms)")
            if shutil.which("chromium") and shutil.which("chromedriver"):
                gaps, draws, heap, refresh = page_frames(server.url, args.seconds)
                print(f"the page's refresh while charting: median {statistics.median(refresh):.2f} ms, "
                      f"max {max(refresh):.2f} ms ({statistics.median(refresh) - dump_ms[0]:+.2f} ms over the batch)")
                print(f"page, {args.seconds:g} s charting: {len(gaps)} frames, longest gap {max(gaps):.1f} ms, "
                      f"chart draw median {statistics.median(draws):.2f} ms, max {max(draws):.2f} ms, "
                      f"JS heap {heap / 1e6:.1f} MB")
            else:
                print("page: chromium or chromedriver missing, left out")


if __name__ == "__main__":
    main()
