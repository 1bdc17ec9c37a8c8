// The viewer's decoder, in a Web Worker so that the page stays responsive on a
// large page. Runs after quib.js and the module's bytes (QUIB_WASM_BASE64), put
// together by scripts/build-web.sh into one script the page starts from a blob.
//
// Takes {id, name, buffer} (the file's bytes) and answers, for that id:
//   {type: "info", width, height, whiteFirst}     once the header is read
//   {type: "band", y, rows, pixels}               RGBA rows from row y on, transferred
//   {type: "end", rows, error}                    error: null, or the one-line message
"use strict";

// Canvases of up to this many pixels are what Chromium draws.
const MAX_PIXELS = 268435456;
// About a megapixel a band: a 600-dpi page shows in steps that each take a few milliseconds.
const BAND_PIXELS = 1 << 20;
const BLACK = 0xff000000; // RGBA bytes 0, 0, 0, 255 on a little-endian word
const WHITE = 0xffffffff;

const quib = QuibWasm.instantiateSync(
  Uint8Array.from(atob(QUIB_WASM_BASE64), (c) => c.charCodeAt(0)),
);

// The 8 pixels of every byte, for each polarity.
function pixelTable(whiteFirst) {
  const table = new Uint32Array(256 * 8);
  const blackValue = whiteFirst ? 1 : 0;
  for (let b = 0; b < 256; b++) {
    for (let i = 0; i < 8; i++) table[b * 8 + i] = ((b >> (7 - i)) & 1) === blackValue ? BLACK : WHITE;
  }
  return table;
}
const tables = [pixelTable(false), pixelTable(true)];

// The error line: a QuibError names the file; a trap of the module (out of
// memory) does not.
function named(name, e) {
  return e instanceof QuibWasm.QuibError ? e.message : name + ": " + e.message;
}

function decode(id, name, bytes) {
  let d;
  try {
    d = quib.open(bytes, name, { maxPixels: MAX_PIXELS });
  } catch (e) {
    postMessage({ id, type: "end", rows: 0, error: named(name, e) });
    return;
  }
  const { width, height } = d;
  postMessage({ id, type: "info", width, height, whiteFirst: d.whiteFirst });
  const table = tables[d.whiteFirst ? 1 : 0];
  const bandRows = Math.max(1, Math.floor(BAND_PIXELS / Math.max(width, 1)));
  const fullBytes = width >>> 3;
  const tailBits = width & 7;
  let error = null;
  let y = 0;
  try {
    while (y < height && error === null) {
      const rows = Math.min(bandRows, height - y);
      const pixels = new Uint32Array(width * rows);
      let got = 0;
      try {
        for (; got < rows; got++) {
          const row = d.nextRow();
          if (row === null) break;
          let p = got * width;
          for (let j = 0; j < fullBytes; j++, p += 8) {
            const t = row[j] << 3;
            pixels[p] = table[t];
            pixels[p + 1] = table[t + 1];
            pixels[p + 2] = table[t + 2];
            pixels[p + 3] = table[t + 3];
            pixels[p + 4] = table[t + 4];
            pixels[p + 5] = table[t + 5];
            pixels[p + 6] = table[t + 6];
            pixels[p + 7] = table[t + 7];
          }
          for (let i = 0, t = row[fullBytes] << 3; i < tailBits; i++) pixels[p + i] = table[t + i];
        }
      } catch (e) {
        error = named(name, e);
      }
      if (got > 0 && width > 0) {
        const buffer = got === rows ? pixels.buffer : pixels.buffer.slice(0, got * width * 4);
        postMessage({ id, type: "band", y, rows: got, pixels: buffer }, [buffer]);
      }
      y += got;
      if (got < rows) break;
    }
  } finally {
    d.close();
  }
  postMessage({ id, type: "end", rows: y, error });
}

onmessage = (event) => {
  const { id, name, buffer } = event.data;
  decode(id, name, new Uint8Array(buffer));
};
