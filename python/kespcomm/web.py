"""kesp-web: a live bench view of a Kesp board and its QV6204 in the browser.

One page and the JSON API it uses (scripts may use it too):

    GET  /api/board                 the board: name, port, banner, clocks, native commands, last fault
    GET  /api/registers             every register of the map: codes, raw value, fields, value in units,
                                    power-on check
    POST /api/registers/NAME        {"value": N} or {"fields": {"CkSel1": 1}}: writes, answers the register
    GET  /api/channels              every ADC channel converted once, in its unit
    GET  /api/scan                  the I2C addresses that answer
    GET  /api/servo                 the servo loop's settings and state
    POST /api/servo/start           {"target": N, ...}: starts the loop (settings as GET /api/servo gives)
    POST /api/servo/stop            stops it
    GET  /api/servo.csv             the last run's trace
    POST /api/capture/start         {"format": "vcd"|"pcap"}: captures the bus from now
    POST /api/capture/stop          ends the capture; GET /api/capture then gives the file
    GET  /api/stats                 the live clients: queued and dropped messages
    GET  /api/live                  WebSocket: the server sends JSON messages, each with a "type":
                                    "readings" {"t": s, "values": {channel: value}, "units": {...}},
                                    "servo" {"t": s, "input", "output", "target", "band"},
                                    "servo_state" {"running": bool, ...}, "listing" {"t": s, "lines": [...], "names": [register of each
                                    line's call, or ""]},
                                    "dropped" {"count": n} (messages this client did not take in time),
                                    "registers" {"registers": [...]} (as GET /api/registers) or {"error": text}:
                                    the answer to the one message a client may send, {"type": "registers"}
                                    (the page's refresh: no HTTP request; one at a time per client)

Errors are {"error": "text"} with a 4xx status (5xx when the board failed);
nothing is changed by a request that fails. Who may use it: with a token in
force (always off loopback, and whenever --token is given) every /api request
carries it (``Authorization: Bearer TOKEN``; the WebSocket ``?token=TOKEN``);
every request that changes something is a POST with a JSON body and is refused
from another origin.
"""

import argparse
import asyncio
import concurrent.futures
import hmac
import ipaddress
import json
import os
import re
import secrets
import socket
import sys
import tempfile
import time
from collections import deque

from aiohttp import web, WSMsgType

import kespcomm

PAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "web_page")
CLIENT_QUEUE = 256          # messages waiting for one WebSocket client, at most
CLIENT_SEND_BUFFER = 65536  # the kernel's send buffer of one WebSocket client
READINGS_PER_SECOND = 25
SERVO_TRACE_ROWS = 200_000  # the servo run kept for the CSV, at most
LISTING_LINES_PER_MESSAGE = 200
LISTING_FILE_LIMIT = 4 << 20  # the session's listing file is emptied, all read, once past this
# A call's comment in the listing that names a device and a command code:
# KespSMBusTransfer with the 7-bit address, the older calls (also those of a
# batch) with the 8-bit one.
LISTING_CALL = re.compile(r"(\w+)\(addr=0x([0-9A-Fa-f]+).*?(?:command|cmd)=0x([0-9A-Fa-f]+)")


class Client:
    """One WebSocket client: a bounded queue; when it is full the oldest message goes."""

    def __init__(self, ws):
        self.ws = ws
        self.queue = deque()
        self.ready = asyncio.Event()
        self.dropped = 0
        self.asking = None  # the task reading the registers this client asked for, while it runs

    def put(self, message):
        if len(self.queue) >= CLIENT_QUEUE:
            self.queue.popleft()
            self.dropped += 1
        self.queue.append(message)
        self.ready.set()

    async def send_all(self):
        reported = 0
        try:
            while not self.ws.closed:
                await self.ready.wait()
                self.ready.clear()
                if self.dropped != reported:
                    reported = self.dropped
                    await self.ws.send_str(json.dumps({"type": "dropped", "count": reported}))
                while self.queue:
                    await self.ws.send_str(self.queue.popleft())
        except (ConnectionError, RuntimeError):
            pass  # the client went: its handler forgets it


