#!/usr/bin/env python3
"""kesp-web over a long run: `kesp-web --simulate` serving headless Chromium,
which charts the live readings at full rate for ten minutes (--minutes N for
another length; --servo: the servo loop at full rate instead, no pause between
its passes). Prints, a line a minute and at the end: the page's long
frames (requestAnimationFrame gaps over 100 ms, and the long tasks Chromium
reports), the readings' rate, and the memory of the server (its resident set)
and of the browser (the page's JavaScript heap, and the resident set of all
its processes) at the start and now.

    KESPCOMM_LIBRARY=build/bin/libkespcomm.so PYTHONPATH=python python3 bench/web_long_bench.py [--minutes N]

Needs chromium, chromium-driver, python3-selenium and python3-aiohttp.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

LONG_FRAME_MS = 100
WARM_UP_S = 15  # the page loaded, its charts filled a little, before the first figures

# Put into the page before its own scripts run: every frame's gap, every long task.
WATCH = """
window.benchWatch = { frames: 0, longFrames: 0, longestFrame: 0, longTasks: 0, longestTask: 0 };
(() => {
  const w = window.benchWatch; let last = null;
  const tick = now => {
    if (last !== null) {
      const gap = now - last; w.frames++;
      if (gap > %d) w.longFrames++;
      if (gap > w.longestFrame) w.longestFrame = gap;
    }
    last = now; requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  try {
    new PerformanceObserver(list => {
      for (const e of list.getEntries()) { w.longTasks++; w.longestTask = Math.max(w.longestTask, e.duration); }
    }).observe({ type: "longtask" });
  } catch (e) { w.longTasks = -1; }
})();
""" % LONG_FRAME_MS


def resident_kb(pid):
    """The resident set of a process in kB (0 when it is gone)."""
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    """pid and every process below it."""
    children = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                parent = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry.name))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo += children.get(p, [])
    return found


def start_server():
    env = dict(os.environ)
    env.setdefault("PYTHONPATH", str(Path(__file__).resolve().parent.parent / "python"))
    process = subprocess.Popen([sys.executable, "-m", "kespcomm.web", "--simulate", "--port", "0"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    url = process.stdout.readline().strip()
    if not url.startswith("http://"):
        process.kill()
        raise SystemExit(f"kesp-web did not start: {url!r}")
    return process, url


def start_browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    profile = tempfile.mkdtemp(prefix="kesp-web-long-")
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or shutil.which("chromium-browser")
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    for argument in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                     "--enable-precise-memory-info", "--window-size=1500,2300", f"--user-data-dir={profile}"):
        options.add_argument(argument)
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    driver = webdriver.Chrome(service=service, options=options)
    return driver, service, profile


def figures(driver, service, server):
    page = driver.execute_script(
        "const w = window.benchWatch; return {...w, readings: window.kespWeb.readings,"
        " heap: performance.memory ? performance.memory.usedJSHeapSize : 0,"
        " points: Object.values(window.kespWeb.charts).reduce((n, c) => n + c.points(), 0),"
        " draw: Math.max(0, ...Object.values(window.kespWeb.charts).flatMap(c => c.frameTimes)),"
        " listing: document.querySelectorAll('#listing div').length}")
    page["server_kb"] = resident_kb(server.pid)
    page["browser_kb"] = sum(resident_kb(p) for p in descendants(service.process.pid) if p != service.process.pid)
    page["at"] = time.monotonic()
    return page


def start_servo(url, duration_ms):
    request = urllib.request.Request(url.split("#")[0] + "api/servo/start", method="POST",
                                     data=json.dumps({"duration_ms": int(duration_ms), "pass_ms": 0}).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as response:
        response.read()


def line(label, now, start):
    rate = (now["readings"] - start["readings"]) / max(1e-9, now["at"] - start["at"])
    return (f"{label}: {now['frames'] - start['frames']} frames, {now['longFrames'] - start['longFrames']} over "
            f"{LONG_FRAME_MS} ms (longest gap {now['longestFrame']:.1f} ms), long tasks {now['longTasks']} "
            f"(longest {now['longestTask']:.0f} ms), longest chart draw of the last 600 {now['draw']:.1f} ms; "
            f"readings {rate:.1f} sets/s, {now['points']} points charted, "
            f"{now['listing']} listing rows; server {now['server_kb'] / 1024:.1f} MB, "
            f"page heap {now['heap'] / 1e6:.1f} MB, browser {now['browser_kb'] / 1024:.0f} MB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, default=10, help="how long the page charts (default 10)")
    parser.add_argument("--servo", action="store_true", help="chart the servo loop at full rate instead")
    args = parser.parse_args()
    server, url = start_server()
    driver = service = profile = None
    try:
        driver, service, profile = start_browser()
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": WATCH})
        driver.get(url)
        if args.servo:
            start_servo(url, min(600_000, (WARM_UP_S + args.minutes * 60 + 60) * 1000))  # a run's longest
        time.sleep(WARM_UP_S)
        start = figures(driver, service, server)
        print(f"start ({WARM_UP_S} s after loading): server {start['server_kb'] / 1024:.1f} MB, "
              f"page heap {start['heap'] / 1e6:.1f} MB, browser {start['browser_kb'] / 1024:.0f} MB", flush=True)
        # The warm-up's frames (the page loading) are not counted.
        driver.execute_script("const w = window.benchWatch; w.frames = w.longFrames = w.longestFrame = 0;"
                              " w.longTasks = Math.min(w.longTasks, 0); w.longestTask = 0;")
        start.update(frames=0, longFrames=0)
        end_at = time.monotonic() + args.minutes * 60
        minute = 0
        while time.monotonic() < end_at:
            time.sleep(min(60, max(0, end_at - time.monotonic())))
            minute += 1
            print(line(f"after {min(minute, args.minutes):g} min", figures(driver, service, server), start),
                  flush=True)
        end = figures(driver, service, server)
        print(line(f"{args.minutes:g} minutes", end, start))
        print(f"memory, start -> end: server {start['server_kb'] / 1024:.1f} -> {end['server_kb'] / 1024:.1f} MB, "
              f"page heap {start['heap'] / 1e6:.1f} -> {end['heap'] / 1e6:.1f} MB, "
              f"browser {start['browser_kb'] / 1024:.0f} -> {end['browser_kb'] / 1024:.0f} MB")
    finally:
        if driver is not None:
            driver.quit()
        if profile:
            shutil.rmtree(profile, ignore_errors=True)
        server.terminate()
        server.wait(timeout=30)


if __name__ == "__main__":
    main()
