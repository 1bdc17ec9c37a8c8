// Binary PBM (P4) files: width, height and the packed rows, a 1 bit black.
"use strict";
const fs = require("fs");

function readPbm(file) {
  const data = fs.readFileSync(file);
  const fields = [];
  let i = 0;
  while (fields.length < 3) {
    while (/\s/.test(String.fromCharCode(data[i]))) i++;
    if (data[i] === 0x23) {
      while (data[i] !== 0x0a) i++;
      continue;
    }
    let field = "";
    while (i < data.length && !/\s/.test(String.fromCharCode(data[i]))) field += String.fromCharCode(data[i++]);
    fields.push(field);
  }
  i++; // the one whitespace byte before the rows
  if (fields[0] !== "P4") throw new Error(file + ": not a binary PBM");
  const width = Number(fields[1]);
  const height = Number(fields[2]);
  const bits = data.subarray(i, i + ((width + 7) >> 3) * height);
  if (bits.length !== ((width + 7) >> 3) * height) throw new Error(file + ": truncated");
  return { width, height, bits };
}

module.exports = { readPbm };