class Servo:
    """The servo loop's settings: the console's defaults, paced so that a run can be watched."""
    DEFAULTS = {"output": "FINECALTHRU1", "initial": 0x0300, "channel": "CURRENT_CS1", "target": 0x0020,
                "step": 1, "band": 1, "duration_ms": 20000, "pass_ms": 5}

    def __init__(self):
        self.settings = dict(self.DEFAULTS)
        self.running = False
        self.trace = deque(maxlen=SERVO_TRACE_ROWS)
        self.stop_asked = False


def _error(status, text):
    return web.json_response({"error": text}, status=status)


class Bench:
    """The board, its chip and the live clients; every board call runs on one thread of its own."""

    def __init__(self, board, token=None):
        self.board = board
        self.chip = kespcomm.QV6204(board)
        self.token = token
        self.clients = set()
        self.servo = Servo()
        self.last_fault = ""
        self.started = time.monotonic()
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=1, thread_name_prefix="board")
        self.workdir = tempfile.TemporaryDirectory(prefix="kesp-web-")
        self.listing_path = os.path.join(self.workdir.name, "listing.txt")
        self.capture_path = None
        self.capture_done = None
        self.tasks = []
        self.map_rows = None  # (register, its row's part from the map), made on the first table

    # ---- the board's thread ---------------------------------------------------

    async def on_board(self, fn, *args, **kwargs):
        """Runs fn on the board's thread; records the fault of a call that failed."""
        loop = asyncio.get_running_loop()
        try:
            result = await loop.run_in_executor(self.pool, lambda: fn(*args, **kwargs))
        except (OSError, TimeoutError, kespcomm.NoBoardError) as exc:
            self.last_fault = str(exc)
            raise
        return result

    def now(self):
        return round(time.monotonic() - self.started, 4)

    def broadcast(self, message):
        text = json.dumps(message)
        for client in self.clients:
            client.put(text)

    # ---- what the API answers ---------------------------------------------------

    def board_info(self):
        board = self.board
        info = {"name": board.name, "port": board.port, "banner": board.banner, "connected": board.connected,
                "native": board.native, "device": self.chip.map.device, "address": self.chip.address,
                "last_fault": self.last_fault or "none"}
        serial = board.name[4:] if board.name.lower().startswith("usb:") else ""
        info["serial"] = serial
        for key, get in (("scl_hz", lambda: board.i2c.speed_hz), ("spi_hz", lambda: board.spi.speed_hz)):
            try:
                info[key] = get()
            except OSError:
                info[key] = None
        return info

    def register_table(self):
        """GET /api/registers's answer, as JSON text: made on the board's thread, the event loop only sends it."""
        return json.dumps({"registers": self.register_rows()})

    def register_rows(self):
        """Every register's row: what the map says of it (made once) and what one batch of reads gave."""
        values = self.chip.dump()
        if self.map_rows is None:
            self.map_rows = [(reg, {"name": reg.name, "description": reg.description, "access": reg.access,
                                    "width": reg.width, "read": reg.read,
                                    "writes": [{"name": n, "code": c} for n, c in reg.writes],
                                    "power_on": reg.power_on, "unit": reg.unit,
                                    "fields": [{"name": f.name, "mask": f.mask} for f in reg.fields]})
                             for reg in self.chip.map.registers]
        rows = []
        for reg, described in self.map_rows:
            row = dict(described)
            value = values.get(reg.name)
            if value is not None:
                row.update(raw=int(value), decoded=value.fields, value=value.value, text=value.text,
                           is_power_on=value.is_power_on)
            rows.append(row)
        return rows

    def write_register(self, name, body):
        if "fields" in body:
            fields = body["fields"]
            if not isinstance(fields, dict) or not fields:
                raise ValueError("fields must be an object of field names and values")
            reg = self.chip.register(name)
            for field, value in fields.items():
                mask = reg.field(field).mask
                top = mask >> ((mask & -mask).bit_length() - 1)  # the field's largest value
                if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= top:
                    raise ValueError(f"{name}.{field} takes 0 to {top}, not {value!r}")
            written = self.chip.write(name, **fields)
        elif "value" in body:
            value = body["value"]
            if isinstance(value, bool):
                raise ValueError(f"{name} takes an integer, not {value!r}")
            written = self.chip.write(name, value)
        else:
            raise ValueError('the body needs "value" or "fields"')
        return written

    def channel_values(self):
        readings = self.chip.channels()
        return {"values": {n: float(r) for n, r in readings.items()}, "units": {n: r.unit for n, r in readings.items()},
                "data": {n: r.data for n, r in readings.items()}}

    # ---- the servo loop ---------------------------------------------------------

    def fifo_register(self):
        return next(reg for reg in self.chip.map.registers if reg.fifo)

    def written_register(self, name):
        """The register a register or write name ("FINECALTHRU1") writes; KeyError or ValueError for none."""
        try:
            reg = self.chip.register(name)
        except KeyError:
            return self.chip.map.register(self.chip.map.write_code(name))
        if not reg.writable:
            raise ValueError(f"{reg.name} cannot be written (read-only)")
        return reg

    def servo_settings(self, body):
        """The settings of a run: the present ones with those of ``body`` checked and put over them."""
        settings = dict(self.servo.settings)
        fifo = self.fifo_register().fifo
        for key, value in body.items():
            if key not in Servo.DEFAULTS:
                raise ValueError(f"no servo setting {key!r} (settings: {', '.join(Servo.DEFAULTS)})")
            if key == "output":
                if not isinstance(value, str):
                    raise ValueError("output must be a register or write name")
                try:
                    self.written_register(value)
                except (KeyError, ValueError) as exc:
                    raise ValueError(f"output: {exc.args[0] if exc.args else exc}") from None
            elif key == "channel":
                if value not in {c.name for c in fifo.channels.values() if c.start}:
                    raise ValueError(f"channel must be one of the ADC channels, not {value!r}")
            else:
                top = {"duration_ms": 600_000, "pass_ms": 1000, "initial": 0xFFFF, "target": 0xFFF,
                       "step": 0xFFF, "band": 0xFFF}[key]
                if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= top:
                    raise ValueError(f"{key} must be an integer from 0 to {top}")
            settings[key] = value
        return settings

    def _servo_input(self, settings):
        """One pass's input as the console's loop takes it: a FIFO result, or None (triggered, or busy)."""
        fifo_reg = self.fifo_register()
        fifo = fifo_reg.fifo
        word = int(self.chip.read(fifo_reg.name))
        channel = fifo.channel(word)
        if channel is None or not channel.start:  # a FLAG word: busy, or start a conversion
            if word & 0x800:
                return None
            start = self.chip.register(fifo.start_register)
            wanted = next(c for c in fifo.channels.values() if c.name == settings["channel"])
            self.chip.write(start.name, start.field(wanted.start).mask)
            return None
        return word & fifo.data_mask

    def _servo_pass(self, settings, output):
        """One pass: reads the input; steps the output towards the target outside the dead band; writes it."""
        value = self._servo_input(settings)
        if value is None:
            return None, output
        if value > settings["target"] + settings["band"]:
            output = (output - settings["step"]) & 0xFFFF
        elif value < settings["target"] - settings["band"]:
            output = (output + settings["step"]) & 0xFFFF
        reg = self.written_register(settings["output"])
        self.chip.write(settings["output"], output & ((1 << reg.width) - 1))
        return value, output

    async def run_servo(self, settings):
        servo = self.servo
        servo.trace.clear()
        output = settings["initial"]
        start = time.monotonic()
        self.broadcast({"type": "servo_state", "running": True, "settings": settings, "t0": self.now()})
        try:
            while not servo.stop_asked and (time.monotonic() - start) * 1000 < settings["duration_ms"]:
                began = time.monotonic()
                try:
                    value, output = await self.on_board(self._servo_pass, settings, output)
                except (OSError, TimeoutError, ValueError):
                    value = None  # a failed pass is skipped, as on the console
                if value is not None:
                    t = round(time.monotonic() - start, 4)
                    sample = {"type": "servo", "t": t, "input": value, "output": output,
                              "target": settings["target"], "band": settings["band"]}
                    servo.trace.append((t, value, output, settings["target"], settings["band"]))
                    self.broadcast(sample)
                await asyncio.sleep(max(0.0, settings["pass_ms"] / 1000 - (time.monotonic() - began)))
        finally:
            servo.running = False
            servo.stop_asked = False
            self.broadcast({"type": "servo_state", "running": False, "settings": settings,
                            "samples": len(servo.trace)})

    def servo_csv(self):
        lines = ["time_s,input,output,target,band"]
        lines += [f"{t:.4f},{i},{o},{tg},{b}" for t, i, o, tg, b in self.servo.trace]
        return "\n".join(lines) + "\n"

    # ---- what runs all the time ---------------------------------------------------

    async def stream_readings(self):
        """The ADC channels, converted over and over while someone watches and no servo run uses the ADC."""
        while True:
            began = time.monotonic()
            if self.clients and not self.servo.running:
                try:
                    values = await self.on_board(self.channel_values)
                    self.broadcast({"type": "readings", "t": self.now(), **values})
                except (OSError, TimeoutError, kespcomm.NoBoardError):
                    await asyncio.sleep(0.5)  # the board is gone or busy: try again later, not in a spin
            await asyncio.sleep(max(0.0, 1 / READINGS_PER_SECOND - (time.monotonic() - began)))

    async def stream_listing(self):
        """The listing's new lines, as they are written."""
        with open(self.listing_path, "a"):
            pass
        with open(self.listing_path, "r", encoding="utf-8", errors="replace") as listing:
            listing.seek(0, os.SEEK_END)
            partial = ""
            while True:
                chunk = listing.read(65536)
                if not chunk:
                    if listing.tell() > LISTING_FILE_LIMIT and self._listing_emptied():
                        listing.seek(0)
                        partial = ""
                    await asyncio.sleep(0.1)
                    continue
                lines = (partial + chunk).split("\n")
                partial = lines.pop()
                lines = [line for line in lines if line.strip()]
                if self.clients and lines:
                    kept = lines[-LISTING_LINES_PER_MESSAGE:]
                    self.broadcast({"type": "listing", "t": self.now(), "lines": kept,
                                    "names": [self.register_named(line) for line in kept],
                                    "skipped": max(0, len(lines) - LISTING_LINES_PER_MESSAGE)})

    def _listing_emptied(self):
        """Empties the listing file, all of it read: the library appends to its end, wherever that is."""
        try:
            os.truncate(self.listing_path, 0)
        except OSError:  # a system that does not cut a file another handle writes to: it grows
            return False
        return True

    def register_named(self, line):
        """The register a listing line's call is for ("rd_FIFO"), or ""."""
        call = LISTING_CALL.search(line)
        if not call:
            return ""
        address = int(call.group(2), 16)
        if call.group(1) != "KespSMBusTransfer":
            address >>= 1
        return self.chip.map.code_name(int(call.group(3), 16)) if address == self.chip.address else ""


