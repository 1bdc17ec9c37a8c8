// quib.js over build/web/quib.wasm, in Node: the decode API against the
// vectors' PBMs and the C API's messages, whole and row by row.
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

describe("quib.js", () => {
  let quib;
  before(async () => {
    quib = await QuibWasm.instantiate(fs.readFileSync(path.join(WEB_DIR, "quib.wasm")));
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
