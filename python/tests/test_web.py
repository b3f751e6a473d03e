"""kesp-web: its JSON API and its page in headless Chromium, on the simulated
board with the bench inputs on. The server runs in this process on the
tests' own Board, so that the tests read the chip through the C API beside it."""

import asyncio
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

import pytest

import kespcomm

aiohttp = pytest.importorskip("aiohttp", reason="python3-aiohttp is not installed")
from kespcomm import web  # noqa: E402

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
CHROMEDRIVER = shutil.which("chromedriver") or (os.path.exists("/usr/bin/chromedriver") and "/usr/bin/chromedriver")


@pytest.fixture
def bench_board(monkeypatch):
    monkeypatch.setenv("KESPSIM_BENCH", "1")
    monkeypatch.setenv("KESPSIM_BENCH_TAU_MS", "200")
    with kespcomm.Board(simulate=True) as board:
        yield board


@pytest.fixture
def server(bench_board):
    with web.Server(bench_board) as running:
        yield running


def call(url, path, body=None, token=None, headers=None):
    """(status, answer) of one request; the answer parsed when it is JSON."""
    base = url.split("#")[0].rstrip("/")
    request = urllib.request.Request(base + path, method="POST" if body is not None else "GET")
    if body is not None:
        request.data = body if isinstance(body, bytes) else json.dumps(body).encode()
        request.add_header("Content-Type", "application/json")
    if token:
        request.add_header("Authorization", "Bearer " + token)
    for k, v in (headers or {}).items():
        request.add_header(k, v)
    try:
        with urllib.request.urlopen(request, timeout=20) as response:
            status, data, kind = response.status, response.read(), response.headers.get("Content-Type", "")
    except urllib.error.HTTPError as error:
        status, data, kind = error.code, error.read(), error.headers.get("Content-Type", "")
    return status, json.loads(data) if "json" in kind else data.decode()


# ---- the API ------------------------------------------------------------------------

def test_registers_show_what_the_chip_reads_and_writes_change_it(server, bench_board):
    chip = kespcomm.QV6204(bench_board)
    chip.write("TH2", 0x0456)  # not its power-on value: the table must read, not recite the map
    status, answer = call(server.url, "/api/registers")
    assert status == 200
    rows = {r["name"]: r for r in answer["registers"]}
    assert rows["TH2"]["raw"] == int(chip.read("TH2")) == 0xF456 and rows["TH2"]["is_power_on"] is False
    assert rows["TL1"]["raw"] == int(chip.read("TL1")) and rows["TL1"]["is_power_on"] is True
    assert "raw" not in rows["ADCCON"] and rows["ADCCON"]["access"] == "w"

    assert call(server.url, "/api/registers/TH1", {"value": 0x0123})[0] == 200
    assert int(chip.read("TH1")) == 0xF123
    assert call(server.url, "/api/registers/HCFG", {"fields": {"CkSel1": 1}})[0] == 200
    assert chip.read("HCFG").fields["CkSel1"] == 1


@pytest.mark.parametrize("path, body, status, words", [
    ("/api/registers/NOPE", {"value": 1}, 404, "NOPE"),
    ("/api/registers/TH1", {"value": 0x10000}, 400, "0xffff"),
    ("/api/registers/TH1", {"value": True}, 400, "integer"),
    ("/api/registers/TH1", {"value": "12"}, 400, "0xffff"),
    ("/api/registers/TH1", {}, 400, "value"),
    ("/api/registers/TH1", b"{not json", 400, "JSON"),
    ("/api/registers/TH1", b"[1]", 400, "object"),
    ("/api/registers/HCFG", {"fields": {"Bogus": 1}}, 400, "Bogus"),
    ("/api/registers/HCFG", {"fields": {"CkSel1": 2}}, 400, "CkSel1"),
    ("/api/registers/FIFO", {"value": 1}, 400, "read-only"),
    ("/api/servo/start", {"target": -1}, 400, "target"),
    ("/api/servo/start", {"speed": 1}, 400, "speed"),
    ("/api/servo/start", {"output": "TH9"}, 400, "output"),
    ("/api/capture/start", {"format": "wav"}, 400, "format"),
])
def test_bad_input_is_refused_and_changes_nothing(server, bench_board, path, body, status, words):
    chip = kespcomm.QV6204(bench_board)
    before = {name: int(chip.read(name)) for name in ("TH1", "HCFG")}
    got, answer = call(server.url, path, body)
    assert got == status and words in answer["error"]
    assert {name: int(chip.read(name)) for name in ("TH1", "HCFG")} == before
    assert call(server.url, "/api/servo")[1]["running"] is False