# ---- HTTP ------------------------------------------------------------------------

def _token_of(request):
    header = request.headers.get("Authorization", "")
    if header.startswith("Bearer "):
        return header[len("Bearer "):].strip()
    return request.query.get("token", "") if request.path == "/api/live" else ""


def _same_origin(request):
    origin = request.headers.get("Origin")
    if origin is None:  # not a browser (browsers name the origin of every POST and WebSocket)
        return True
    return origin in (f"http://{request.host}", f"https://{request.host}")


def _host_is_loopback(request):
    host = request.host.rsplit(":", 1)[0] if not request.host.endswith("]") else request.host
    return _is_loopback(host.strip("[]"))


@web.middleware
async def guard(request, handler):
    """The token on every /api request when one is in force; a change only by a same-origin POST with JSON.
    Without a token, only requests that name a loopback host (so that a web site whose name was made to
    point at 127.0.0.1 is not served)."""
    bench = request.app["bench"]
    if bench.token is None and not _host_is_loopback(request):
        return _error(403, "refused: without a token this server answers only to a loopback host name")
    if request.path.startswith("/api/"):
        if bench.token is not None and not hmac.compare_digest(_token_of(request).encode(), bench.token.encode()):
            return _error(401, "this server needs its token (Authorization: Bearer TOKEN)")
        if not _same_origin(request):
            return _error(403, "refused: the request comes from another origin")
        if request.method == "POST" and request.content_type != "application/json":
            return _error(415, "a change is a POST with a JSON body (Content-Type: application/json)")
    try:
        return await handler(request)
    except kespcomm.NoBoardError as exc:
        return _error(503, f"no board: {exc}")


