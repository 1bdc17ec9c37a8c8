// quib.js: QUIB decoding for JavaScript, on quib.wasm (the library's C API as
// WebAssembly). A classic script that sets globalThis.QuibWasm, and a CommonJS
// module under Node, so that a page opened from file://, a worker and Node load
// it alike.
//
//   const quib = await QuibWasm.instantiate(wasmBytes);
//   const image = quib.decode(fileBytes, "scan.quib");
//     // {width, height, whiteFirst, rowBytes, rows}: rows packed most significant
//     // bit first, rowBytes a row; a set bit is a pixel of value 1, black when
//     // whiteFirst, white otherwise.
//   const d = quib.open(fileBytes, "scan.quib");  // row by row
//   for (let row; (row = d.nextRow()) !== null;) { ... }  // a view, valid until the next call
//   d.close();
//
// A damaged or foreign file throws an Error whose message is the C API's, after
// the name when one is given ("scan.quib: truncated after row 14 of 40"); its
// `code` is the C API's code and, from decode, `partial` holds the rows before
// the damage in the form decode gives.
(function (root) {
  "use strict";

  const QUIB_OK = 0;
  const QUIB_DONE = 1;
  const INFO_BYTES = 24; // quib_info: width, height, white_first, order, pair_flag_word, high_escape_bits
  const WASI_ENOSYS = 52;

  class QuibError extends Error {
    constructor(message, code) {
      super(message);
      this.name = "QuibError";
      this.code = code;
    }
  }

  // The module imports only what its unused stdio paths name; a decode from
  // memory calls none of them.
  function importsFor(module) {
    const imports = {};
    for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
      if (kind !== "function") continue;
      imports[from] = imports[from] || {};
      imports[from][name] =
        name === "emscripten_notify_memory_growth"
          ? () => {}
          : name === "proc_exit"
            ? (status) => {
                throw new QuibError("quib.wasm exited with status " + status, status);
              }
            : () => WASI_ENOSYS;
    }
    return imports;
  }

  class RowDecoder {
    constructor(quib, bytes, name, limits) {
      this._quib = quib;
      this._name = name;
      this._handle = 0;
      this._data = 0;
      this._row = 0;
      this.rowsDecoded = 0;
      const x = quib._exports;
      try {
        this._handle = x.quib_decoder_new();
        if (this._handle === 0) throw new QuibError(quib._named(name, "out of memory"), -7);
        this._data = x.malloc(Math.max(bytes.length, 1));
        if (this._data === 0) throw new QuibError(quib._named(name, "out of memory"), -7);
        quib._bytes(this._data, bytes.length).set(bytes);
        this._check(x.quib_decoder_set_memory(this._handle, this._data, bytes.length));
        if (limits) {
          this._check(
            x.quib_decoder_set_limits(
              this._handle,
              limits.maxWidth || 0,
              limits.maxHeight || 0,
              BigInt(limits.maxPixels || 0),
            ),
          );
        }
        const info = x.malloc(INFO_BYTES);
        try {
          this._check(x.quib_decode_info(this._handle, info));
          const words = new Int32Array(quib._memory.buffer, info, INFO_BYTES / 4);
          this.width = words[0] >>> 0;
          this.height = words[1] >>> 0;
          this.whiteFirst = words[2] !== 0;
          this.order = words[3];
        } finally {
          x.free(info);
        }
        this.rowBytes = (this.width + 7) >>> 3;
        this._row = x.malloc(Math.max(this.rowBytes, 1));
        if (this._row === 0) throw new QuibError(quib._named(name, "out of memory"), -7);
      } catch (e) {
        this.close();
        throw e;
      }
    }

    // The next row as a view into the module's memory, valid until the next
    // call; null after the last row. Throws at the damage of a damaged file.
    nextRow() {
      const code = this._quib._exports.quib_decode_row(this._handle, this._row, this.rowBytes);
      if (code === QUIB_DONE) return null;
      this._check(code);
      this.rowsDecoded += 1;
      return this._quib._bytes(this._row, this.rowBytes);
    }

    // Every remaining row, rowBytes each, as a new array; throws with the
    // rows before the damage in the error's `rows`.
    readAll() {
      const x = this._quib._exports;
      const first = this.rowsDecoded;
      const size = this.rowBytes * (this.height - first);
      const buffer = x.malloc(Math.max(size, 1));
      if (buffer === 0) throw new QuibError(this._quib._named(this._name, "out of memory"), -7);
      try {
        const code = x.quib_decode_image(this._handle, buffer, size);
        this.rowsDecoded = x.quib_decoder_rows(this._handle);
        const rows = this._quib._bytes(buffer, this.rowBytes * (this.rowsDecoded - first)).slice();
        try {
          this._check(code);
        } catch (e) {
          e.rows = rows;
          throw e;
        }
        return rows;
      } finally {
        x.free(buffer);
      }
    }

    close() {
      const x = this._quib._exports;
      if (this._handle !== 0) x.quib_decoder_free(this._handle);
      if (this._data !== 0) x.free(this._data);
      if (this._row !== 0) x.free(this._row);
      this._handle = this._data = this._row = 0;
    }

    _check(code) {
      if (code === QUIB_OK) return;
      const text = this._handle !== 0 ? this._quib._string(this._quib._exports.quib_decoder_message(this._handle)) : "";
      throw new QuibError(
        this._quib._named(this._name, text || this._quib._string(this._quib._exports.quib_strerror(code))),
        code,
      );
    }
  }

  class Quib {
    constructor(instance) {
      this._exports = instance.exports;
      this._memory = instance.exports.memory;
      if (this._exports._initialize) this._exports._initialize();
    }

    version() {
      return this._string(this._exports.quib_version());
    }

    // A decoder of one file, row by row; limits {maxWidth, maxHeight,
    // maxPixels} refuse larger images with the C API's message.
    open(bytes, name, limits) {
      return new RowDecoder(this, bytes, name, limits);
    }

    // The whole image, or throws (see the top of this file).
    decode(bytes, name, limits) {
      const d = this.open(bytes, name, limits);
      const image = { width: d.width, height: d.height, whiteFirst: d.whiteFirst, rowBytes: d.rowBytes, rows: null };
      try {
        image.rows = d.readAll();
        return image;
      } catch (e) {
        if (e.rows) {
          image.rows = e.rows;
          delete e.rows;
          e.partial = image;
        }
        throw e;
      } finally {
        d.close();
      }
    }

    _bytes(address, length) {
      return new Uint8Array(this._memory.buffer, address, length);
    }

    _string(address) {
      const heap = new Uint8Array(this._memory.buffer);
      let end = address;
      while (heap[end] !== 0) end += 1;
      return new TextDecoder().decode(heap.subarray(address, end));
    }

    _named(name, text) {
      return name ? name + ": " + text : text;
    }
  }

  const QuibWasm = {
    QuibError,
    // From the bytes of quib.wasm (a Uint8Array or ArrayBuffer).
    async instantiate(wasmBytes) {
      const module = await WebAssembly.compile(wasmBytes);
      return new Quib(await WebAssembly.instantiate(module, importsFor(module)));
    },
    // The same, at once (a worker may compile a module of any size so).
    instantiateSync(wasmBytes) {
      const module = new WebAssembly.Module(wasmBytes);
      return new Quib(new WebAssembly.Instance(module, importsFor(module)));
    },
  };

  if (typeof module === "object" && module.exports) module.exports = QuibWasm;
  else root.QuibWasm = QuibWasm;
})(typeof globalThis !== "undefined" ? globalThis : this);
