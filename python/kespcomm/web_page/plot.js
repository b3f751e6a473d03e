"use strict";
// A small line chart on a canvas: series of (time, value) in bounded buffers,
// drawn at most once a frame, each pixel column reduced to its lowest and
// highest value so that a long buffer costs no more than a short one.

class Series {
  // keepAll: a full buffer keeps every second point and from then on takes
  // every second one offered (the whole run at half the resolution), instead
  // of dropping the oldest.
  constructor(name, color, capacity, keepAll) {
    this.name = name; this.color = color; this.capacity = capacity; this.keepAll = !!keepAll;
    this.t = new Float64Array(capacity); this.v = new Float64Array(capacity);
    this.start = 0; this.length = 0; this.every = 1; this.skipped = 0;
  }
  push(t, v) {
    if (this.every > 1) {
      if (++this.skipped < this.every) return;
      this.skipped = 0;
    }
    if (this.keepAll && this.length === this.capacity) this.halve();
    const at = (this.start + this.length) % this.capacity;
    this.t[at] = t; this.v[at] = v;
    if (this.length < this.capacity) this.length++; else this.start = (this.start + 1) % this.capacity;
  }
  halve() {
    const kept = Math.ceil(this.length / 2);
    for (let i = 0; i < kept; i++) {
      const k = (this.start + 2 * i) % this.capacity;
      this.t[i] = this.t[k]; this.v[i] = this.v[k];
    }
    this.start = 0; this.length = kept; this.every *= 2; this.skipped = 0;
  }
  clear() { this.start = 0; this.length = 0; this.every = 1; this.skipped = 0; }
  at(i) { const k = (this.start + i) % this.capacity; return [this.t[k], this.v[k]]; }
  last() { return this.length ? this.at(this.length - 1) : null; }
}

class LineChart {
  // options: span (seconds shown; 0 = everything), capacity (points kept per
  // series), keepAll (a full series thins itself out rather than dropping its oldest points)
  constructor(canvas, options) {
    this.canvas = canvas; this.ctx = canvas.getContext("2d");
    this.span = options.span || 0; this.capacity = options.capacity || 10000; this.keepAll = !!options.keepAll;
    this.series = new Map(); this.marks = []; this.band = null; this.dirty = true;
    this.frameTimes = [];
    const loop = () => { if (this.dirty) this.draw(); requestAnimationFrame(loop); };
    requestAnimationFrame(loop);
  }
  add(name, t, v, color) {
    let s = this.series.get(name);
    if (!s) {
      s = new Series(name, color || LineChart.colors[this.series.size % LineChart.colors.length], this.capacity, this.keepAll);
      this.series.set(name, s);
    }
    s.push(t, v); this.dirty = true;
  }
  points() { let n = 0; for (const s of this.series.values()) n += s.length; return n; }
  clear() { for (const s of this.series.values()) s.clear(); this.marks = []; this.dirty = true; }
  mark(t) { this.marks = [t]; this.dirty = true; }
  setBand(low, high) { this.band = [low, high]; this.dirty = true; }
  range() {
    let t1 = -Infinity, t0 = Infinity;
    for (const s of this.series.values()) if (s.length) { t1 = Math.max(t1, s.last()[0]); t0 = Math.min(t0, s.at(0)[0]); }
    if (!isFinite(t1)) return null;
    if (this.span) t0 = Math.max(t0, t1 - this.span);
    if (t1 - t0 < 1e-3) t1 = t0 + 1;
    return [t0, t1];
  }
  draw() {
    const began = performance.now();
    this.dirty = false;
    const { ctx, canvas } = this, W = canvas.width, H = canvas.height, L = 52, R = 8, T = 8, B = 22;
    ctx.clearRect(0, 0, W, H);
    const tr = this.range();
    ctx.font = "11px sans-serif"; ctx.fillStyle = "#556"; ctx.strokeStyle = "#ccd";
    ctx.strokeRect(L, T, W - L - R, H - T - B);
    if (!tr) { ctx.fillText("no data yet", L + 10, T + 20); return; }
    const [t0, t1] = tr, cols = W - L - R;
    // Each series reduced to (min, max) per column over the window shown.
    const reduced = []; let lo = Infinity, hi = -Infinity;
    for (const s of this.series.values()) {
      const mins = new Float64Array(cols).fill(Infinity), maxs = new Float64Array(cols).fill(-Infinity);
      for (let i = 0; i < s.length; i++) {
        const k = (s.start + i) % s.capacity, t = s.t[k];
        if (t < t0) continue;
        const c = Math.min(cols - 1, Math.floor((t - t0) / (t1 - t0) * (cols - 1)));
        const v = s.v[k];
        if (v < mins[c]) mins[c] = v; if (v > maxs[c]) maxs[c] = v;
        if (v < lo) lo = v; if (v > hi) hi = v;
      }
      reduced.push([s, mins, maxs]);
    }
    if (this.band) { lo = Math.min(lo, this.band[0]); hi = Math.max(hi, this.band[1]); }
    if (!isFinite(lo)) return;
    if (hi - lo < 1e-9) { lo -= 1; hi += 1; }
    const pad = (hi - lo) * 0.08; lo -= pad; hi += pad;
    const y = v => T + (H - T - B) * (1 - (v - lo) / (hi - lo));
    const x = t => L + (t - t0) / (t1 - t0) * (cols - 1);
    if (this.band) {
      ctx.fillStyle = "rgba(40,160,80,0.15)";
      ctx.fillRect(L, y(this.band[1]), cols, y(this.band[0]) - y(this.band[1]));
    }
    ctx.fillStyle = "#556";
    for (let i = 0; i <= 4; i++) {
      const v = lo + (hi - lo) * i / 4, yy = y(v);
      ctx.fillText(Math.abs(v) >= 100 ? v.toFixed(0) : v.toFixed(2), 2, yy + 4);
      ctx.beginPath(); ctx.moveTo(L, yy); ctx.lineTo(W - R, yy); ctx.strokeStyle = "#eef"; ctx.stroke();
    }
    for (let i = 0; i <= 4; i++) {
      const t = t0 + (t1 - t0) * i / 4;
      ctx.fillText(t.toFixed(1) + " s", x(t) - 14, H - 6);
    }
    for (const [s, mins, maxs] of reduced) {
      ctx.beginPath(); ctx.strokeStyle = s.color; ctx.lineWidth = 1.5;
      let started = false;
      for (let c = 0; c < cols; c++) {
        if (mins[c] === Infinity) continue;
        const xx = L + c;
        if (!started) { ctx.moveTo(xx, y(mins[c])); started = true; } else ctx.lineTo(xx, y(mins[c]));
        if (maxs[c] !== mins[c]) ctx.lineTo(xx, y(maxs[c]));
      }
      ctx.stroke();
    }
    let lx = L + 8;
    for (const s of this.series.values()) {
      ctx.fillStyle = s.color; ctx.fillRect(lx, T + 4, 10, 3);
      ctx.fillStyle = "#334"; ctx.fillText(s.name, lx + 13, T + 10); lx += ctx.measureText(s.name).width + 28;
    }
    for (const m of this.marks) {
      if (m < t0 || m > t1) continue;
      ctx.beginPath(); ctx.strokeStyle = "#e08a00"; ctx.lineWidth = 2; ctx.moveTo(x(m), T); ctx.lineTo(x(m), H - B); ctx.stroke();
    }
    this.frameTimes.push(performance.now() - began);
    if (this.frameTimes.length > 600) this.frameTimes.shift();
  }
}
LineChart.colors = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#8c564b", "#e377c2", "#17becf"];
window.LineChart = LineChart;