async def _body(request):
    try:
        body = await request.json() if request.can_read_body else {}
    except (ValueError, UnicodeDecodeError):
        raise web.HTTPBadRequest(text=json.dumps({"error": "the body is not valid JSON"}),
                                 content_type="application/json") from None
    if not isinstance(body, dict):
        raise web.HTTPBadRequest(text=json.dumps({"error": "the body must be a JSON object"}),
                                 content_type="application/json")
    return body


async def page(request):
    return web.FileResponse(os.path.join(PAGE_DIR, "index.html"), headers={
        "Content-Security-Policy": "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data:",
        "Cache-Control": "no-store"})


async def api_board(request):
    bench = request.app["bench"]
    return web.json_response(await bench.on_board(bench.board_info))


async def api_registers(request):
    bench = request.app["bench"]
    try:
        return web.Response(text=await bench.on_board(bench.register_table), content_type="application/json")
    except OSError as exc:
        return _error(502, f"the registers could not be read: {exc}")


async def _send_registers(bench, client):
    """The register table for one client that asked over its WebSocket."""
    try:
        table = await bench.on_board(bench.register_table)
    except OSError as exc:
        table = json.dumps({"error": f"the registers could not be read: {exc}"})
    except kespcomm.NoBoardError as exc:
        table = json.dumps({"error": f"no board: {exc}"})
    client.put('{"type": "registers", ' + table[1:])  # the table's JSON object, its type put first


