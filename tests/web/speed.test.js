// Decoding the corpus in Chromium (quib.js over quib.wasm) against the native
// library on the same machine (quib-bench-decode, the C API from memory). The
// corpus pages are made QUIB files by our own `quib encode`. Prints the ratio
// of the two; asserts only that the browser's rows are the pages' pixels.
//
// QUIB_CLI and QUIB_BENCH_DECODE name the native programs (default: the
// release build's), QUIB_CORPUS_DIR the corpus (default ../shared/corpus),
// QUIB_SPEED_ROUNDS the rounds of each side (default 5).
"use strict";
const { it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { pathToFileURL } = require("url");
const { startBrowser } = require("./browser.js");
const { readPbm } = require("./pbm.js");

const REPO = path.resolve(__dirname, "../..");
const WEB_DIR = path.resolve(process.env.QUIB_WEB_DIR || path.join(REPO, "build/web"));
const CORPUS = path.resolve(process.env.QUIB_CORPUS_DIR || path.join(REPO, "../shared/corpus"));
const CLI = process.env.QUIB_CLI || path.join(REPO, "build/release/tools/quib");
const BENCH = process.env.QUIB_BENCH_DECODE || path.join(REPO, "build/release/bench/quib-bench-decode");
const ROUNDS = Number(process.env.QUIB_SPEED_ROUNDS || 5);

let chromium;
let work;
before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), "quib-web-speed-"));
  chromium = await startBrowser();
});
after(async () => {
  if (chromium) await chromium.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// In the page: the module and the files, kept for the rounds; each file
// decoded once, since the engine compiles a module's functions quickly at
// first and optimised once they run hot. Gives each file's black pixels as
// packed rows (base64), to check.
async function loadInPage(wasm, files) {
  window.quib = await QuibWasm.instantiate(Uint8Array.from(atob(wasm), (c) => c.charCodeAt(0)));
  window.files = files.map((file) => Uint8Array.from(atob(file), (c) => c.charCodeAt(0)));
  return window.files.map((bytes) => {
    const image = window.quib.decode(bytes);
    const black = image.whiteFirst ? image.rows : image.rows.map((b) => ~b & 0xff);
    const tail = image.width & 7 ? (0xff << (8 - (image.width & 7))) & 0xff : 0xff;
    for (let y = 0; y < image.height; y++) black[y * image.rowBytes + image.rowBytes - 1] &= tail;
    let text = "";
    for (let i = 0; i < black.length; i += 4096) text += String.fromCharCode(...black.subarray(i, i + 4096));
    return btoa(text);
  });
}

// In the page: one round, a decode time of each file in milliseconds. The
// page's clock ticks in 0.1 ms, so a short decode is repeated to 10 ms.
function roundInPage() {
  return window.files.map((bytes) => {
    let start = performance.now();
    window.quib.decode(bytes);
    const repeats = Math.max(1, Math.ceil(10 / Math.max(performance.now() - start, 0.1)));
    start = performance.now();
    for (let i = 0; i < repeats; i++) window.quib.decode(bytes);
    return (performance.now() - start) / repeats;
  });
}

const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];

it("decodes the corpus in the browser to its pages, and prints the speed against native", async (t) => {
  for (const program of [CLI, BENCH]) assert.ok(fs.existsSync(program), program + ": not built (preset release)");
  const pages = fs.readdirSync(CORPUS).filter((n) => n.endsWith(".pbm")).sort();
  assert.ok(pages.length > 0, "no pages in " + CORPUS);
  const files = pages.map((page) => {
    const file = path.join(work, page.replace(/\.pbm$/, ".quib"));
    execFileSync(CLI, ["encode", path.join(CORPUS, page), file]);
    return file;
  });

  // Rounds alternate between the two sides, so that the machine's drift
  // weighs on both alike; each side's figure of a page is its median.
  const page = await chromium.newPage();
  await page.evaluate(fs.readFileSync(path.join(WEB_DIR, "quib.js"), "utf8"));
  const black = await page.evaluate(
    loadInPage,
    fs.readFileSync(path.join(WEB_DIR, "quib.wasm")).toString("base64"),
    files.map((f) => fs.readFileSync(f).toString("base64")),
  );
  const nativeRounds = [];
  const browserRounds = [];
  for (let r = 0; r < ROUNDS; r++) {
    const times = execFileSync(BENCH, ["3", ...files], { encoding: "utf8" })
      .trim()
      .split("\n")
      .map((line) => Number(line.split(" ")[0]) / 1e6);
    assert.equal(times.length, files.length);
    nativeRounds.push(times);
    browserRounds.push(await page.evaluate(roundInPage));
  }
  assert.deepEqual(page.requests.filter((u) => !u.startsWith("about:")), []);
  await page.close();
  const native = files.map((_, i) => median(nativeRounds.map((times) => times[i])));
  const browser = files.map((_, i) => ({ ms: median(browserRounds.map((times) => times[i])), black: black[i] }));

  let logSum = 0;
  for (let i = 0; i < pages.length; i++) {
    const pbm = readPbm(path.join(CORPUS, pages[i]));
    assert.equal(browser[i].black, Buffer.from(pbm.bits).toString("base64"), pages[i] + ": rows");
    const ratio = browser[i].ms / native[i];
    logSum += Math.log(ratio);
    t.diagnostic(`${pages[i]}: browser ${browser[i].ms.toFixed(2)} ms, native ${native[i].toFixed(2)} ms, ${ratio.toFixed(2)}x`);
  }
  // The viewer on the largest 600-dpi page: drawn band by band as the worker decodes.
  const candidates = files.some((f) => f.includes("600dpi")) ? files.filter((f) => f.includes("600dpi")) : files;
  const largest = candidates.reduce((a, b) => (fs.statSync(b).size > fs.statSync(a).size ? b : a));
  const viewer = await chromium.newPage();
  await viewer.goto(pathToFileURL(path.join(WEB_DIR, "index.html")).href, { waitUntil: "load" });
  await viewer.evaluate(() => {
    window.rowsSeen = [];
    new MutationObserver((records) => {
      for (const r of records) if (r.attributeName === "data-rows") window.rowsSeen.push(Number(r.target.dataset.rows));
    }).observe(document.querySelector("#view"), { subtree: true, attributes: true, attributeFilter: ["data-rows"] });
  });
  const started = Date.now();
  await (await viewer.$("#open")).uploadFile(largest);
  await viewer.waitForSelector('canvas.page[data-state="done"]', { timeout: 60000 });
  const shownMs = Date.now() - started;
  const { seen, height } = await viewer.evaluate(() => ({
    seen: window.rowsSeen,
    height: Number(document.querySelector("canvas.page").dataset.height),
  }));
  await viewer.close();
  assert.ok(seen.length > 2, "bands: " + (seen.length - 1)); // each band, then the end
  assert.equal(seen.at(-1), height);
  assert.ok(seen.every((v, i) => i === 0 || v >= seen[i - 1]), "rows only grow");
  t.diagnostic(`viewer: ${path.basename(largest)} shown in ${shownMs} ms from #open, in ${seen.length - 1} bands`);

  const browserTotal = browser.reduce((s, r) => s + r.ms, 0);
  const nativeTotal = native.reduce((s, v) => s + v, 0);
  const line =
    `browser/native decode time over ${pages.length} corpus pages: ` +
    `${(browserTotal / nativeTotal).toFixed(2)}x in total (${browserTotal.toFixed(1)} ms against ` +
    `${nativeTotal.toFixed(1)} ms), ${Math.exp(logSum / pages.length).toFixed(2)}x geometric mean of the pages (goal: at most 2x)`;
  t.diagnostic(line);
});
