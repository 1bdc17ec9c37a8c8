// The viewer: files opened or dropped become pages, decoded one after another
// by the worker of decode-worker.js and drawn band by band as they arrive.
// Each page keeps its own canvas of the rows decoded so far; the current one is
// shown in #view, scaled by CSS so that its pixels stay those of the file.
//
// A canvas grows with the rows that arrive, never to the header's claim alone:
// it starts at what a file of its size may decode to (FIRST_PIXELS_PER_BYTE
// pixels a byte of file, within FIRST_PIXELS: a 600-dpi A4 page of text gets
// its whole canvas at once), doubles as rows arrive, up to the header's
// height, and ends at the rows decoded. A damaged file thus shows, and saves,
// the rows before its damage.
"use strict";
(function () {
  const THUMB_WIDTH = 120;
  const THUMB_MAX_HEIGHT = 4 * THUMB_WIDTH;
  const FIRST_PIXELS_PER_BYTE = 1024;
  const FIRST_PIXELS = 1 << 26;
  const ZOOM_STEP = 1.25;
  const MIN_ZOOM = 1 / 64;
  const MAX_ZOOM = 32;

  const byId = (id) => document.getElementById(id);
  const openInput = byId("open");
  const list = byId("pages");
  const view = byId("view");
  const messages = byId("messages");
  const hint = byId("hint");
  const position = byId("position");
  const zoomLevel = byId("zoom-level");
  const controls = {
    previous: byId("previous"),
    next: byId("next"),
    zoomIn: byId("zoom-in"),
    zoomOut: byId("zoom-out"),
    actualSize: byId("actual-size"),
    fitWidth: byId("fit-width"),
    save: byId("save"),
  };

  const pages = [];
  let current = -1;
  let zoom = 1;
  let fitToWidth = false;

  // The worker starts from a blob, the one way a page opened from file:// can
  // start one; decoder-source.js holds its script as a string.
  const worker = new Worker(
    URL.createObjectURL(new Blob([self.QuibDecoderSource], { type: "text/javascript" })),
  );
  worker.onmessage = (event) => receive(event.data);
  worker.onerror = (event) => {
    for (const page of pages) {
      if (page.state === "decoding") finish(page, page.rows, page.name + ": the decoder failed: " + event.message);
    }
  };

  function addFiles(files) {
    const first = pages.length;
    for (const file of files) addPage(file);
    if (pages.length > first) show(first);
  }

  function addPage(file) {
    const page = {
      id: pages.length,
      name: file.name,
      fileBytes: file.size,
      width: 0,
      height: 0,
      rows: 0,
      state: "decoding",
      error: null,
      canvas: null,
      context: null,
      thumb: document.createElement("canvas"),
      button: document.createElement("button"),
    };
    page.thumb.width = THUMB_WIDTH;
    page.thumb.height = 0;
    page.thumb.setAttribute("aria-hidden", "true");
    const label = document.createElement("span");
    label.textContent = file.name;
    page.button.type = "button";
    page.button.append(page.thumb, label);
    page.button.addEventListener("click", () => show(page.id));
    const item = document.createElement("li");
    item.append(page.button);
    list.append(item);
    pages.push(page);
    file.arrayBuffer().then(
      (buffer) => worker.postMessage({ id: page.id, name: file.name, buffer }, [buffer]),
      (e) => finish(page, 0, file.name + ": cannot read: " + e.message),
    );
  }

  function receive(message) {
    const page = pages[message.id];
    if (message.type === "info") {
      page.width = message.width;
      page.height = message.height;
      const first = Math.min(page.fileBytes * FIRST_PIXELS_PER_BYTE, FIRST_PIXELS) / Math.max(page.width, 1);
      resize(page, Math.min(page.height, Math.ceil(first)));
      sizeThumb(page, page.height);
      if (page.id === current) show(current);
    } else if (message.type === "band") {
      const end = message.y + message.rows;
      if (end > page.canvas.height) resize(page, Math.min(page.height, Math.max(end, 2 * page.canvas.height)));
      const pixels = new Uint8ClampedArray(message.pixels);
      page.context.putImageData(new ImageData(pixels, page.width, message.rows), 0, message.y);
      page.rows = message.y + message.rows;
      page.canvas.dataset.rows = String(page.rows);
      if (message.y === 0) drawThumb(page);
    } else if (message.type === "end") {
      finish(page, message.rows, message.error);
    }
  }

  // Gives the page a canvas `height` rows tall that keeps the rows drawn so
  // far, in the place of the one it had.
  function resize(page, height) {
    const old = page.canvas;
    if (old && old.height === height) return;
    const canvas = document.createElement("canvas");
    canvas.className = "page";
    canvas.width = page.width;
    canvas.height = height;
    canvas.dataset.name = page.name;
    canvas.dataset.width = String(page.width);
    canvas.dataset.height = String(page.height);
    canvas.dataset.rows = String(page.rows);
    canvas.dataset.state = page.state;
    canvas.setAttribute("role", "img");
    canvas.setAttribute("aria-label", page.name + ", " + page.width + " by " + page.height + " pixels");
    const context = canvas.getContext("2d", { willReadFrequently: true });
    if (old && old.width > 0 && old.height > 0 && height > 0) context.drawImage(old, 0, 0);
    page.canvas = canvas;
    page.context = context;
    if (old && old.isConnected) {
      old.replaceWith(canvas);
      applyZoom();
    }
  }

  // The thumbnail's size for `height` rows: THUMB_WIDTH wide, or narrower
  // for a page taller than THUMB_MAX_HEIGHT at that width.
  function sizeThumb(page, height) {
    const width = Math.max(page.width, 1);
    const tall = Math.max(1, Math.round((height * THUMB_WIDTH) / width));
    page.thumb.height = Math.min(tall, THUMB_MAX_HEIGHT);
    page.thumb.width = tall > THUMB_MAX_HEIGHT ? Math.max(1, Math.round((width * THUMB_MAX_HEIGHT) / height)) : THUMB_WIDTH;
  }

  function finish(page, rows, error) {
    page.rows = rows;
    page.error = error;
    page.state = error ? "error" : "done";
    if (page.canvas) {
      resize(page, Math.min(rows, page.canvas.height));
      sizeThumb(page, rows);
      page.canvas.dataset.rows = String(rows);
      page.canvas.dataset.state = page.state;
    }
    page.button.classList.toggle("damaged", error !== null);
    page.button.title = error || page.name + ", " + page.width + " × " + page.height;
    drawThumb(page);
    if (page.id === current) showMessages(page);
  }

  function drawThumb(page) {
    if (!page.canvas || page.canvas.width === 0 || page.canvas.height === 0) return;
    const context = page.thumb.getContext("2d");
    context.imageSmoothingQuality = "high";
    context.clearRect(0, 0, page.thumb.width, page.thumb.height);
    const scale = page.thumb.width / page.width;
    context.drawImage(page.canvas, 0, 0, page.thumb.width, Math.round(page.canvas.height * scale));
  }

  function showMessages(page) {
    messages.replaceChildren();
    if (page.error) {
      const line = document.createElement("p");
      line.className = "error";
      line.setAttribute("role", "alert");
      line.textContent = page.error;
      messages.append(line);
    }
  }

  function show(index) {
    if (index < 0 || index >= pages.length) return;
    current = index;
    const page = pages[index];
    hint.hidden = true;
    for (const old of view.querySelectorAll("canvas.page")) old.remove();
    if (page.canvas) view.append(page.canvas);
    showMessages(page);
    for (const p of pages) p.button.setAttribute("aria-current", p === page ? "true" : "false");
    page.button.scrollIntoView({ block: "nearest", inline: "nearest" });
    view.scrollTop = 0;
    view.scrollLeft = 0;
    applyZoom();
    updateControls();
  }

  function updateControls() {
    const page = pages[current];
    position.textContent = page ? current + 1 + " / " + pages.length + ": " + page.name : "No page";
    controls.previous.disabled = current <= 0;
    controls.next.disabled = current < 0 || current >= pages.length - 1;
    const drawn = Boolean(page && page.canvas);
    for (const key of ["zoomIn", "zoomOut", "actualSize", "fitWidth", "save"]) controls[key].disabled = !drawn;
  }

  // The zoom that fits the current page into the view's width.
  function widthZoom(page) {
    const style = getComputedStyle(view);
    const room = view.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, room / Math.max(page.width, 1)));
  }

  function applyZoom() {
    const page = pages[current];
    if (!page || !page.canvas) {
      zoomLevel.textContent = "100%";
      return;
    }
    if (fitToWidth) zoom = widthZoom(page);
    page.canvas.style.width = page.canvas.width * zoom + "px";
    page.canvas.style.height = page.canvas.height * zoom + "px";
    // Enlarged pixels stay sharp squares; a reduced page is smoothed.
    page.canvas.style.imageRendering = zoom >= 1 ? "pixelated" : "auto";
    zoomLevel.textContent = Math.round(zoom * 100) + "%";
  }

  // Zooms to z, keeping the point of the view at (x, y) (view coordinates)
  // over the same pixel of the page.
  function zoomTo(z, x, y) {
    const page = pages[current];
    if (!page || !page.canvas) return;
    const before = zoom;
    const rect = view.getBoundingClientRect();
    const ax = x === undefined ? view.clientWidth / 2 : x - rect.left;
    const ay = y === undefined ? view.clientHeight / 2 : y - rect.top;
    const px = (view.scrollLeft + ax - page.canvas.offsetLeft) / before;
    const py = (view.scrollTop + ay - page.canvas.offsetTop) / before;
    fitToWidth = false;
    zoom = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));
    applyZoom();
    view.scrollLeft = px * zoom + page.canvas.offsetLeft - ax;
    view.scrollTop = py * zoom + page.canvas.offsetTop - ay;
  }

  function fitWidth() {
    fitToWidth = true;
    applyZoom();
  }

  function save() {
    const page = pages[current];
    if (!page || !page.canvas) return;
    page.canvas.toBlob((blob) => {
      const link = document.createElement("a");
      link.href = URL.createObjectURL(blob);
      link.download = page.name.replace(/\.quib$/i, "") + ".png";
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    }, "image/png");
  }

  openInput.addEventListener("change", () => {
    addFiles(Array.from(openInput.files));
    openInput.value = "";
  });
  controls.previous.addEventListener("click", () => show(current - 1));
  controls.next.addEventListener("click", () => show(current + 1));
  controls.zoomIn.addEventListener("click", () => zoomTo(zoom * ZOOM_STEP));
  controls.zoomOut.addEventListener("click", () => zoomTo(zoom / ZOOM_STEP));
  controls.actualSize.addEventListener("click", () => zoomTo(1));
  controls.fitWidth.addEventListener("click", fitWidth);
  controls.save.addEventListener("click", save);
  window.addEventListener("resize", () => fitToWidth && applyZoom());

  document.addEventListener("keydown", (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.target instanceof HTMLInputElement) return;
    const actions = {
      "+": () => zoomTo(zoom * ZOOM_STEP),
      "=": () => zoomTo(zoom * ZOOM_STEP),
      "-": () => zoomTo(zoom / ZOOM_STEP),
      0: () => zoomTo(1),
      w: fitWidth,
      n: () => show(current + 1),
      PageDown: () => show(current + 1),
      p: () => show(current - 1),
      PageUp: () => show(current - 1),
      Home: () => show(0),
      End: () => show(pages.length - 1),
      o: () => openInput.click(),
      s: save,
    };
    const action = actions[event.key];
    if (!action) return;
    event.preventDefault();
    action();
  });

  view.addEventListener(
    "wheel",
    (event) => {
      if (!event.ctrlKey) return;
      event.preventDefault();
      zoomTo(zoom * Math.pow(ZOOM_STEP, -Math.sign(event.deltaY)), event.clientX, event.clientY);
    },
    { passive: false },
  );

  // Pan by dragging with a mouse; touch pans by the view's own scrolling.
  let drag = null;
  view.addEventListener("pointerdown", (event) => {
    if (event.pointerType !== "mouse" || event.button !== 0 || !(event.target instanceof HTMLCanvasElement)) return;
    drag = { x: event.clientX, y: event.clientY, left: view.scrollLeft, top: view.scrollTop };
    view.setPointerCapture(event.pointerId);
    view.classList.add("grabbing");
  });
  view.addEventListener("pointermove", (event) => {
    if (!drag) return;
    view.scrollLeft = drag.left - (event.clientX - drag.x);
    view.scrollTop = drag.top - (event.clientY - drag.y);
  });
  const endDrag = () => {
    drag = null;
    view.classList.remove("grabbing");
  };
  view.addEventListener("pointerup", endDrag);
  view.addEventListener("pointercancel", endDrag);

  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
  });
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    addFiles(Array.from(event.dataTransfer.files));
  });

  updateControls();
})();