def _asked(bench, client, text):
    """A message from a client: {"type": "registers"}, taken while none of its is running; others ignored."""
    try:
        asked = json.loads(text)
    except ValueError:
        return
    if isinstance(asked, dict) and asked.get("type") == "registers" and client.asking is None:
        client.asking = asyncio.create_task(_send_registers(bench, client))
        client.asking.add_done_callback(lambda _: setattr(client, "asking", None))


async def api_write_register(request):
    bench = request.app["bench"]
    name = request.match_info["name"]
    body = await _body(request)
    try:
        written = await bench.on_board(bench.write_register, name, body)
    except KeyError as exc:
        return _error(404 if "fields" not in body else 400, exc.args[0] if exc.args else str(exc))
    except (ValueError, TypeError) as exc:
        return _error(400, str(exc))
    except OSError as exc:
        return _error(502, f"{name} could not be written: {exc}")
    return web.json_response({"name": name, "written": written})


async def api_channels(request):
    bench = request.app["bench"]
    try:
        return web.json_response(await bench.on_board(bench.channel_values))
    except (OSError, TimeoutError) as exc:
        return _error(502, f"the channels could not be read: {exc}")


async def api_scan(request):
    bench = request.app["bench"]
    try:
        return web.json_response({"addresses": await bench.on_board(bench.board.i2c.scan)})
    except OSError as exc:
        return _error(502, f"the scan failed: {exc}")


async def api_servo(request):
    servo = request.app["bench"].servo
    return web.json_response({"running": servo.running, "settings": servo.settings, "samples": len(servo.trace)})


async def api_servo_start(request):
    bench = request.app["bench"]
    body = await _body(request)
    if bench.servo.running:
        return _error(409, "the servo loop is running already")
    try:
        settings = bench.servo_settings(body)
    except ValueError as exc:
        return _error(400, str(exc))
    bench.servo.settings = settings
    bench.servo.running = True
    bench.tasks.append(asyncio.create_task(bench.run_servo(settings)))
    return web.json_response({"running": True, "settings": settings})


async def api_servo_stop(request):
    bench = request.app["bench"]
    await _body(request)
    if bench.servo.running:
        bench.servo.stop_asked = True
    return web.json_response({"running": bench.servo.running})


async def api_servo_csv(request):
    return web.Response(text=request.app["bench"].servo_csv(), content_type="text/csv",
                        headers={"Content-Disposition": 'attachment; filename="servo.csv"'})


