#!/usr/bin/python3
"""The GIMP plug-in as GIMP runs it: one batch-mode GIMP (gimp -i -b) runs a
Script-Fu program that calls file-quib-load and file-quib-save on every
conformance vector and on the fixtures below, and writes what happened to a
results file; this script then checks it.

Pixels are checked against the vectors' PBM images (pixel values, drawn black
or white by the file's polarity) through GIMP's own PBM export; saved files
through the quib tool's decode and info, and, for options the tool's encoder
also takes, byte for byte against its encode. GIMP runs with a profile folder
of its own (GIMP2_DIRECTORY) whose gimprc puts the built plug-in first on the
plug-in path, so the user's profile is neither read nor written.

usage: test_gimp_plugin.py PLUG_IN_DIR QUIB_TOOL VECTORS_DIR (QUIB_VECTORS_DIR overrides it)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, file=sys.stderr)


def read_pbm(path):
    """(width, height, rows): a binary PBM's raster, 1 bits black, bits past
    the width cleared."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 3:
        while data[at : at + 1].isspace():
            at += 1
        if data[at : at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P4":
        raise ValueError(path + ": not a binary PBM")
    width, height = int(fields[1]), int(fields[2])
    stride = (width + 7) // 8
    raster = bytearray(data[at + 1 : at + 1 + stride * height])
    if len(raster) != stride * height:
        raise ValueError(path + ": short raster")
    return width, height, clear_past_width(raster, width, height)


def clear_past_width(raster, width, height):
    stride = (width + 7) // 8
    if width % 8:
        mask = (0xFF << (8 - width % 8)) & 0xFF
        for y in range(height):
            raster[y * stride + stride - 1] &= mask
    return bytes(raster)


def write_pbm(path, width, height, raster):
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (width, height) + raster)


def invert(raster, width, height):
    return clear_past_width(bytearray(b ^ 0xFF for b in raster), width, height)


def scheme_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


class Tool:
    def __init__(self, path, work):
        self.path, self.work = path, work

    def info(self, quib):
        done = run([self.path, "info", "--json", quib])
        if done.returncode != 0:
            raise RuntimeError("quib info %s: %s" % (quib, done.stderr.strip()))
        return json.loads(done.stdout)[0]

    def black(self, quib):
        """The file's pixels as the tool decodes them, 1 bits black."""
        out = os.path.join(self.work, "tool-decoded.pbm")
        done = run([self.path, "decode", quib, out, "--force"])
        if done.returncode != 0:
            raise RuntimeError("quib decode %s: %s" % (quib, done.stderr.strip()))
        return read_pbm(out)[2]


def vector_cases(vectors, tool):
    """Each vector's name, file and what loading it gives: ("whole", width,
    height, black raster, polarity) or ("refused", words the message has)."""
    cases = []
    with open(os.path.join(vectors, "INDEX.json")) as f:
        index = json.load(f)
    names = [v["name"] if isinstance(v, dict) else v for v in index.get("vectors", index)]
    for name in names:
        with open(os.path.join(vectors, name + ".json")) as f:
            v = json.load(f)
        path = os.path.join(vectors, v["file"])
        with open(path, "rb") as f:
            head = f.read(24)
        case = {"name": name, "path": path}
        if len(head) < 24 or head[:4] != b"QUIB" or head[20] != 1:
            case.update(kind="refused", words=["not a QUIB file"])
            cases.append(case)
            continue
        width, height = head[16] | head[17] << 8, head[18] | head[19] << 8
        if width == 0 or height == 0:
            case.update(kind="refused", words=["%u x %u pixels" % (width, height)])
            cases.append(case)
            continue
        expect = v["expect"]
        white_first = "palette-white-first" in v["covers"]
        if expect["result"] == -13:
            # Host words the filter refuses: the vector holds no rows, and the
            # C API decodes the header's size, as the tool does.
            case.update(kind="whole", width=width, height=height, black=tool.black(path),
                        polarity="white-first" if white_first else "black-first")
            cases.append(case)
            continue
        rows = len(expect["deliveries"])
        if expect["result"] != 1:
            case.update(kind="refused", words=["after row %d of %d" % (rows, height)])
            cases.append(case)
            continue
        w, h, values = read_pbm(os.path.join(vectors, expect["image"]))
        if (w, h) != (width, height) or rows != height:
            fail("%s: its image is not its header's %d x %d" % (name, width, height))
            continue
        # With white_first, pixel value 1 is black; otherwise 0 is.
        black = values if white_first else invert(values, width, height)
        case.update(kind="whole", width=width, height=height, black=black,
                    polarity="white-first" if white_first else "black-first")
        cases.append(case)
    return cases


