// The viewer of build/web in headless Chromium, opened from file:// as someone
// would open it from a folder: the vectors through the #open input, their
// pixels read back from the canvas and compared with the vectors' PBMs and
// palettes, the error lines of damaged files, pages and navigation, zoom, and
// that no request leaves the page. Also saves docs/viewer.png for the README.
//
// QUIB_WEB_DIR (default build/web) and QUIB_VECTORS_DIR (default
// ../shared/vectors) say where the viewer and the vectors are.
"use strict";
const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("child_process");
const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");
const { pathToFileURL } = require("url");
const { startBrowser } = require("./browser.js");
const { readPbm } = require("./pbm.js");

const REPO = path.resolve(__dirname, "../..");
const WEB_DIR = path.resolve(process.env.QUIB_WEB_DIR || path.join(REPO, "build/web"));
const VECTORS = path.resolve(process.env.QUIB_VECTORS_DIR || path.join(REPO, "../shared/vectors"));
const PAGE_URL = pathToFileURL(path.join(WEB_DIR, "index.html")).href;

// How the C API words the end of a damaged decode, by the vector's covers.
const DAMAGE_TEXT = { truncated: "truncated", "corrupt-tree": "corrupt data", "stop-mode": "stop code" };

// The vectors whose header gives the sizes a host loads them with, as the
// C API's own tests choose them: files shorter than a header and refused host
// words (result -13) expect nothing of the file itself. Each with the rows it
// decodes to, the pixel value that is black, and the error line it ends with.
function vectorCases() {
  const index = JSON.parse(fs.readFileSync(path.join(VECTORS, "INDEX.json"), "utf8"));
  const cases = [];
  for (const entry of index.vectors) {
    const v = JSON.parse(fs.readFileSync(path.join(VECTORS, entry.name + ".json"), "utf8"));
    const file = fs.readFileSync(path.join(VECTORS, v.file));
    if (file.length < 24 || v.expect.result === -13) continue;
    const width = file.readUInt16LE(16);
    const height = file.readUInt16LE(18);
    if (v.load.width !== width || v.load.height !== height) continue;
    // A file the format does not recognise is refused whole, as the C API refuses it.
    const foreign = file.toString("latin1", 0, 4) !== "QUIB" || file[20] !== 1;
    const rows = foreign ? 0 : v.expect.deliveries.length;
    const palette = v.expect.palette;
    const blackValue =
      palette && palette.length >= 2
        ? palette.findIndex((q) => q[0] + q[1] + q[2] === 0)
        : v.covers.includes("palette-white-first")
          ? 1
          : 0;
    let error = null;
    if (foreign) {
      error = v.file + ": not a QUIB file";
    } else if (v.expect.result !== 1) {
      const damage = Object.keys(DAMAGE_TEXT).find((tag) => v.covers.includes(tag));
      assert.ok(damage, v.name + ": no damage among its covers");
      error = `${v.file}: ${DAMAGE_TEXT[damage]} after row ${rows} of ${height}`;
    }
    const image = rows > 0 ? readPbm(path.join(VECTORS, v.expect.image)) : null;
    if (image) assert.deepEqual([image.width, image.height], [width, rows], v.name + ": its PBM");
    cases.push({ name: v.name, path: path.join(VECTORS, v.file), file: v.file, foreign, width, height, rows, blackValue, error, image });
  }
  return cases;
}