async def api_capture_start(request):
    bench = request.app["bench"]
    fmt = (await _body(request)).get("format", "vcd")
    if fmt not in ("vcd", "pcap"):
        return _error(400, 'format must be "vcd" or "pcap"')
    path = os.path.join(bench.workdir.name, f"capture-{int(time.time())}.{fmt}")

    if bench.capture_path:
        return _error(409, "a capture is running already")

    def start():
        bench.capture_context = bench.board.capture(path)
        bench.capture_context.__enter__()
    try:
        await bench.on_board(start)
    except OSError as exc:
        return _error(500, f"no capture: {exc}")
    bench.capture_path = path
    return web.json_response({"capturing": True, "format": fmt})


async def api_capture_stop(request):
    bench = request.app["bench"]
    await _body(request)
    if not bench.capture_path:
        return _error(409, "no capture is running")
    await bench.on_board(lambda: bench.capture_context.__exit__(None, None, None))
    bench.capture_done, bench.capture_path = bench.capture_path, None
    return web.json_response({"capturing": False, "size": os.path.getsize(bench.capture_done)})


async def api_capture(request):
    done = request.app["bench"].capture_done
    if not done:
        return _error(404, "no capture has been made yet")
    name = "kesp-web" + os.path.splitext(done)[1]
    return web.FileResponse(done, headers={"Content-Disposition": f'attachment; filename="{name}"',
                                           "Content-Type": "application/octet-stream"})


async def api_stats(request):
    bench = request.app["bench"]
    return web.json_response({"clients": [{"queued": len(c.queue), "dropped": c.dropped} for c in bench.clients],
                              "queue_limit": CLIENT_QUEUE})


async def api_live(request):
    bench = request.app["bench"]
    ws = web.WebSocketResponse(heartbeat=30, max_msg_size=4096)
    await ws.prepare(request)
    sock = request.transport.get_extra_info("socket") if request.transport else None
    if sock is not None:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, CLIENT_SEND_BUFFER)
    client = Client(ws)
    bench.clients.add(client)
    sender = asyncio.create_task(client.send_all())
    client.put(json.dumps({"type": "hello", "t": bench.now(), "servo": {"running": bench.servo.running,
                                                                        "settings": bench.servo.settings}}))
    try:
        async for message in ws:  # the register table may be asked for; reading notices the close
            if message.type == WSMsgType.ERROR:
                break
            if message.type == WSMsgType.TEXT:
                _asked(bench, client, message.data)
    finally:
        bench.clients.discard(client)
        sender.cancel()
        if client.asking is not None:
            client.asking.cancel()
    return ws


def make_app(bench):
    app = web.Application(middlewares=[guard], client_max_size=65536)
    app["bench"] = bench
    app.router.add_get("/", page)
    app.router.add_static("/static/", PAGE_DIR)
    app.router.add_get("/api/board", api_board)
    app.router.add_get("/api/registers", api_registers)
    app.router.add_post("/api/registers/{name}", api_write_register)
    app.router.add_get("/api/channels", api_channels)
    app.router.add_get("/api/scan", api_scan)
    app.router.add_get("/api/servo", api_servo)
    app.router.add_post("/api/servo/start", api_servo_start)
    app.router.add_post("/api/servo/stop", api_servo_stop)
    app.router.add_get("/api/servo.csv", api_servo_csv)
    app.router.add_post("/api/capture/start", api_capture_start)
    app.router.add_post("/api/capture/stop", api_capture_stop)
    app.router.add_get("/api/capture", api_capture)
    app.router.add_get("/api/stats", api_stats)
    app.router.add_get("/api/live", api_live)

    async def background(app):
        with bench.board.listing(bench.listing_path):
            bench.tasks += [asyncio.create_task(bench.stream_readings()), asyncio.create_task(bench.stream_listing())]
            yield
            for task in bench.tasks:
                task.cancel()
            await asyncio.gather(*bench.tasks, return_exceptions=True)
    app.cleanup_ctx.append(background)

    async def close_clients(app):  # else the server waits for each open page to go
        await asyncio.gather(*(c.ws.close(code=1001, message=b"kesp-web ends") for c in list(bench.clients)),
                             return_exceptions=True)
    app.on_shutdown.append(close_clients)
    return app