# The Script-Fu program's helpers: each case writes tab-separated lines
# (case, what, values...) to the results file.
SCHEME_PRELUDE = r"""
(define results (open-output-file %(results)s))
(define (line . fields)
  (for-each (lambda (f) (display f results) (display "\t" results)) fields)
  (newline results))
; (ok . value), or (error message): a failed procedure call does not end the program.
(define (try thunk)
  (let* ((saved *error-hook*)
         (result (call/cc (lambda (k)
                   (set! *error-hook* (lambda args (k (list 'error (car args)))))
                   (cons 'ok (thunk))))))
    (set! *error-hook* saved)
    result))
(define (report name what result)
  (if (eq? (car result) 'ok) (line name what "ok") (line name what "error" (cadr result))))
(define (colormap image)
  (let ((entries (gimp-image-get-colormap image)))
    (apply string-append (map (lambda (b) (string-append (number->string b) " "))
                              (vector->list (cadr entries))))))
(define (drawable image) (car (gimp-image-get-active-drawable image)))
; Loads path with the procedure load (file-quib-load, or gimp-file-load by its
; content), reports the image, exports it as PBM and as QUIB with the save
; arguments given, and deletes it.
(define (load-case name load path pbm quib save-args)
  (let ((loaded (try (lambda () (car (load 1 path path))))))
    (if (eq? (car loaded) 'error)
        (line name "load" "error" (cadr loaded))
        (let ((image (cdr loaded)))
          (line name "load" "ok" (car (gimp-image-width image)) (car (gimp-image-height image))
                (car (gimp-image-base-type image)) (colormap image))
          (if pbm (report name "pbm" (try (lambda () (file-pbm-save 1 image (drawable image) pbm pbm 1)))))
          (if quib (report name "save"
                           (try (lambda () (apply file-quib-save
                                                  (append (list 1 image (drawable image) quib quib)
                                                          save-args))))))
          (gimp-image-delete image)))))
(define defaults (list -1 2 0 0 0 20 128))
"""


def main():
    plug_in_dir, tool_path, built_vectors = sys.argv[1:4]
    vectors = os.environ.get("QUIB_VECTORS_DIR", built_vectors)
    if not os.path.isdir(vectors):
        print("test_gimp_plugin: no vectors folder at %s (set QUIB_VECTORS_DIR)" % vectors,
              file=sys.stderr)
        return 2
    gimp = shutil.which("gimp")
    if gimp is None:
        print("test_gimp_plugin: no gimp on PATH (scripts/deps.sh gimp)", file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="quib-gimp-test-")
    try:
        return check(plug_in_dir, Tool(tool_path, work), vectors, work)
    finally:
        shutil.rmtree(work)


