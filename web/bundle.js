// Puts the viewer together in a folder: node web/bundle.js QUIB_WASM OUT_DIR.
// The page's files are copied as they are; decoder-source.js carries the
// worker's script as a string (quib.js, the module's bytes in base64 and
// decode-worker.js), which the page starts from a blob, because a page opened
// from file:// may neither fetch the module nor start a worker from a file.
"use strict";
const fs = require("fs");
const path = require("path");

const [wasmPath, outDir] = process.argv.slice(2);
if (!wasmPath || !outDir) {
  console.error("usage: node web/bundle.js QUIB_WASM OUT_DIR");
  process.exit(2);
}
const web = __dirname;
const read = (name) => fs.readFileSync(path.join(web, name), "utf8");
const wasm = fs.readFileSync(wasmPath);

fs.mkdirSync(outDir, { recursive: true });
for (const name of ["index.html", "viewer.css", "viewer.js", "quib.js"]) {
  fs.copyFileSync(path.join(web, name), path.join(outDir, name));
}
fs.writeFileSync(path.join(outDir, "quib.wasm"), wasm);
const workerSource = [
  read("quib.js"),
  'const QUIB_WASM_BASE64 = "' + wasm.toString("base64") + '";',
  read("decode-worker.js"),
].join("\n");
fs.writeFileSync(
  path.join(outDir, "decoder-source.js"),
  "// Made by web/bundle.js: the viewer's decoding worker, started from a blob.\n" +
    "self.QuibDecoderSource = " +
    JSON.stringify(workerSource) +
    ";\n",
);