# ---- the program -------------------------------------------------------------------

def _is_loopback(address):
    try:
        return ipaddress.ip_address(address).is_loopback
    except ValueError:
        return address == "localhost"


def token_for(listen, token=None):
    """The token in force: ``token`` when given; else a new one off loopback, none on it."""
    if token is None and not _is_loopback(listen):
        return secrets.token_urlsafe(24)
    if token is not None and not token.strip():
        raise ValueError("the token must not be empty")
    return token


def _arguments(argv):
    parser = argparse.ArgumentParser(prog="kesp-web", description="A live bench view of a Kesp board in the browser.")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--simulate", action="store_true",
                       help="the simulated board, its inputs as on a bench (lag, noise, temperature drift)")
    where.add_argument("--board", metavar="NAME", help="the board of that name (usb:SERIAL, rfc2217://HOST:PORT, "
                       "a serial device); default: KESPCOMM_BOARD, else the first board found")
    parser.add_argument("--listen", metavar="ADDR", default="127.0.0.1", help="the address to listen on (127.0.0.1)")
    parser.add_argument("--port", type=int, default=8620, help="the TCP port (8620; 0: any free one)")
    parser.add_argument("--token", help="the token every request must carry (default: none on loopback, "
                        "a new one on any other address)")
    return parser.parse_args(argv)


def main(argv=None):
    args = _arguments(argv)
    try:
        token = token_for(args.listen, args.token)
    except ValueError as exc:
        print(f"kesp-web: {exc}", file=sys.stderr)
        return 2
    if args.simulate:
        os.environ.setdefault("KESPSIM_BENCH", "1")
    board = kespcomm.Board(args.board, simulate=args.simulate)
    try:
        board.open()
    except kespcomm.NoBoardError as exc:
        print(f"kesp-web: {exc}", file=sys.stderr)
        return 1
    try:
        return asyncio.run(_serve(board, args.listen, args.port, token))
    except KeyboardInterrupt:
        return 0
    finally:
        board.close()


async def _start(bench, listen, port):
    """Starts serving ``bench``; returns (runner, URL)."""
    runner = web.AppRunner(make_app(bench), access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, listen, port)
    try:
        await site.start()
    except OSError:
        await runner.cleanup()
        raise
    bound = runner.addresses[0][1]
    host = f"[{listen}]" if ":" in listen else listen
    return runner, f"http://{host}:{bound}/" + (f"#token={bench.token}" if bench.token else "")


async def _serve(board, listen, port, token):
    bench = Bench(board, token)
    try:
        runner, url = await _start(bench, listen, port)
    except OSError as exc:
        print(f"kesp-web: cannot listen on {listen} port {port}: {exc.strerror or exc}", file=sys.stderr)
        return 1
    print(url, flush=True)
    print(f"kesp-web: {board.banner} ({board.name}); Ctrl-C ends", flush=True)
    try:
        await asyncio.Event().wait()
    finally:
        await runner.cleanup()
        bench.pool.shutdown(wait=True)
    return 0


class Server:
    """kesp-web on a connected board, served from a thread of its own (for scripts and tests):
    ``url`` (with the token), ``bench``; ``stop()`` ends it."""

    def __init__(self, board, listen="127.0.0.1", port=0, token=None):
        import threading
        self.bench = Bench(board, token_for(listen, token))
        self.loop = asyncio.new_event_loop()
        started = concurrent.futures.Future()

        def run():
            asyncio.set_event_loop(self.loop)
            try:
                self.runner, self.url = self.loop.run_until_complete(_start(self.bench, listen, port))
            except BaseException as exc:  # handed to the starting thread
                started.set_exception(exc)
                return
            started.set_result(None)
            self.loop.run_forever()
            self.loop.run_until_complete(self.runner.cleanup())
            self.bench.pool.shutdown(wait=True)
        self.thread = threading.Thread(target=run, name="kesp-web", daemon=True)
        self.thread.start()
        started.result(timeout=30)

    def stop(self):
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(timeout=30)

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.stop()


if __name__ == "__main__":
    sys.exit(main())
