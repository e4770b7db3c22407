// Draws the application icon (256 x 256 RGBA PNG) into src/assets/app-icon.png.
// Run with: node tools/make-icon.mjs
import { deflateSync } from 'node:zlib';
import { writeFileSync } from 'node:fs';

const N = 256, S = 4; // size, supersampling
const px = new Float64Array(N * N * 4);

function cover(x, y, fn) {
  let hits = 0;
  for (let i = 0; i < S; i++) for (let j = 0; j < S; j++) if (fn(x + (i + 0.5) / S, y + (j + 0.5) / S)) hits++;
  return hits / (S * S);
}
function paint(fn, [r, g, b], alpha = 1) {
  for (let y = 0; y < N; y++)
    for (let x = 0; x < N; x++) {
      const a = cover(x, y, fn) * alpha;
      if (!a) continue;
      const k = (y * N + x) * 4;
      const da = px[k + 3];
      const oa = a + da * (1 - a);
      for (const [c, v] of [[0, r], [1, g], [2, b]]) px[k + c] = (v * a + px[k + c] * da * (1 - a)) / oa;
      px[k + 3] = oa;
    }
}
const roundedSquare = (x, y) => {
  const r = 52, m = 8;
  const cx = Math.min(Math.max(x, m + r), N - m - r), cy = Math.min(Math.max(y, m + r), N - m - r);
  return (x - cx) ** 2 + (y - cy) ** 2 <= r * r && x >= m && x <= N - m && y >= m && y <= N - m;
};
const ring = (cx, cy, r, w) => (x, y) => Math.abs(Math.hypot(x - cx, y - cy) - r) <= w / 2;
const segment = (ax, ay, bx, by, w) => (x, y) => {
  const dx = bx - ax, dy = by - ay;
  const t = Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(x - ax - t * dx, y - ay - t * dy) <= w / 2;
};
const star = (cx, cy, R, r) => (x, y) => {
  const dx = Math.abs(x - cx), dy = Math.abs(y - cy);
  // four points on the axes: inside when |dx|/R + |dy|/r <= 1 or the other way round (a concave star)
  return Math.sqrt(dx / R) + Math.sqrt(dy / R) <= 1 || Math.hypot(dx, dy) <= r;
};

paint(roundedSquare, [22, 27, 34]);
for (const r of [40, 70, 100]) paint((x, y) => roundedSquare(x, y) && ring(128, 128, r, 2)(x, y), [255, 255, 255], 0.06);
const c = [128, 124];
paint(segment(70, 64, c[0], c[1], 14), [56, 170, 255]);
paint(segment(186, 64, c[0], c[1], 14), [52, 211, 130]);
paint(segment(c[0], c[1], 128, 196, 14), [52, 211, 130]);
for (const [x, y, col] of [[70, 64, [56, 170, 255]], [186, 64, [52, 211, 130]], [128, 196, [52, 211, 130]]]) {
  paint((a, b) => Math.hypot(a - x, b - y) <= 17, [22, 27, 34]);
  paint(ring(x, y, 13, 8), col);
}
paint(star(c[0], c[1], 30, 7), [255, 255, 255]);

// PNG encoding
const raw = Buffer.alloc(N * (N * 4 + 1));
for (let y = 0; y < N; y++) {
  raw[y * (N * 4 + 1)] = 0;
  for (let x = 0; x < N * 4; x++) raw[y * (N * 4 + 1) + 1 + x] = Math.round(Math.min(1, x % 4 === 3 ? px[y * N * 4 + x] : px[y * N * 4 + x] / 255) * 255);
}
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type), data]);
  const c = Buffer.alloc(4);
  c.writeUInt32BE(crc(td));
  return Buffer.concat([len, td, c]);
};
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(N, 0);
ihdr.writeUInt32BE(N, 4);
ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', ihdr),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
writeFileSync(new URL('../src/assets/app-icon.png', import.meta.url), png);