def test_a_board_that_went_away_gives_a_clear_error(server, bench_board):
    bench_board.close()
    for path, body in (("/api/registers", None), ("/api/registers/TH1", {"value": 1}), ("/api/channels", None),
                       ("/api/scan", None)):
        status, answer = call(server.url, path, body)
        assert status == 502 and "not connected" in answer["error"], (path, answer)
    assert "not connected" in call(server.url, "/api/board")[1]["last_fault"]


def test_channels_in_their_units_and_the_scan(server):
    status, answer = call(server.url, "/api/channels")
    assert status == 200
    assert answer["units"]["TEMP_INTERNAL"] == "degC" and answer["units"]["CURRENT_CS1"] == "%FS"
    assert 24 < answer["values"]["TEMP_INTERNAL"] < 30  # 25 degC, drifting
    assert call(server.url, "/api/scan")[1]["addresses"] == [0x27, 0x48]
    board = call(server.url, "/api/board")[1]
    assert board["banner"].startswith("Tavro Kesp") and board["serial"] and board["device"] == "QV6204"


def test_capture_of_the_session_downloads(server):
    for fmt, magic in (("vcd", b"$"), ("pcap", b"\xd4\xc3\xb2\xa1")):
        assert call(server.url, "/api/capture/start", {"format": fmt})[0] == 200
        assert call(server.url, "/api/capture/start", {"format": fmt})[0] == 409
        call(server.url, "/api/channels")
        assert call(server.url, "/api/capture/stop", {})[0] == 200
        with urllib.request.urlopen(server.url.split("#")[0] + "api/capture", timeout=10) as response:
            data = response.read()
        assert data.startswith(magic) and len(data) > 100


def test_token_off_loopback(bench_board):
    """Off loopback a token is made; nothing under /api works without it, and no change from another origin."""
    with web.Server(bench_board, listen="0.0.0.0") as running:
        token = running.bench.token
        before = int(kespcomm.QV6204(bench_board).read("TH1"))
        assert token and running.url.endswith("#token=" + token)
        local = running.url.replace("0.0.0.0", "127.0.0.1")
        for path, body in (("/api/board", None), ("/api/registers", None), ("/api/registers/TH1", {"value": 5}),
                           ("/api/servo/start", {}), ("/api/live", None)):
            assert call(local, path, body)[0] == 401, path
            assert call(local, path, body, token="x" + token)[0] == 401, path
        assert call(local, "/api/board", token=token)[0] == 200
        assert call(local, "/api/registers/TH1", {"value": 5}, token=token,
                    headers={"Origin": "http://evil.example"})[0] == 403
        assert call(local, "/api/registers/TH1", b"value=5", token=token,
                    headers={"Content-Type": "application/x-www-form-urlencoded"})[0] == 415
        assert int(kespcomm.QV6204(bench_board).read("TH1")) == before != 0xF005


def test_without_a_token_only_a_loopback_host_is_served(server):
    """A web site whose name is made to point at 127.0.0.1 gets nothing (DNS rebinding)."""
    for host, status in (("evil.example:80", 403), ("127.0.0.1:80", 200), ("localhost", 200), ("[::1]:8", 200)):
        assert call(server.url, "/api/board", headers={"Host": host})[0] == status, host
    assert call(server.url, "/api/registers/TH1", {"value": 1}, headers={"Host": "evil.example",
                                                                        "Origin": "http://evil.example"})[0] == 403


