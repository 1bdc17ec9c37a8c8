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
//   d.close();  // also d[Symbol.dispose]; a decoder dropped unclosed is freed once collected
//
// fileBytes is an ArrayBuffer or any ArrayBufferView (Uint8Array, DataView,
// Node's Buffer, ...); anything else is a TypeError. A damaged or foreign file
// throws a QuibError whose message is the C API's, after the name when one is
// given ("scan.quib: truncated after row 14 of 40"); its `code` is the C API's
// code and, from decode, `partial` holds the rows before the damage in the form
// decode gives, its height the rows present.
//
// Memory: quib.wasm holds the file's bytes and a band of rows (32 KB, or one
// row if that is larger) of each open decoder, never an amount the header
// claims. The rows of decode and readAll are a JavaScript array that starts
// at no more than 4 MiB and grows with the rows decoded, to at most the
// image's size (rowBytes x height: 512 MiB for the format's largest, 65535 x
// 65535, unless the decoder's limits refuse it).
(function (root) {
  "use strict";

  const QUIB_OK = 0;
  const QUIB_DONE = 1;
  const QUIB_EINVAL = -6;
  const QUIB_ENOMEM = -7;
  const INFO_BYTES = 24; // quib_info: width, height, white_first, order, pair_flag_word, high_escape_bits
  const WASI_ENOSYS = 52;
  // A whole-image decode takes rows from the module a band of about this
  // many bytes at a time, into an array that doubles as rows arrive. The
  // array starts at what pages of this file's size typically decode to
  // (FIRST_ROWS_PER_FILE_BYTE bytes of rows a byte of file), within
  // FIRST_ROWS_MAX_BYTES: a garbage file's claim costs no more than that.
  const BAND_BYTES = 32768;
  const FIRST_ROWS_PER_FILE_BYTE = 32;
  const FIRST_ROWS_MAX_BYTES = 4 << 20;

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

  const named = (name, text) => (name ? name + ": " + text : text);

  // The file's bytes as a Uint8Array over the same memory. Buffers are told
  // by their tag, so that those of another realm (a frame, a worker's
  // message) count as well.
  function fileBytes(source, name) {
    if (ArrayBuffer.isView(source)) return new Uint8Array(source.buffer, source.byteOffset, source.byteLength);
    const tag = Object.prototype.toString.call(source);
    if (tag === "[object ArrayBuffer]" || tag === "[object SharedArrayBuffer]") return new Uint8Array(source);
    const kind = source === null ? "null" : typeof source === "object" ? tag.slice(8, -1) : typeof source;
    throw new TypeError(named(name, "the file's bytes must be an ArrayBuffer or an ArrayBufferView, not " + kind));
  }

  // The decoder's limits as the C API takes them, 0 for none. A limit that is
  // not a whole number in its range is a RangeError, where the C API's
  // unsigned words would wrap it into another limit.
  const LIMIT_RANGES = { maxWidth: 0xffffffff, maxHeight: 0xffffffff, maxPixels: Number.MAX_SAFE_INTEGER };
  function limitValues(limits, name) {
    return Object.keys(LIMIT_RANGES).map((key) => {
      const value = limits ? limits[key] : undefined;
      if (value === undefined || value === null) return 0;
      if (Number.isInteger(value) && value >= 0 && value <= LIMIT_RANGES[key]) return value;
      const shown = typeof value === "number" ? String(value) : "a " + typeof value;
      throw new RangeError(
        named(name, `limits.${key} must be a whole number from 0 to ${LIMIT_RANGES[key]}, not ${shown}`),
      );
    });
  }

  // What a decoder holds in the module's memory, freed once by close(), by
  // the end of the decode or, for a decoder dropped unclosed, by the
  // engine's collector.
  function release(held) {
    const x = held.exports;
    if (held.handle !== 0) x.quib_decoder_free(held.handle);
    if (held.data !== 0) x.free(held.data);
    if (held.band !== 0) x.free(held.band);
    held.handle = held.data = held.band = 0;
  }
  const unclosed = typeof FinalizationRegistry === "function" ? new FinalizationRegistry(release) : null;

  class RowDecoder {
    constructor(quib, source, name, limits) {
      const bytes = fileBytes(source, name);
      const [maxWidth, maxHeight, maxPixels] = limitValues(limits, name);
      this._quib = quib;
      this._name = name;
      this._held = { exports: quib._exports, handle: 0, data: 0, band: 0 };
      this._end = null; // {code, message} once the decode has ended
      this.rowsDecoded = 0;
      if (unclosed) unclosed.register(this, this._held, this._held);
      const x = quib._exports;
      const held = this._held;
      try {
        held.handle = x.quib_decoder_new();
        if (held.handle === 0) throw new QuibError(named(name, "out of memory"), QUIB_ENOMEM);
        held.data = x.malloc(Math.max(bytes.length, 1));
        if (held.data === 0) throw new QuibError(named(name, "out of memory"), QUIB_ENOMEM);
        quib._bytes(held.data, bytes.length).set(bytes);
        this._check(x.quib_decoder_set_memory(held.handle, held.data, bytes.length));
        this._check(x.quib_decoder_set_limits(held.handle, maxWidth, maxHeight, BigInt(maxPixels)));
        const info = x.malloc(INFO_BYTES);
        if (info === 0) throw new QuibError(named(name, "out of memory"), QUIB_ENOMEM);
        try {
          this._check(x.quib_decoder_info(held.handle, info));
          const words = new Int32Array(quib._memory.buffer, info, INFO_BYTES / 4);
          this.width = words[0] >>> 0;
          this.height = words[1] >>> 0;
          this.whiteFirst = words[2] !== 0;
          this.order = words[3];
        } finally {
          x.free(info);
        }
        this.rowBytes = x.quib_row_bytes(this.width) >>> 0;
        this._fileBytes = bytes.length;
        this._bandRows = Math.max(1, Math.min(this.height, Math.floor(BAND_BYTES / Math.max(this.rowBytes, 1))));
        held.band = x.malloc(Math.max(this._bandRows * this.rowBytes, 1));
        if (held.band === 0) throw new QuibError(named(name, "out of memory"), QUIB_ENOMEM);
      } catch (e) {
        this.close();
        throw e;
      }
    }

    // The next row as a view into the module's memory, valid until the next
    // call; null after the last row. Throws at the damage of a damaged file,
    // and again at every later call.
    nextRow() {
      if (this._decode(0)) return this._quib._bytes(this._held.band, this.rowBytes);
      this._ended();
      return null;
    }

    // Every remaining row (all of them before the first nextRow), rowBytes
    // each, as a new array; throws with the rows it decoded before the damage
    // in the error's `rows`.
    readAll() {
      const rowBytes = this.rowBytes;
      const room = Math.max(this.height - this.rowsDecoded, 0) * rowBytes;
      const first = Math.max(
        this._bandRows * rowBytes,
        Math.min(this._fileBytes * FIRST_ROWS_PER_FILE_BYTE, FIRST_ROWS_MAX_BYTES),
      );
      let rows = new Uint8Array(Math.min(room, first));
      let got = 0;
      let filled = 0;
      const flush = () => {
        const end = (got + filled) * rowBytes;
        if (end > rows.length) {
          const grown = new Uint8Array(Math.min(room, Math.max(end, 2 * rows.length)));
          grown.set(rows);
          rows = grown;
        }
        rows.set(this._quib._bytes(this._held.band, filled * rowBytes), got * rowBytes);
        got += filled;
        filled = 0;
      };
      while (this._decode(filled)) {
        filled += 1;
        if (filled === this._bandRows) flush();
      }
      flush();
      try {
        this._ended();
      } catch (e) {
        e.rows = rows.slice(0, got * rowBytes);
        throw e;
      }
      return got * rowBytes === rows.length ? rows : rows.slice(0, got * rowBytes);
    }

    close() {
      if (unclosed) unclosed.unregister(this._held);
      release(this._held);
    }

    // Decodes the next row into row `slot` of the band: true, or false once
    // the decode has ended.
    _decode(slot) {
      if (this._end !== null) return false;
      const held = this._held;
      const code =
        held.handle === 0
          ? QUIB_EINVAL
          : this._quib._exports.quib_decoder_row(held.handle, held.band + slot * this.rowBytes, this.rowBytes);
      if (code === QUIB_OK) {
        this.rowsDecoded += 1;
        return true;
      }
      this._end = { code, message: code === QUIB_DONE ? "" : this._message(code) };
      return false;
    }

    // After the end of the decode: frees the module's memory, and throws a
    // damaged file's error (again at every later call).
    _ended() {
      this.close();
      if (this._end.code !== QUIB_DONE) throw new QuibError(this._end.message, this._end.code);
    }

    _message(code) {
      const x = this._quib._exports;
      const text = this._held.handle !== 0 ? this._quib._string(x.quib_decoder_message(this._held.handle)) : "";
      return named(this._name, text || this._quib._string(x.quib_strerror(code)));
    }

    _check(code) {
      if (code !== QUIB_OK) throw new QuibError(this._message(code), code);
    }
  }
  // `using d = quib.open(...)` closes it, where the engine knows Symbol.dispose.
  if (typeof Symbol === "function" && typeof Symbol.dispose === "symbol") {
    RowDecoder.prototype[Symbol.dispose] = RowDecoder.prototype.close;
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
    // maxPixels} (each a whole number, 0 or absent for none) refuse larger
    // images with the C API's message.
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
          image.height = d.rowsDecoded;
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