// In the page: the current canvas's black pixels as packed rows (base64) for
// the first `rows` rows, how many of those pixels are neither opaque black nor
// opaque white, and how many pixels past them were painted at all.
function readCanvas(rows) {
  const canvas = document.querySelector("canvas.page");
  const { width, height } = canvas;
  if (width === 0 || height === 0) return { black: "", odd: 0, paintedPastEnd: 0 };
  const data = canvas.getContext("2d").getImageData(0, 0, width, height).data;
  const rowBytes = (width + 7) >> 3;
  const black = new Uint8Array(rowBytes * rows);
  let odd = 0;
  let paintedPastEnd = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      if (y >= rows) {
        if (data[i + 3] !== 0) paintedPastEnd++;
        continue;
      }
      const isBlack = data[i] === 0 && data[i + 1] === 0 && data[i + 2] === 0;
      const isWhite = data[i] === 255 && data[i + 1] === 255 && data[i + 2] === 255;
      if (data[i + 3] !== 255 || !(isBlack || isWhite)) odd++;
      if (isBlack) black[y * rowBytes + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  let text = "";
  for (let i = 0; i < black.length; i += 4096) text += String.fromCharCode(...black.subarray(i, i + 4096));
  return { black: btoa(text), odd, paintedPastEnd };
}

// The expected black pixels of a vector, from its PBM (a 1 bit is value 1).
function expectedBlack(c) {
  const bits = Buffer.from(c.image.bits);
  if (c.blackValue === 0) for (let i = 0; i < bits.length; i++) bits[i] = ~bits[i] & 0xff;
  const rowBytes = (c.width + 7) >> 3;
  const tail = c.width & 7 ? (0xff << (8 - (c.width & 7))) & 0xff : 0xff;
  for (let y = 0; y < c.rows; y++) bits[y * rowBytes + rowBytes - 1] &= tail;
  return bits.toString("base64");
}

// Opens files through #open and waits until the first of them is shown and
// decoded: a canvas that is no longer decoding, or an error line.
async function open(page, files) {
  const input = await page.$("#open");
  await input.uploadFile(...files);
  const name = path.basename(files[0]);
  await page.waitForFunction(
    (n) => {
      const shown = document.querySelector("#position").textContent.endsWith(": " + n);
      const canvas = document.querySelector("canvas.page");
      const done = canvas && canvas.dataset.name === n && canvas.dataset.state !== "decoding";
      return shown && (done || (!canvas && document.querySelector(".error")));
    },
    { timeout: 30000 },
    name,
  );
}

async function shownState(page) {
  return page.evaluate(() => {
    const canvas = document.querySelector("canvas.page");
    const errors = [...document.querySelectorAll(".error")].map((e) => e.textContent);
    return canvas
      ? { name: canvas.dataset.name, width: +canvas.dataset.width, height: +canvas.dataset.height, errors, canvas: true }
      : { errors, canvas: false };
  });
}

// Requests other than the viewer's own files and the blobs it makes.
function foreignRequests(page) {
  const own = pathToFileURL(WEB_DIR).href + "/";
  return page.requests.filter((url) => !url.startsWith(own) && !url.startsWith("blob:") && !url.startsWith("data:"));
}

describe("the viewer in Chromium", () => {
  let chromium;
  before(async () => {
    assert.ok(fs.existsSync(path.join(WEB_DIR, "index.html")), "no viewer in " + WEB_DIR + " (scripts/build-web.sh)");
    chromium = await startBrowser();
  });
  after(async () => {
    if (chromium) await chromium.stop();
  });

  async function viewerPage(viewport) {
    const page = await chromium.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(e.message));
    page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
    page.problems = problems;
    await page.setViewport(viewport || { width: 1200, height: 800 });
    await page.goto(PAGE_URL, { waitUntil: "load" });
    return page;
  }

  it("shows every vector as its PBM and palette say, and the error line of a damaged one", async () => {
    const cases = vectorCases();
    assert.ok(cases.length > 40, "vectors in " + VECTORS);
    const page = await viewerPage();
    for (const c of cases) {
      await open(page, [c.path]);
      const shown = await shownState(page);
      assert.deepEqual(shown.errors, c.error ? [c.error] : [], c.name + ": error line");
      if (c.foreign) {
        assert.equal(shown.canvas, false, c.name + ": a canvas for a foreign file");
        continue;
      }
      assert.deepEqual(
        { name: shown.name, width: shown.width, height: shown.height },
        { name: c.file, width: c.width, height: c.height },
        c.name,
      );
      const got = await page.evaluate(readCanvas, c.rows);
      assert.equal(got.odd, 0, c.name + ": pixels neither black nor white");
      assert.equal(got.paintedPastEnd, 0, c.name + ": rows painted past the damage");
      if (c.rows > 0) assert.equal(got.black, expectedBlack(c), c.name + ": black pixels");
    }
    assert.deepEqual(page.problems, []);
    assert.deepEqual(foreignRequests(page), []);
    await page.close();
  });

  it("names a file that is not a QUIB file, and shows no canvas for it", async () => {
    const page = await viewerPage();
    await open(page, [path.join(VECTORS, "short-file-23.quib")]);
    assert.deepEqual(await shownState(page), {
      canvas: false,
      errors: ["short-file-23.quib: not a QUIB file (23 bytes, shorter than its header)"],
    });
    assert.deepEqual(foreignRequests(page), []);
    await page.close();
  });

  it("sizes a page's canvas by the rows decoded, never by the header's claim", async () => {
    // img-a4-2480's first 24 and 200 bytes, their header claiming 16384 x
    // 16384 (a 1 GiB canvas, which the viewer's limits admit).
    const work = fs.mkdtempSync(path.join(os.tmpdir(), "quib-web-claims-"));
    const cases = [
      ["claim-header.quib", 24, "truncated after row 0 of 16384"],
      ["claim-rows.quib", 200, "stop code after row 11 of 16384"],
    ];
    const page = await chromium.newPage();
    // Every canvas size the page sets, so that a canvas made at the claim and
    // trimmed later is seen.
    await page.evaluateOnNewDocument(() => {
      window.largestCanvas = 0;
      const height = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, "height");
      Object.defineProperty(HTMLCanvasElement.prototype, "height", {
        get: height.get,
        set(value) {
          height.set.call(this, value);
          window.largestCanvas = Math.max(window.largestCanvas, this.width * this.height);
        },
      });
    });
    await page.goto(PAGE_URL, { waitUntil: "load" });
    try {
      for (const [name, length, text] of cases) {
        const bytes = Buffer.from(fs.readFileSync(path.join(VECTORS, "img-a4-2480.quib")).subarray(0, length));
        bytes.writeUInt16LE(16384, 16);
        bytes.writeUInt16LE(16384, 18);
        fs.writeFileSync(path.join(work, name), bytes);
        await open(page, [path.join(work, name)]);
        const got = await page.evaluate(() => {
          const canvas = document.querySelector("canvas.page");
          return {
            errors: [...document.querySelectorAll(".error")].map((e) => e.textContent),
            size: [canvas.width, canvas.height, +canvas.dataset.rows],
            largest: window.largestCanvas,
          };
        });
        const rows = Number(text.match(/after row (\d+)/)[1]);
        assert.deepEqual(got.errors, [name + ": " + text]);
        assert.deepEqual(got.size, [16384, rows, rows], name + ": canvas width, height and rows");
        assert.ok(got.largest <= 16384 * 64, name + ": a canvas of " + got.largest + " pixels");
      }
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }
    await page.close();
  });

  it("gives two files opened together two pages, with keys and buttons between them", async () => {
    const page = await viewerPage();
    const first = path.join(VECTORS, "img-text-page.quib");
    const second = path.join(VECTORS, "d1-truncated-later-block.quib");
    await open(page, [first, second]);
    const state = () =>
      page.evaluate(() => ({
        name: document.querySelector("canvas.page").dataset.name,
        pages: document.querySelectorAll("#pages li").length,
        canvases: document.querySelectorAll("canvas.page").length,
        previous: document.querySelector("#previous").disabled,
        next: document.querySelector("#next").disabled,
        errors: [...document.querySelectorAll(".error")].map((e) => e.textContent),
      }));
    const one = { name: "img-text-page.quib", pages: 2, canvases: 1, previous: true, next: false, errors: [] };
    const two = {
      name: "d1-truncated-later-block.quib",
      pages: 2,
      canvases: 1,
      previous: false,
      next: true,
      errors: ["d1-truncated-later-block.quib: truncated after row 14 of 40"],
    };
    assert.deepEqual(await state(), one);
    await page.keyboard.press("n");
    assert.deepEqual(await state(), two);
    await page.keyboard.press("n"); // past the last page: stays
    assert.deepEqual(await state(), two);
    await page.click("#previous");
    assert.deepEqual(await state(), one);
    await page.keyboard.press("PageDown");
    assert.deepEqual(await state(), two);
    await page.keyboard.press("p");
    assert.deepEqual(await state(), one);
    await page.click("#pages li:nth-child(2) button");
    assert.deepEqual(await state(), two);
    assert.deepEqual(foreignRequests(page), []);
    await page.close();
  });

  it("zooms by keys, buttons and ctrl-wheel, and fits the page to the width", async () => {
    const page = await viewerPage({ width: 800, height: 600 });
    await open(page, [path.join(VECTORS, "img-text-page.quib")]); // 400 x 300
    const shownWidth = () => page.$eval("canvas.page", (c) => parseFloat(c.style.width));
    assert.equal(await shownWidth(), 400);
    await page.keyboard.press("+");
    assert.equal(await shownWidth(), 500);
    await page.keyboard.press("-");
    assert.equal(await shownWidth(), 400);
    await page.click("#zoom-out");
    assert.equal(await shownWidth(), 320);
    await page.keyboard.press("0");
    assert.equal(await shownWidth(), 400);
    await page.click("#zoom-in");
    assert.equal(await shownWidth(), 500);
    await page.click("#fit-width");
    const room = await page.$eval("#view", (v) => {
      const s = getComputedStyle(v);
      return v.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
    });
    assert.ok(Math.abs((await shownWidth()) - room) < 1, "fit to width");
    await page.keyboard.press("0");
    const box = await page.$eval("#view", (v) => {
      const r = v.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    await page.mouse.move(box.x, box.y);
    await page.keyboard.down("Control");
    await page.mouse.wheel({ deltaY: -100 });
    await page.keyboard.up("Control");
    await page.waitForFunction(() => parseFloat(document.querySelector("canvas.page").style.width) === 500);
    await page.close();
  });

  it("can be used with the keyboard alone: Tab reaches every control and page", async () => {
    const page = await viewerPage();
    await open(page, [path.join(VECTORS, "img-text-page.quib"), path.join(VECTORS, "img-width-9.quib")]);
    const reached = new Set();
    for (let i = 0; i < 20; i++) {
      await page.keyboard.press("Tab");
      reached.add(
        await page.evaluate((el = document.activeElement) => el.id || (el.closest("#pages") ? "page " + el.textContent : el.tagName)),
      );
    }
    for (const id of ["open", "next", "zoom-out", "zoom-in", "actual-size", "fit-width", "save", "view"]) {
      assert.ok(reached.has(id), id + " not reached: " + [...reached].join(", "));
    }
    assert.ok(reached.has("page img-text-page.quib") && reached.has("page img-width-9.quib"), [...reached].join(", "));
    // A page button opens its page with Enter.
    await page.focus("#pages li:nth-child(2) button");
    await page.keyboard.press("Enter");
    assert.equal(await page.$eval("canvas.page", (c) => c.dataset.name), "img-width-9.quib");
    await page.close();
  });

  it("fits a phone's screen: the toolbar and the page list stay within its width", async () => {
    const page = await viewerPage({ width: 360, height: 640, isMobile: true, hasTouch: true });
    await open(page, [path.join(VECTORS, "img-text-page.quib"), path.join(VECTORS, "img-width-9.quib")]);
    const widths = await page.evaluate(() => ({
      document: document.documentElement.scrollWidth,
      toolbar: document.querySelector(".toolbar").scrollWidth,
    }));
    assert.ok(widths.document <= 360 && widths.toolbar <= 360, JSON.stringify(widths));
    await page.close();
  });

  it("opens a dropped file as it opens a chosen one", async () => {
    const page = await viewerPage();
    const bytes = fs.readFileSync(path.join(VECTORS, "img-width-9.quib")).toString("base64");
    await page.evaluate((b64) => {
      const transfer = new DataTransfer();
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], "dropped.quib"));
      document.querySelector("#view").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, bytes);
    await page.waitForSelector('canvas.page[data-name="dropped.quib"][data-state="done"]');
    assert.deepEqual(await shownState(page), { name: "dropped.quib", width: 9, height: 11, errors: [], canvas: true });
    await page.close();
  });

  it("saves the current page as a PNG of its pixels, named for the file", async () => {
    const page = await viewerPage();
    const downloads = fs.mkdtempSync(path.join(os.tmpdir(), "quib-web-downloads-"));
    try {
      const session = await page.createCDPSession();
      await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
      const c = vectorCases().find((v) => v.name === "d1-truncated-later-block");
      await open(page, [c.path]);
      await page.click("#save");
      const saved = path.join(downloads, "d1-truncated-later-block.png");
      for (let i = 0; i < 100 && !fs.existsSync(saved); i++) await new Promise((r) => setTimeout(r, 100));
      // netpbm reads it back: the rows before the damage, black where the
      // vector's rows are black.
      const ppm = execFileSync("pngtopnm", [saved]);
      const header = ppm.toString("latin1", 0, 15).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
      assert.ok(header, "a PPM of the PNG");
      assert.deepEqual([+header[1], +header[2]], [c.width, c.rows]);
      const pixels = ppm.subarray(header[0].length);
      const rowBytes = (c.width + 7) >> 3;
      const black = Buffer.alloc(rowBytes * c.rows);
      for (let y = 0; y < c.rows; y++) {
        for (let x = 0; x < c.width; x++) if (pixels[(y * c.width + x) * 3] === 0) black[y * rowBytes + (x >> 3)] |= 0x80 >> (x & 7);
      }
      assert.equal(black.toString("base64"), expectedBlack(c));
    } finally {
      fs.rmSync(downloads, { recursive: true, force: true });
    }
    assert.deepEqual(foreignRequests(page), []);
    await page.close();
  });

  it("works from a static server as from the disk", async () => {
    const server = http.createServer((request, response) => {
      const name = new URL(request.url, "http://127.0.0.1").pathname.slice(1) || "index.html";
      const file = path.join(WEB_DIR, path.basename(name));
      if (!fs.existsSync(file)) {
        response.writeHead(404).end();
        return;
      }
      const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };
      response.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
      response.end(fs.readFileSync(file));
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const origin = "http://127.0.0.1:" + server.address().port + "/";
    try {
      const page = await viewerPage();
      await page.goto(origin, { waitUntil: "load" });
      const c = vectorCases().find((v) => v.name === "img-text-page");
      await open(page, [c.path]);
      assert.equal((await page.evaluate(readCanvas, c.rows)).black, expectedBlack(c));
      const foreign = page.requests.filter((u) => !u.startsWith(origin) && !u.startsWith("blob:") && !u.startsWith("file:"));
      assert.deepEqual(foreign, []);
      assert.deepEqual(page.problems, []);
      await page.close();
    } finally {
      await new Promise((resolve) => server.close(resolve));
    }
  });

  it("saves a screenshot of the viewer on the bundled sample for the README", async () => {
    const page = await viewerPage({ width: 1200, height: 560 });
    await open(page, [path.join(REPO, "samples/sample.quib")]);
    await page.click("#fit-width");
    await page.mouse.move(0, 0);
    const shot = path.join(os.tmpdir(), "quib-viewer-" + process.pid + ".png");
    await page.screenshot({ path: shot });
    fs.copyFileSync(shot, path.join(REPO, "docs/viewer.png.tmp"));
    fs.renameSync(path.join(REPO, "docs/viewer.png.tmp"), path.join(REPO, "docs/viewer.png"));
    fs.rmSync(shot);
    assert.deepEqual(page.problems, []);
    assert.deepEqual(foreignRequests(page), []);
    await page.close();
  });
});