def test_given_token_is_needed_on_loopback_too(bench_board):
    with web.Server(bench_board, token="s3cret") as running:
        assert call(running.url, "/api/board")[0] == 401
        assert call(running.url, "/api/board", token="s3cret")[0] == 200


def ask_registers_over_the_live_socket(url, *first):
    """The "registers" message that answers {"type": "registers"} on /api/live, after sending ``first``."""
    async def ask():
        async with aiohttp.ClientSession() as session:
            async with session.ws_connect(url.split("#")[0] + "api/live") as ws:
                for text in first:
                    await ws.send_str(text)
                await ws.send_str(json.dumps({"type": "registers"}))
                while True:
                    message = json.loads((await ws.receive(timeout=20)).data)
                    if message["type"] == "registers":
                        return message
    return asyncio.run(ask())


def test_the_register_table_over_the_live_socket(server, bench_board):
    chip = kespcomm.QV6204(bench_board)
    chip.write("TH2", 0x0654)
    # Messages that are not a request for the table are ignored; the request after them is answered.
    answer = ask_registers_over_the_live_socket(server.url, "not json", json.dumps({"type": "scan"}), "[1]")
    rows = {r["name"]: r for r in answer["registers"]}
    assert rows["TH2"]["raw"] == int(chip.read("TH2")) == 0xF654
    assert list(rows) == [r["name"] for r in call(server.url, "/api/registers")[1]["registers"]]
    bench_board.close()
    assert "not connected" in ask_registers_over_the_live_socket(server.url)["error"]


def _websocket_that_never_reads(url):
    host, port = url.split("//")[1].split("/")[0].split(":")
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.connect((host, int(port)))
    sock.sendall(("GET /api/live HTTP/1.1\r\nHost: %s:%s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
                  % (host, port)).encode())
    return sock


def test_a_client_that_never_reads_does_not_grow_the_server(server):
    sock = _websocket_that_never_reads(server.url)
    try:
        call(server.url, "/api/servo/start", {"duration_ms": 60000, "pass_ms": 0})  # messages at full rate
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            clients = call(server.url, "/api/stats")[1]["clients"]
            assert clients and all(c["queued"] <= web.CLIENT_QUEUE for c in clients)
            if clients[0]["dropped"] > 0:
                break
            time.sleep(0.2)
        assert clients[0]["dropped"] > 0 and clients[0]["queued"] <= web.CLIENT_QUEUE
        assert call(server.url, "/api/board")[0] == 200  # the others are served all the while
    finally:
        call(server.url, "/api/servo/stop", {})
        sock.close()


def test_the_listing_file_stays_bounded_and_is_followed_after_each_emptying(server, monkeypatch):
    limit = 40_000
    monkeypatch.setattr(web, "LISTING_FILE_LIMIT", limit)
    sock = _websocket_that_never_reads(server.url)  # a client: the readings run, the listing grows
    try:
        emptied, last, largest = 0, 0, 0
        deadline = time.monotonic() + 120
        while emptied < 2 and time.monotonic() < deadline:  # the second emptying needs the reader past limit anew
            size = os.path.getsize(server.bench.listing_path)
            emptied += size < last
            last, largest = size, max(largest, size)
            time.sleep(0.02)
        assert emptied >= 2 and largest < limit + 65536 * 2
    finally:
        sock.close()