def check(plug_in_dir, tool, vectors, work):
    profile, out = os.path.join(work, "profile"), os.path.join(work, "out")
    os.makedirs(out)
    # The folders GIMP writes its data to on quitting, which it asks for.
    for folder in ("brushes", "dynamics", "gradients", "palettes", "patterns", "tool-presets"):
        os.makedirs(os.path.join(profile, folder))
    with open(os.path.join(profile, "gimprc"), "w") as f:
        f.write("(plug-in-path %s)\n" % scheme_string(plug_in_dir + ":${gimp_plug_in_dir}/plug-ins"))

    cases = vector_cases(vectors, tool)
    program = [SCHEME_PRELUDE % {"results": scheme_string(os.path.join(work, "results.txt"))}]
    for c in cases:
        base = os.path.join(out, c["name"])
        program.append("(load-case %s file-quib-load %s %s %s defaults)" % (
            scheme_string(c["name"]), scheme_string(c["path"]), scheme_string(base + ".pbm"),
            scheme_string(base + ".quib")))

    page = next(c for c in cases if c["name"] == "img-text-page")
    # A bare header that claims the format's largest page: refused at its
    # first row, before GIMP makes an image of the claim.
    claim = os.path.join(work, "claim.quib")
    with open(page["path"], "rb") as f:
        header = bytearray(f.read(24))
    header[16:20] = b"\xff\xff\xff\xff"
    with open(claim, "wb") as f:
        f.write(header)
    program.append("(load-case \"claim\" file-quib-load %s #f #f '())" % scheme_string(claim))

    # Found by its content: a vector under another name.
    by_content = os.path.join(work, "page.bin")
    shutil.copyfile(page["path"], by_content)
    program.append("(load-case \"by-content\" gimp-file-load %s %s #f '())" % (
        scheme_string(by_content), scheme_string(os.path.join(out, "by-content.pbm"))))
    # Not claimed by its content: both tests of the magic must hold, not
    # just the byte 1 at offset 20.
    other = os.path.join(work, "other.bin")
    with open(other, "wb") as f:
        f.write(b"QUIZ" + bytes(16) + b"\x01" + bytes(43))
    program.append("(load-case \"not-by-content\" gimp-file-load %s #f #f '())" % scheme_string(other))
    # The encoder's options as arguments: ones the tool's encode takes too
    # (the other polarity, order 0, pair flags, interpolation), and the rest.
    program.append("(load-case \"options\" file-quib-load %s #f %s (list 0 0 2 1 0 20 128))" % (
        scheme_string(page["path"]), scheme_string(os.path.join(out, "options.quib"))))
    program.append("(load-case \"escape-and-repeat\" file-quib-load %s #f %s (list -1 2 2 0 6 1 128))" % (
        scheme_string(page["path"]), scheme_string(os.path.join(out, "escape-and-repeat.quib"))))

    # A grey image, thresholded: row 0 climbs from 0 to 255, row 1 falls.
    grey = os.path.join(work, "grey.pgm")
    with open(grey, "wb") as f:
        f.write(b"P5\n256 2\n255\n" + bytes(range(256)) + bytes(range(255, -1, -1)))
    for threshold in (100, 128):
        program.append("(load-case \"grey-%d\" file-pnm-load %s #f %s (list -1 2 0 0 0 20 %d))" % (
            threshold, scheme_string(grey),
            scheme_string(os.path.join(out, "grey-%d.quib" % threshold)), threshold))

    # Saves that fail leave nothing: a run no code can express (35000 black
    # pixels in a row of 40000, stored white first: a run of value 1) over a
    # file already there, an option out of
    # range, a folder that does not exist.
    failed = os.path.join(work, "failed")
    os.makedirs(failed)
    long_run = os.path.join(work, "long-run.pbm")
    write_pbm(long_run, 40000, 1, b"\xff" * (35000 // 8) + b"\x00" * ((40000 - 35000) // 8))
    kept = os.path.join(failed, "kept.quib")
    with open(kept, "wb") as f:
        f.write(b"the file that was there")
    program.append("(load-case \"run-too-long\" file-pnm-load %s #f %s (list 1 2 0 0 0 20 128))" % (
        scheme_string(long_run), scheme_string(kept)))
    program.append("(load-case \"bad-order\" file-quib-load %s #f %s (list -1 1 0 0 0 20 128))" % (
        scheme_string(page["path"]), scheme_string(os.path.join(failed, "bad-order.quib"))))
    missing_folder = os.path.join(failed, "no-such-folder", "page.quib")
    program.append("(load-case \"no-folder\" file-quib-load %s #f %s defaults)" % (
        scheme_string(page["path"]), scheme_string(missing_folder)))
    # Every image is deleted, failed loads' too.
    program.append("(line \"all\" \"images\" (car (gimp-image-list)))")
    program.append("(close-output-port results)")
    script = os.path.join(work, "cases.scm")
    with open(script, "w") as f:
        f.write("\n".join(program) + "\n")

    env = dict(os.environ, GIMP2_DIRECTORY=profile)
    env.pop("DISPLAY", None)
    done = run(["gimp", "-i", "-d", "-f", "-n", "--no-splash", "-b",
                "(load %s)" % scheme_string(script), "-b", "(gimp-quit 0)"],
               env=env, cwd=work, timeout=300)
    if done.returncode != 0:
        fail("gimp exited with %d: %s" % (done.returncode, done.stderr))
    results = {}
    with open(os.path.join(work, "results.txt"), "a+") as f:
        f.seek(0)
        for row in f:
            fields = row.rstrip("\n").split("\t")[:-1]
            results[(fields[0], fields[1])] = fields[2:]
    if ("all", "images") not in results:
        fail("the Script-Fu program did not finish: %s" % done.stderr)
        return 1

    def result(name, what):
        got = results.get((name, what))
        if got is None:
            fail("%s: no %s result" % (name, what))
        return got or ["missing"]

    def expect_ok(name, what):
        got = result(name, what)
        if got[0] != "ok":
            fail("%s: %s failed: %s" % (name, what, " ".join(got[1:])))
            return None
        return got

    def expect_error(name, what, *words):
        got = result(name, what)
        if got[0] != "error":
            fail("%s: %s did not fail" % (name, what))
            return
        for word in words:
            if word not in got[1]:
                fail("%s: the message '%s' does not say '%s'" % (name, got[1], word))

    def expect_black(name, path, width, height, black):
        if not os.path.exists(path):
            fail("%s: no %s" % (name, path))
            return
        w, h, got = read_pbm(path) if path.endswith(".pbm") else (width, height, tool.black(path))
        if (w, h) != (width, height):
            fail("%s: %s is %d x %d, not %d x %d" % (name, path, w, h, width, height))
        elif got != black:
            stride = (width + 7) // 8
            row = next(i // stride for i in range(len(got)) if got[i] != black[i])
            fail("%s: %s differs from the expected pixels, first in row %d" % (name, path, row))

    # Black and white, in the file's palette order: pixel value 0 first.
    colormaps = {"white-first": "255 255 255 0 0 0 ", "black-first": "0 0 0 255 255 255 "}
    for c in cases:
        name = c["name"]
        if c["kind"] == "refused":
            expect_error(name, "load", c["path"], *c["words"])
            continue
        got = expect_ok(name, "load")
        if got is None:
            continue
        if got[1:4] != [str(c["width"]), str(c["height"]), "2"] or got[4] != colormaps[c["polarity"]]:
            fail("%s: loaded as %s, not a %d x %d indexed image with the colormap %s"
                 % (name, got, c["width"], c["height"], colormaps[c["polarity"]]))
        base = os.path.join(os.path.join(work, "out"), name)
        if expect_ok(name, "pbm"):
            expect_black(name, base + ".pbm", c["width"], c["height"], c["black"])
        if expect_ok(name, "save"):
            expect_black(name, base + ".quib", c["width"], c["height"], c["black"])
            polarity = tool.info(base + ".quib")["polarity"]
            if polarity != c["polarity"]:
                fail("%s: saved back %s, not %s" % (name, polarity, c["polarity"]))

    expect_error("claim", "load", claim, "truncated after row 0 of 65535")
    if expect_ok("by-content", "load"):
        expect_black("by-content", os.path.join(out, "by-content.pbm"), page["width"],
                     page["height"], page["black"])

    got = result("not-by-content", "load")
    if got[0] != "error" or "QUIB" in got[1]:
        fail("not-by-content: a file without the magic went to the plug-in: %s" % got)

    # The options, in the header and in the bytes.
    if expect_ok("options", "save"):
        saved = os.path.join(out, "options.quib")
        expect_black("options", saved, page["width"], page["height"], page["black"])
        reference_pbm = os.path.join(work, "page.pbm")
        write_pbm(reference_pbm, page["width"], page["height"], page["black"])
        reference = os.path.join(work, "reference.quib")
        encoded = run([tool.path, "encode", reference_pbm, reference, "--polarity", "black-first",
                       "--order", "0", "--pair-flag-word", "2", "--interpolate"])
        if encoded.returncode != 0:
            fail("quib encode: " + encoded.stderr)
        elif open(saved, "rb").read() != open(reference, "rb").read():
            fail("options: the saved file is not the bytes of quib encode with its options")
    if expect_ok("escape-and-repeat", "save"):
        saved = os.path.join(out, "escape-and-repeat.quib")
        expect_black("escape-and-repeat", saved, page["width"], page["height"], page["black"])
        info = tool.info(saved)
        if (info["highEscapeBits"], info["pairFlagWord"], info["polarity"]) != (6, 2, page["polarity"]):
            fail("escape-and-repeat: saved with %s" % info)
        default = os.path.join(out, "img-text-page.quib")
        if os.path.exists(default) and open(saved, "rb").read() == open(default, "rb").read():
            fail("escape-and-repeat: the same bytes as with the default options")

    for threshold in (100, 128):
        name = "grey-%d" % threshold
        if expect_ok(name, "save"):
            rows = [[v < threshold for v in range(256)], [v < threshold for v in range(255, -1, -1)]]
            black = bytes(sum(0x80 >> k for k in range(8) if row[x + k]) for row in rows
                          for x in range(0, 256, 8))
            saved = os.path.join(out, name + ".quib")
            expect_black(name, saved, 256, 2, black)
            if tool.info(saved)["polarity"] != "black-first":
                fail("%s: a grey image saved white-first" % name)

    expect_error("run-too-long", "save", kept, "(row 0)")
    if open(kept, "rb").read() != b"the file that was there":
        fail("run-too-long: the file that was there was changed")
    expect_error("bad-order", "save", "bad-order.quib", "1 is not a value of order")
    expect_error("no-folder", "save", missing_folder)
    left = sorted(os.listdir(failed))
    if left != ["kept.quib"]:
        fail("the failed saves left %s" % left)
    images = result("all", "images")
    if images != ["0"]:
        fail("%s images were left in GIMP" % images)

    others = sum(1 for line in program if line.startswith("(load-case")) - len(cases)
    print("test_gimp_plugin: %d vectors and %d other cases in one GIMP run, %d failures"
          % (len(cases), others, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
