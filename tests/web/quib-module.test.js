// quib.js over build/web/quib.wasm, in Node: the decode API against the
// vectors' PBMs and the C API's messages, whole and row by row; the inputs it
// takes; and the module's memory, which neither a header's claim nor
// decoders left unclosed may grow. Run with --expose-gc (scripts/test-web.sh
// does), so that the test of unclosed decoders can collect them.
"use strict";
const { describe, it, before } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("fs");
const path = require("path");
const { readPbm } = require("./pbm.js");

const REPO = path.resolve(__dirname, "../..");
const WEB_DIR = path.resolve(process.env.QUIB_WEB_DIR || path.join(REPO, "build/web"));
const VECTORS = path.resolve(process.env.QUIB_VECTORS_DIR || path.join(REPO, "../shared/vectors"));
const QuibWasm = require(path.join(WEB_DIR, "quib.js"));

const vector = (name) => fs.readFileSync(path.join(VECTORS, name + ".quib"));
const pbmRows = (name) => readPbm(path.join(VECTORS, name + ".pbm"));
const described = (name) => JSON.parse(fs.readFileSync(path.join(VECTORS, name + ".json"), "utf8"));
const covers = (name) => described(name).covers;
const wasm = () => fs.readFileSync(path.join(WEB_DIR, "quib.wasm"));
const memory = (quib) => quib._memory.buffer.byteLength;

// A 24-byte header, that of img-text-page, claiming width x height.
function header(width, height) {
  const bytes = Buffer.from(vector("img-text-page").subarray(0, 24));
  bytes.writeUInt16LE(width, 16);
  bytes.writeUInt16LE(height, 18);
  return bytes;
}

