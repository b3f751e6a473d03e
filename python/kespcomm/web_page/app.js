"use strict";
// The page of kesp-web: everything it shows comes from the server's JSON API
// and the WebSocket /api/live; the token (given after "#token=" in the URL)
// goes with every request.

const token = new URLSearchParams(location.hash.slice(1)).get("token");
const $ = id => document.getElementById(id);
const hex = (v, digits) => "0x" + Number(v).toString(16).toUpperCase().padStart(digits || 4, "0");
const KEEP_SECONDS = 300;  // the live readings kept: the last five minutes
const state = { registers: [], readings: 0, servoT0: null };
window.kespWeb = state;  // for scripts and tests: counters of what arrived

function showStatus(text, isError) {
  const el = $("status");
  el.textContent = text;
  el.classList.toggle("error", !!isError);
}

async function api(path, body) {
  const options = { headers: {} };
  if (token) options.headers.Authorization = "Bearer " + token;
  if (body !== undefined) {
    options.method = "POST";
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (e) {
    showStatus("the server does not answer: " + e.message, true);
    throw e;
  }
  const isJson = (response.headers.get("Content-Type") || "").includes("json");
  const answer = isJson ? await response.json() : await response.text();
  if (!response.ok) {
    const text = (answer && answer.error) || response.statusText;
    showStatus(path + ": " + text, true);
    const error = new Error(text); error.reported = true; throw error;
  }
  return answer;
}
// A failure the status line already shows needs nothing more.
const quietly = promise => promise.catch(e => { if (!e.reported) showStatus(e.message, true); });

// ---- the board ----------------------------------------------------------------

async function loadBoard() {
  const b = await api("/api/board");
  const rows = [["name", b.name], ["serial", b.serial || "—"], ["link", b.port], ["banner", b.banner],
    ["SCL clock", b.scl_hz ? b.scl_hz + " Hz" : "—"], ["SPI clock", b.spi_hz ? b.spi_hz + " Hz" : "—"],
    ["native commands", b.native ? "yes" : "no"], ["chip", b.device + " at " + hex(b.address, 2)],
    ["last fault", b.last_fault]];
  const dl = $("board"); dl.replaceChildren();
  for (const [k, v] of rows) {
    const dt = document.createElement("dt"); dt.textContent = k;
    const dd = document.createElement("dd"); dd.textContent = v; dd.id = "board-" + k.replace(/ /g, "-");
    dl.append(dt, dd);
  }
  $("device").textContent = b.device;
}

// ---- the registers ---------------------------------------------------------------

function cell(text, cls) {
  const td = document.createElement("td");
  td.textContent = text;
  if (cls) td.className = cls;
  return td;
}

function writeControls(reg) {
  const td = document.createElement("td");
  if (!reg.writes.length) return td;
  const input = document.createElement("input");
  input.size = 7; input.placeholder = "value"; input.className = "write-value";
  const button = document.createElement("button");
  button.textContent = "Write"; button.className = "write-button";
  button.addEventListener("click", () => quietly(writeValue(reg, input.value)));
  td.append(input, button);
  if (reg.fields.length && reg.readable !== false && reg.read !== null) {
    const select = document.createElement("select");
    select.className = "write-field-name";
    for (const f of reg.fields) select.append(new Option(f.name, f.name));
    const fv = document.createElement("input"); fv.className = "field write-field-value"; fv.placeholder = "field";
    const fb = document.createElement("button"); fb.textContent = "Set field"; fb.className = "write-field-button";
    fb.addEventListener("click", () => quietly(writeField(reg, select.value, fv.value)));
    td.append(" ", select, fv, fb);
  }
  return td;
}

function parseNumber(text) {
  text = text.trim();
  if (!/^(0x[0-9a-f]+|[0-9]+)$/i.test(text)) return null;
  return Number(text);
}

async function writeValue(reg, text) {
  const value = parseNumber(text);
  if (value === null) return showStatus(reg.name + ": \"" + text + "\" is not a number (decimal, or hex with 0x)", true);
  const target = reg.writes[0].name;
  if (!confirm("Write " + hex(value) + " to " + target + "?")) return;
  await api("/api/registers/" + encodeURIComponent(target), { value });
  showStatus("wrote " + hex(value) + " to " + target);
  await loadRegisters();
}

async function writeField(reg, field, text) {
  const value = parseNumber(text);
  if (value === null) return showStatus(reg.name + "." + field + ": \"" + text + "\" is not a number", true);
  if (!confirm("Set " + reg.name + "." + field + " to " + value + "?")) return;
  await api("/api/registers/" + encodeURIComponent(reg.name), { fields: { [field]: value } });
  showStatus("set " + reg.name + "." + field + " to " + value);
  await loadRegisters();
}

function fieldsText(reg) {
  if (!reg.decoded) return "";
  return Object.entries(reg.decoded).map(([k, v]) => k + "=" + v).join(" ");
}

// The register table: asked over the live connection while it is open (no
// HTTP request for each refresh), else with GET /api/registers. Refreshes
// asked while one is on the way share its answer.
let live = null, registerWaiters = [];

function askRegisters() {
  if (!live || live.readyState !== WebSocket.OPEN) return api("/api/registers");
  return new Promise((resolve, reject) => {
    registerWaiters.push({ resolve, reject });
    if (registerWaiters.length === 1) live.send(JSON.stringify({ type: "registers" }));
  });
}

function onRegisters(m) {
  const waiters = registerWaiters; registerWaiters = [];
  if (m.error) {
    showStatus("/api/registers: " + m.error, true);
    const error = new Error(m.error); error.reported = true;
    for (const w of waiters) w.reject(error);
  } else {
    for (const w of waiters) w.resolve(m);
  }
}

// The table's rows are made once (names, codes, write controls); a refresh
// sets the cells that change: raw value, fields, value, power-on check.
let registerTable = null;

function makeRegisterTable(registers) {
  const body = $("registers").tBodies[0]; body.replaceChildren();
  const rows = new Map();
  for (const reg of registers) {
    const tr = document.createElement("tr"); tr.id = "reg-" + reg.name;
    const cells = { raw: cell("", "raw"), fields: cell(""), value: cell(""), check: cell("") };
    tr.append(cell(reg.name), cell(reg.read === null ? "" : hex(reg.read, 2)),
      cell(reg.writes.map(w => w.name + " " + hex(w.code, 2)).join(", ")),
      cells.raw, cells.fields, cells.value, cells.check, writeControls(reg));
    body.append(tr);
    rows.set(reg.name, cells);
  }
  return { names: registers.map(r => r.name).join(), rows };
}

function fillRegisterRow(cells, reg) {
  const hasValue = reg.raw !== undefined;
  let check = "—", cls = "";
  if (hasValue && reg.is_power_on !== null) { check = reg.is_power_on ? "✓" : "✗ (" + hex(reg.power_on) + ")"; cls = reg.is_power_on ? "good" : "bad"; }
  const value = hasValue && reg.value !== null && reg.value !== undefined && typeof reg.value !== "object"
    ? reg.value + (reg.unit ? " " + reg.unit : "") : "";
  const set = (td, text) => { if (td.textContent !== text) td.textContent = text; };
  set(cells.raw, hasValue ? hex(reg.raw) : (reg.access === "w" ? "write-only" : ""));
  set(cells.fields, fieldsText(reg));
  set(cells.value, value);
  set(cells.check, check);
  cells.check.className = cls;
}

async function loadRegisters() {
  const { registers } = await askRegisters();
  state.registers = registers;
  if (!registerTable || registerTable.names !== registers.map(r => r.name).join()) {
    registerTable = makeRegisterTable(registers);
  }
  for (const reg of registers) fillRegisterRow(registerTable.rows.get(reg.name), reg);
}

// ---- live readings -------------------------------------------------------------------

const tempChart = new LineChart($("chart-temp"), { span: KEEP_SECONDS, capacity: KEEP_SECONDS * 30 });
const fsChart = new LineChart($("chart-fs"), { span: KEEP_SECONDS, capacity: KEEP_SECONDS * 30 });
// The servo charts show the whole run, thinned out past 40,000 points a series
// (the CSV has every sample).
const servoIn = new LineChart($("chart-servo-in"), { capacity: 40000, keepAll: true });
const servoOut = new LineChart($("chart-servo-out"), { capacity: 40000, keepAll: true });
state.charts = { temp: tempChart, fs: fsChart, servoIn, servoOut };
let rateCount = 0;
setInterval(() => { $("rate").textContent = rateCount + " sets/s"; rateCount = 0; }, 1000);

function onReadings(m) {
  state.readings++; rateCount++;
  for (const [name, v] of Object.entries(m.values)) {
    (m.units[name] === "degC" ? tempChart : fsChart).add(name, m.t, v);
  }
  const table = $("latest"); table.replaceChildren();
  const tr = document.createElement("tr");
  for (const [name, v] of Object.entries(m.values)) {
    tr.append(cell(name + " " + v.toFixed(2) + " " + (m.units[name] === "degC" ? "°C" : m.units[name])));
  }
  table.append(tr);
}

// ---- the servo loop ------------------------------------------------------------------

function fillServoForm(settings) {
  for (const [k, v] of Object.entries(settings)) {
    const input = $("servo-form").elements[k];
    if (input) input.value = input.hasAttribute("data-hex") ? hex(v) : v;
  }
}

function servoFormSettings() {
  const out = {};
  for (const input of $("servo-form").querySelectorAll("input")) {
    if (input.name === "output" || input.name === "channel") { out[input.name] = input.value.trim(); continue; }
    const v = parseNumber(input.value);
    if (v === null) throw new Error("servo " + input.name + ": \"" + input.value + "\" is not a number");
    out[input.name] = v;
  }
  return out;
}

function onServoState(m) {
  $("servo-state").textContent = m.running ? "running" : "stopped" + (m.samples !== undefined ? " (" + m.samples + " samples)" : "");
  if (m.settings) fillServoForm(m.settings);
  if (m.running) { servoIn.clear(); servoOut.clear(); servoIn.setBand(m.settings.target - m.settings.band, m.settings.target + m.settings.band); }
}

function onServo(m) {
  servoIn.add("input", m.t, m.input, "#1f77b4");
  servoIn.add("target", m.t, m.target, "#2ca02c");
  servoOut.add("output", m.t, m.output, "#d62728");
}

$("servo-form").addEventListener("submit", e => {
  e.preventDefault();
  quietly((async () => {
    const answer = await api("/api/servo/start", servoFormSettings());
    showStatus("servo loop started");
    onServoState(answer);
  })());
});
$("servo-stop").addEventListener("click", () => quietly(api("/api/servo/stop", {}).then(() => showStatus("servo loop stopped"))));
$("servo-csv").addEventListener("click", e => { e.preventDefault(); quietly(download("/api/servo.csv", "servo.csv")); });

// ---- downloads, the scan, the capture ---------------------------------------------------

async function download(path, name) {
  const headers = token ? { Authorization: "Bearer " + token } : {};
  const response = await fetch(path, { headers });
  if (!response.ok) { showStatus(path + ": " + ((await response.json()).error || response.statusText), true); return; }
  const url = URL.createObjectURL(await response.blob());
  const a = document.createElement("a"); a.href = url; a.download = name; a.click();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

async function scan() {
  const { addresses } = await api("/api/scan");
  const grid = $("scan-grid"); grid.replaceChildren();
  const head = document.createElement("tr"); head.append(cell(""));
  for (let c = 0; c < 16; c++) head.append(cell(c.toString(16)));
  grid.append(head);
  for (let r = 0; r < 8; r++) {
    const tr = document.createElement("tr"); tr.append(cell((r * 16).toString(16).padStart(2, "0") + ":"));
    for (let c = 0; c < 16; c++) {
      const a = r * 16 + c, found = addresses.includes(a);
      const td = cell(a < 0x08 || a > 0x77 ? "" : found ? a.toString(16).padStart(2, "0") : "--", found ? "found" : "");
      td.id = "scan-" + a.toString(16).padStart(2, "0");
      tr.append(td);
    }
    grid.append(tr);
  }
  showStatus("scan: " + addresses.length + " devices answer");
}
$("scan").addEventListener("click", () => quietly(scan()));

$("capture-start").addEventListener("click", () => quietly((async () => {
  const format = $("capture-format").value;
  await api("/api/capture/start", { format });
  showStatus("capturing the bus (" + format + ")");
  $("capture-download").classList.add("hidden");
})()));
$("capture-stop").addEventListener("click", () => quietly((async () => {
  const answer = await api("/api/capture/stop", {});
  showStatus("capture ended: " + answer.size + " bytes");
  $("capture-download").classList.remove("hidden");
})()));
$("capture-download").addEventListener("click", e => {
  e.preventDefault();
  quietly(download("/api/capture", "kesp-web." + $("capture-format").value));
});

// ---- the listing -----------------------------------------------------------------------

const LISTING_KEEP = 500;
function onListing(m) {
  const box = $("listing"), atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
  // The message's last lines only, put in at once: the box is laid out once per message.
  const rows = document.createDocumentFragment();
  for (let i = Math.max(0, m.lines.length - LISTING_KEEP); i < m.lines.length; i++) {
    const div = document.createElement("div");
    div.textContent = m.lines[i]; div.dataset.t = m.t;
    const name = m.names && m.names[i];
    if (name) {
      const tag = document.createElement("span");
      tag.className = "register"; tag.textContent = name;
      div.append(tag);
    }
    rows.append(div);
  }
  box.append(rows);
  for (let extra = box.childElementCount - LISTING_KEEP; extra > 0; extra--) box.firstElementChild.remove();
  if (atEnd) box.scrollTop = box.scrollHeight;
}
$("listing").addEventListener("click", e => {
  const row = e.target.closest("div[data-t]");
  if (!row) return;
  for (const old of $("listing").querySelectorAll(".marked")) old.classList.remove("marked");
  row.classList.add("marked");
  const t = Number(row.dataset.t);
  tempChart.mark(t); fsChart.mark(t);
  if (state.servoT0 !== null) { servoIn.mark(t - state.servoT0); servoOut.mark(t - state.servoT0); }
});

// ---- the live connection -----------------------------------------------------------------

function connect() {
  const url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/api/live" +
    (token ? "?token=" + encodeURIComponent(token) : "");
  const ws = new WebSocket(url);
  live = ws;
  ws.onopen = () => showStatus("live");
  ws.onmessage = e => {
    const m = JSON.parse(e.data);
    if (m.type === "readings") onReadings(m);
    else if (m.type === "servo") onServo(m);
    else if (m.type === "servo_state") { if (m.running) state.servoT0 = m.t0; onServoState(m); }
    else if (m.type === "listing") onListing(m);
    else if (m.type === "hello") { onServoState(m.servo); }
    else if (m.type === "dropped") state.dropped = m.count;
    else if (m.type === "registers") onRegisters(m);
  };
  ws.onclose = () => {
    showStatus("live connection lost: trying again", true);
    // Refreshes that were waiting for it ask over HTTP instead.
    const waiters = registerWaiters; registerWaiters = [];
    for (const w of waiters) api("/api/registers").then(w.resolve, w.reject);
    setTimeout(connect, 2000);
  };
}

$("board-refresh").addEventListener("click", () => quietly(loadBoard()));
$("registers-refresh").addEventListener("click", () => quietly(loadRegisters().then(() => showStatus("registers read"))));
quietly(Promise.all([loadBoard(), loadRegisters(), scan()]).then(() => connect()));