def test_program_prints_its_url_first_and_serves_the_simulated_board(tmp_path):
    env = dict(os.environ, PYTHONPATH=str(Path(web.__file__).resolve().parent.parent))
    process = subprocess.Popen([sys.executable, "-m", "kespcomm.web", "--simulate", "--listen", "0.0.0.0",
                                "--port", "0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        url = process.stdout.readline().strip()
        assert url.startswith("http://0.0.0.0:") and "#token=" in url, url
        token = url.split("#token=")[1]
        local = url.replace("0.0.0.0", "127.0.0.1")
        assert call(local, "/api/board")[0] == 401
        assert call(local, "/api/board", token=token)[1]["banner"].startswith("Tavro Kesp")
    finally:
        process.terminate()
        process.wait(timeout=20)
        process.stdout.close()
        process.stderr.close()


# ---- the page in headless Chromium ----------------------------------------------------------

@pytest.fixture
def browser():
    if not (CHROMIUM and CHROMEDRIVER):
        pytest.skip("chromium and chromium-driver are not installed")
    webdriver = pytest.importorskip("selenium.webdriver", reason="python3-selenium is not installed")
    from selenium.webdriver.chrome.service import Service
    profile = tempfile.mkdtemp(prefix="kesp-web-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    for argument in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", f"--user-data-dir={profile}", "--window-size=1500,2300"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    try:
        yield driver
        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        assert not errors, errors
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def wait_for(driver, condition, timeout=20):
    from selenium.common.exceptions import NoAlertPresentException, StaleElementReferenceException
    from selenium.webdriver.support.ui import WebDriverWait
    # The page draws its tables anew after each change: an element may go while it is looked at.
    return WebDriverWait(driver, timeout, ignored_exceptions=[StaleElementReferenceException,
                                                              NoAlertPresentException]).until(condition)


def js(driver, expression):
    return driver.execute_script("return " + expression)


def test_page_shows_the_registers_the_chip_reads_and_writes_them(server, bench_board, browser):
    from selenium.webdriver.common.by import By
    chip = kespcomm.QV6204(bench_board)
    chip.write("TL2", 0x0321)
    browser.get(server.url)
    wait_for(browser, lambda d: d.find_elements(By.CSS_SELECTOR, "#reg-TL2 td.raw"))
    for name in ("TH1", "TL2", "HCFG", "ALMHCFG"):
        raw = browser.find_element(By.CSS_SELECTOR, f"#reg-{name} td.raw").text
        assert raw == f"0x{int(chip.read(name)):04X}", name

    row = browser.find_element(By.ID, "reg-TH1")
    row.find_element(By.CLASS_NAME, "write-value").send_keys("0x0123")
    row.find_element(By.CLASS_NAME, "write-button").click()
    wait_for(browser, lambda d: d.switch_to.alert).accept()
    wait_for(browser, lambda d: d.find_element(By.CSS_SELECTOR, "#reg-TH1 td.raw").text == "0xF123")
    assert int(chip.read("TH1")) == 0xF123
    wait_for(browser, lambda d: "wrote" in d.find_element(By.ID, "status").text)

    row = browser.find_element(By.ID, "reg-HCFG")
    row.find_element(By.CLASS_NAME, "write-field-value").send_keys("1")
    from selenium.webdriver.support.ui import Select
    Select(row.find_element(By.CLASS_NAME, "write-field-name")).select_by_visible_text("CkSel1")
    row.find_element(By.CLASS_NAME, "write-field-button").click()
    wait_for(browser, lambda d: d.switch_to.alert).accept()
    wait_for(browser, lambda d: chip.read("HCFG").fields["CkSel1"] == 1)

    # Declined, or not a number: nothing is written, and the page says why.
    wait_for(browser, lambda d: "set HCFG.CkSel1" in d.find_element(By.ID, "status").text)
    row = browser.find_element(By.ID, "reg-TH1")
    row.find_element(By.CLASS_NAME, "write-value").clear()
    row.find_element(By.CLASS_NAME, "write-value").send_keys("0x0777")
    row.find_element(By.CLASS_NAME, "write-button").click()
    wait_for(browser, lambda d: d.switch_to.alert).dismiss()
    row.find_element(By.CLASS_NAME, "write-value").clear()
    row.find_element(By.CLASS_NAME, "write-value").send_keys("zz")
    row.find_element(By.CLASS_NAME, "write-button").click()
    wait_for(browser, lambda d: "not a number" in d.find_element(By.ID, "status").text)
    assert int(chip.read("TH1")) == 0xF123


def test_page_charts_live_readings_and_runs_the_servo_loop(server, browser):
    from selenium.webdriver.common.by import By
    browser.get(server.url)
    wait_for(browser, lambda d: js(d, "window.kespWeb.readings") > 5)
    first = js(browser, "window.kespWeb.charts.temp.points()")
    wait_for(browser, lambda d: js(d, "window.kespWeb.charts.temp.points()") > first + 10)
    assert js(browser, "window.kespWeb.charts.fs.points()") > 0
    wait_for(browser, lambda d: d.find_elements(By.ID, "scan-27"))
    assert browser.find_element(By.ID, "scan-27").get_attribute("class") == "found"
    assert browser.find_element(By.ID, "scan-30").get_attribute("class") == ""
    wait_for(browser, lambda d: d.find_elements(By.CSS_SELECTOR, "#listing div"))
    names = "[...document.querySelectorAll('#listing span.register')].map(e => e.textContent)"
    wait_for(browser, lambda d: {"rd_FIFO", "wr_ADCCON"} <= set(js(d, names)))  # the calls' registers, named

    duration = browser.find_element(By.CSS_SELECTOR, "#servo-form input[name=duration_ms]")
    duration.clear()
    duration.send_keys("60000")
    browser.find_element(By.ID, "servo-start").click()
    wait_for(browser, lambda d: d.find_element(By.ID, "servo-state").text == "running")
    wait_for(browser, lambda d: js(d, "window.kespWeb.charts.servoIn.points()") > 40)
    browser.find_element(By.ID, "servo-stop").click()
    wait_for(browser, lambda d: d.find_element(By.ID, "servo-state").text.startswith("stopped"))
    status, csv = call(server.url, "/api/servo.csv")
    rows = csv.splitlines()
    assert rows[0] == "time_s,input,output,target,band" and len(rows) > 20
    outputs = {int(r.split(",")[2]) for r in rows[1:]}
    assert len(outputs) > 5  # the loop moved its output
    # A servo chart's series keeps the whole run when full, thinned out, its memory bounded.
    thinned = js(browser, "(() => { const s = new Series('x', '#000', 8, true);"
                          " for (let i = 0; i < 100; i++) s.push(i, -i); return [s.length, s.at(0), s.last()]; })()")
    assert thinned == [7, [0, 0], [96, -96]]

    # The listing keeps its last lines only and grows all the while: the newest row is found and
    # clicked in one step, in the page.
    browser.execute_script("document.querySelector('#listing div:last-child').click()")
    assert js(browser, "window.kespWeb.charts.temp.marks.length") == 1
    browser.execute_script("window.scrollTo(0, 0)")
    shot = os.environ.get("KESPCOMM_SCREENSHOT") or os.path.join(tempfile.gettempdir(), "kesp-web.png")
    browser.save_screenshot(shot)
    assert os.path.getsize(shot) > 10000


def test_page_without_the_token_says_so(bench_board, browser):
    from selenium.webdriver.common.by import By
    with web.Server(bench_board, listen="0.0.0.0") as running:
        bare = running.url.replace("0.0.0.0", "127.0.0.1").split("#")[0]
        browser.get(bare)
        wait_for(browser, lambda d: "token" in d.find_element(By.ID, "status").text)
        assert browser.find_elements(By.CSS_SELECTOR, "#registers tbody tr") == []
        browser.get_log("browser")  # the refusals this test asked for are no page errors
        browser.get("about:blank")  # a new hash alone would not load the page again
        browser.get(running.url.replace("0.0.0.0", "127.0.0.1"))
        wait_for(browser, lambda d: d.find_elements(By.CSS_SELECTOR, "#reg-TH1 td.raw"))
        browser.get("about:blank")  # gone before the server, so that it does not call again