describe("quib.js", () => {
  let quib;
  before(async () => {
    quib = await QuibWasm.instantiate(wasm());
  });

  it("decodes a whole image to its size, polarity and packed rows", () => {
    for (const name of ["img-text-page", "img-width-9", "d4-palette-16"]) {
      const image = quib.decode(vector(name), name + ".quib");
      const pbm = pbmRows(name);
      assert.equal(image.width, pbm.width, name);
      assert.equal(image.height, pbm.height, name);
      assert.equal(image.rowBytes, (pbm.width + 7) >> 3, name);
      assert.deepEqual(Buffer.from(image.rows), Buffer.from(pbm.bits), name);
      assert.equal(image.whiteFirst, covers(name).includes("palette-white-first"), name);
    }
  });

  it("throws the C API's message, after the file's name, with the rows before the damage", () => {
    const cases = [
      ["d1-truncated-later-block", "truncated after row 14 of 40", 14],
      ["d2-dup-pair", "corrupt data after row 5 of 30", 5],
      ["stop-in-second-row", "stop code after row 19 of 30", 19],
    ];
    for (const [name, text, rows] of cases) {
      for (const file of [name + ".quib", undefined]) {
        assert.throws(
          () => quib.decode(vector(name), file),
          (e) => {
            assert.ok(e instanceof Error);
            assert.equal(e.message, file ? file + ": " + text : text);
            assert.ok(e.code < 0);
            const pbm = pbmRows(name);
            assert.deepEqual([e.partial.width, e.partial.height], [described(name).load.width, rows], name);
            assert.deepEqual(Buffer.from(e.partial.rows), Buffer.from(pbm.bits), name);
            assert.equal(e.partial.rows.length, rows * e.partial.rowBytes);
            return true;
          },
        );
      }
    }
    assert.throws(
      () => quib.decode(vector("short-file-23"), "short.quib"),
      { message: "short.quib: not a QUIB file (23 bytes, shorter than its header)" },
    );
    assert.throws(() => quib.decode(new Uint8Array(0)), { message: "not a QUIB file (0 bytes, shorter than its header)" });
    assert.throws(() => quib.decode(vector("img-text-page"), "big.quib", { maxPixels: 119999 }), {
      message: "big.quib: 400 x 300 pixels is over the decoder's limits",
    });
    assert.equal(quib.decode(vector("img-text-page"), "big.quib", { maxPixels: 120000 }).height, 300);
  });

  it("decodes row by row to the same rows, and ends a damaged file at its damage", () => {
    for (const name of ["img-text-page", "d1-truncated-later-block"]) {
      const d = quib.open(vector(name), name + ".quib");
      const got = [];
      let error = null;
      try {
        for (let row; (row = d.nextRow()) !== null; ) got.push(Buffer.from(row));
      } catch (e) {
        error = e.message;
      } finally {
        d.close();
      }
      assert.deepEqual(Buffer.concat(got), Buffer.from(pbmRows(name).bits), name);
      assert.equal(d.rowsDecoded, got.length);
      assert.equal(error, name === "img-text-page" ? null : name + ".quib: truncated after row 14 of 40");
    }
  });

  it("takes an ArrayBuffer or any ArrayBufferView, and refuses anything else with a TypeError", () => {
    const file = vector("img-width-9");
    const expected = Buffer.from(pbmRows("img-width-9").bits);
    // The file at byte 3 of a larger buffer, so that a view's offset counts.
    const padded = new ArrayBuffer(file.length + 8);
    new Uint8Array(padded, 3).set(file);
    const taken = [
      ["Buffer", file],
      ["Uint8Array", new Uint8Array(file)],
      ["Uint8Array at an offset", new Uint8Array(padded, 3, file.length)],
      ["ArrayBuffer", new Uint8Array(file).buffer],
      ["DataView at an offset", new DataView(padded, 3, file.length)],
      ["Int8Array at an offset", new Int8Array(padded, 3, file.length)],
      ["Uint8ClampedArray", new Uint8ClampedArray(file)],
      ["Float64Array", new Float64Array(new Uint8Array([...file, ...new Uint8Array(8 - (file.length % 8))]).buffer)],
    ];
    const refused = [
      ["string", file.toString("latin1"), "string"],
      ["array of numbers", [...file], "Array"],
      ["number", 24, "number"],
      ["null", null, "null"],
      ["undefined", undefined, "undefined"],
      ["array-like object", { length: file.length, 0: 0x51 }, "Object"],
      ["Blob", new Blob([file]), "Blob"],
    ];
    for (const [kind, input] of taken) {
      assert.deepEqual(Buffer.from(quib.decode(input, "w9.quib").rows), expected, kind);
      const d = quib.open(input, "w9.quib");
      assert.deepEqual(Buffer.from(d.readAll()), expected, kind + ", open");
      d.close();
    }
    for (const [kind, input, named] of refused) {
      const error = {
        name: "TypeError",
        message: "w9.quib: the file's bytes must be an ArrayBuffer or an ArrayBufferView, not " + named,
      };
      assert.throws(() => quib.decode(input, "w9.quib"), error, kind);
      assert.throws(() => quib.open(input, "w9.quib"), error, kind + ", open");
    }
  });

  it("refuses a limit that is not a whole number in its range with a RangeError", () => {
    const file = vector("img-text-page"); // 400 x 300
    const decoded = [
      [{ maxWidth: 400, maxHeight: 300, maxPixels: 120000 }, null],
      [{ maxWidth: 0, maxPixels: null }, null],
      [{ maxWidth: 399 }, "400 x 300 pixels is over the decoder's limits"],
      [{ maxPixels: 119999 }, "400 x 300 pixels is over the decoder's limits"],
    ];
    const refused = [
      [{ maxWidth: -1 }, "maxWidth", 4294967295, "-1"],
      [{ maxWidth: 2 ** 32 }, "maxWidth", 4294967295, "4294967296"],
      [{ maxHeight: 1.5 }, "maxHeight", 4294967295, "1.5"],
      [{ maxHeight: NaN }, "maxHeight", 4294967295, "NaN"],
      [{ maxPixels: 2 ** 64 }, "maxPixels", Number.MAX_SAFE_INTEGER, "18446744073709552000"],
      [{ maxPixels: "120000" }, "maxPixels", Number.MAX_SAFE_INTEGER, "a string"],
      [{ maxPixels: 120000n }, "maxPixels", Number.MAX_SAFE_INTEGER, "a bigint"],
    ];
    for (const [limits, damage] of decoded) {
      if (damage) assert.throws(() => quib.decode(file, "l.quib", limits), { message: "l.quib: " + damage });
      else assert.equal(quib.decode(file, "l.quib", limits).height, 300, JSON.stringify(limits));
    }
    for (const [limits, key, max, shown] of refused) {
      const message = `l.quib: limits.${key} must be a whole number from 0 to ${max}, not ${shown}`;
      assert.throws(() => quib.decode(file, "l.quib", limits), { name: "RangeError", message });
      assert.throws(() => quib.open(file, "l.quib", limits), { name: "RangeError", message });
    }
  });

  it("allocates nothing from a 24-byte header's claim: the module's memory stays as it was", async () => {
    const cases = [
      [65535, 65535],
      [65535, 1],
      [1, 65535],
    ];
    const fresh = await QuibWasm.instantiate(wasm());
    const before = memory(fresh);
    for (const [width, height] of cases) {
      const text = `h.quib: truncated after row 0 of ${height}`;
      assert.throws(
        () => fresh.decode(header(width, height), "h.quib"),
        (e) => e.message === text && e.partial.height === 0 && e.partial.rows.length === 0,
      );
      const d = fresh.open(header(width, height), "h.quib");
      assert.deepEqual([d.width, d.height], [width, height]);
      assert.throws(() => d.readAll(), { message: text });
      d.close();
    }
    assert.equal(memory(fresh), before, "bytes of module memory");
  });

  it("readAll after some rows gives the remaining rows, and after a damage the rows before it", () => {
    const cases = [
      ["img-text-page", 0, null],
      ["img-text-page", 1, null],
      ["img-text-page", 299, null],
      ["img-text-page", 300, null],
      ["img-width-9", 4, null],
      ["d1-truncated-later-block", 5, "truncated after row 14 of 40"],
      ["d1-truncated-later-block", 14, "truncated after row 14 of 40"],
    ];
    for (const [name, first, damage] of cases) {
      const pbm = pbmRows(name);
      const rowBytes = (pbm.width + 7) >> 3;
      const rest = Buffer.from(pbm.bits.subarray(first * rowBytes));
      const d = quib.open(vector(name), "f.quib");
      for (let y = 0; y < first; y++) assert.notEqual(d.nextRow(), null);
      if (damage) {
        assert.throws(
          () => d.readAll(),
          (e) => e.message === "f.quib: " + damage && Buffer.from(e.rows).equals(rest),
          `${name} from row ${first}`,
        );
      } else {
        assert.deepEqual(Buffer.from(d.readAll()), rest, `${name} from row ${first}`);
        assert.equal(d.nextRow(), null);
      }
      assert.equal(d.rowsDecoded, pbm.height, `${name} from row ${first}`);
      d.close();
    }
  });

  it("reclaims decoders however they end: closed, disposed, read to the end, or dropped unclosed", async (t) => {
    if (typeof global.gc !== "function") {
      t.skip("needs node --expose-gc (scripts/test-web.sh gives it) to collect the dropped decoders");
      return;
    }
    assert.equal(typeof Symbol.dispose, "symbol", "this Node has Symbol.dispose");
    const file = vector("img-text-page");
    const endings = [
      ["closed", (d) => d.close()],
      ["disposed", (d) => d[Symbol.dispose]()],
      ["read to the end", (d) => d.readAll()],
      ["dropped unclosed", () => {}],
    ];
    const collect = async () => {
      global.gc();
      await new Promise((resolve) => setTimeout(resolve, 0));
    };
    for (const [ending, end] of endings) {
      const fresh = await QuibWasm.instantiate(wasm());
      const before = memory(fresh);
      for (let i = 0; i < 3000; i++) {
        const d = fresh.open(file);
        d.nextRow();
        end(d);
        if (i % 100 === 99) await collect();
      }
      await collect();
      // 3,000 decoders left in the module take 175 MB; a hundred in flight
      // between collections take a few.
      const grown = memory(fresh) - before;
      assert.ok(grown <= 8 << 20, `${ending}: the module's memory grew by ${grown} bytes`);
    }
  });

  it("frees what a decode took: a thousand decodes leave the module's memory as it was", () => {
    const file = vector("img-text-page");
    quib.decode(file);
    const size = quib._memory.buffer.byteLength;
    for (let i = 0; i < 1000; i++) {
      quib.decode(file);
      assert.throws(() => quib.decode(vector("d2-dup-pair")));
    }
    assert.equal(quib._memory.buffer.byteLength, size);
  });
});
