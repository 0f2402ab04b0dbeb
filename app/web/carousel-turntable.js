// <carousel-turntable src="FOLDER/">: the stereo turntable as one element of any page. It plays
// the 24 pictures Image1.jpg ... Image24.jpg found at `src` (each a stereo pair side by side,
// the left eye's view on the left) with the program carousel.wasm, which runs in a worker of its
// own (carousel.js) for each element. The program and its worker are found beside this script.
// Works from a plain <script src> as from an ES module import; defines the element once.
//
// Attributes: src (the pictures' folder, default "./"), loading ("lazy", the default, or
// "eager"), view ("parallel", "cross", "anaglyph", "left"), controls ("none" hides the view
// control), alt (what the pictures show, for screen readers).
// Methods: play(direction), stop(), step(n). Properties: frame (0 .. 23, the picture painted),
// view. Events: load (every picture ready), framechange (detail.frame; detail.shownAt, when
// the program showed it, on this page's clock), end (detail.status, detail.line).
(() => {
  "use strict";
  if (typeof customElements === "undefined" || customElements.get("carousel-turntable")) return;

  const kFrameCount = 24;
  const kPictureWidth = 1024;  // pixels of each picture, the pair side by side
  const kPictureHeight = 768;
  const kHalfWidth = kPictureWidth / 2;
  const kViews = ["parallel", "cross", "anaglyph", "left"];
  const kViewNames = { parallel: "Parallel", cross: "Cross-eyed", anaglyph: "Red-cyan", left: "Left eye only" };
  const kRememberedView = "carousel-turntable.view";  // localStorage: the visitor's choice
  // How near the viewport (CSS pixels) a lazy element starts to load its program and pictures.
  const kNearMargin = "400px";
  // Input as the program's event pump takes it (web_window.h, WebInput): [kind, numbers x 4,
  // when it was given (ms since the epoch), 1 for a step (one a pass)].
  const kKey = 1, kClick = 2, kMove = 3, kDoubleClick = 4;
  const kEscape = 27;
  // Mouse events the browser makes up after a touch come within this time of it (ms).
  const kTouchEchoMs = 1000;
  // A touch that moves less than this (CSS pixels) and lifts within kTapMs is a tap.
  const kTapSlop = 10;
  const kTapMs = 500;

  // Where this script came from: its program and worker sit beside it. A classic script is
  // document.currentScript; an ES module has none, and its URL is the first one in a stack trace.
  const scriptUrl = (() => {
    if (document.currentScript && document.currentScript.src) return document.currentScript.src;
    const match = /((?:https?|file|blob):\/\/?[^\s()"']+?\.m?js)(?::\d+)*/.exec(new Error().stack || "");
    return match ? match[1] : document.baseURI;
  })();

  // The program, fetched and compiled once per page, shared by every element: the compiled
  // module, and the URL the worker starts from. That is the worker's script itself when it
  // comes from the page's own origin: the worker's thread fetches it, with nothing to wait for
  // on the page's thread, which is busy with picture 0 just then. From another origin it is a
  // Blob URL of the script fetched with CORS (a worker cannot start from a script of another
  // origin, but from a Blob of it, it can).
  let program = null;
  const fetchOk = (url) => fetch(url).then((response) => (response.ok ? response
    : Promise.reject(new Error("HTTP " + response.status))));
  const loadProgram = () => {
    if (!program) {
      const wasmUrl = new URL("carousel.wasm", scriptUrl);
      const workerUrl = new URL("carousel.js", scriptUrl);
      program = {
        wasm: fetchOk(wasmUrl).then((response) => response.arrayBuffer()).then((bytes) => WebAssembly.compile(bytes))
          .catch((error) => Promise.reject(new Error("carousel: carousel.wasm did not load (" + error.message + ")"))),
        worker: workerUrl.origin === location.origin && location.origin !== "null"
          ? Promise.resolve(workerUrl.href)
          : fetchOk(workerUrl).then((response) => response.blob())
            .then((script) => URL.createObjectURL(new Blob([script], { type: "text/javascript" })))
            .catch((error) => Promise.reject(new Error("carousel: carousel.js did not load (" + error.message + ")"))),
      };
      // Each element reports a failure itself; none is left unhandled here.
      program.wasm.catch(() => {});
      program.worker.catch(() => {});
    }
    return program;
  };

  // The pictures' bytes, fetched once per page for every element that plays them.
  const fetchedPictures = new Map();  // URL -> promised Blob (null when it did not load)
  const pictureBytes = (url) => {
    if (!fetchedPictures.has(url)) {
      fetchedPictures.set(url, fetchOk(url).then((response) => response.blob()).catch(() => null));
    }
    return fetchedPictures.get(url);
  };

  // ---------------------------------------------------------------------------------------
  // Anaglyph: Dubois's least-squares red-cyan projection, on linear values. Each output
  // channel is a row applied to the left eye's linear RGB plus one applied to the right eye's.
  const kDuboisLeft = [
    [0.437, 0.449, 0.164],
    [-0.062, -0.062, -0.024],
    [-0.048, -0.050, -0.017],
  ];
  const kDuboisRight = [
    [-0.011, -0.032, -0.007],
    [0.377, 0.761, 0.009],
    [-0.026, -0.093, 1.234],
  ];
  // sRGB byte -> linear value, and linear value (0 .. 1, 4096 steps) -> sRGB byte.
  const toLinear = new Float32Array(256);
  for (let i = 0; i < 256; i++) {
    const c = i / 255;
    toLinear[i] = c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
  }
  const kEncodeSteps = 4096;
  const toSrgb = new Uint8ClampedArray(kEncodeSteps + 1);
  for (let i = 0; i <= kEncodeSteps; i++) {
    const c = i / kEncodeSteps;
    toSrgb[i] = Math.round(255 * (c <= 0.0031308 ? 12.92 * c : 1.055 * Math.pow(c, 1 / 2.4) - 0.055));
  }
  const encode = (linear) => toSrgb[Math.round(Math.min(1, Math.max(0, linear)) * kEncodeSteps)];

  // The red-cyan picture (a half's shape) of a decoded pair.
  const anaglyphOf = (bitmap) => {
    const canvas = new OffscreenCanvas(kPictureWidth, kPictureHeight);
    const context = canvas.getContext("2d", { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0);
    const pair = context.getImageData(0, 0, kPictureWidth, kPictureHeight).data;
    const out = new ImageData(kHalfWidth, kPictureHeight);
    const [l, r] = [kDuboisLeft, kDuboisRight];
    for (let y = 0; y < kPictureHeight; y++) {
      for (let x = 0; x < kHalfWidth; x++) {
        const a = (y * kPictureWidth + x) * 4;
        const b = a + kHalfWidth * 4;
        const lr = toLinear[pair[a]], lg = toLinear[pair[a + 1]], lb = toLinear[pair[a + 2]];
        const rr = toLinear[pair[b]], rg = toLinear[pair[b + 1]], rb = toLinear[pair[b + 2]];
        const o = (y * kHalfWidth + x) * 4;
        for (let c = 0; c < 3; c++) {
          out.data[o + c] = encode(l[c][0] * lr + l[c][1] * lg + l[c][2] * lb +
            r[c][0] * rr + r[c][1] * rg + r[c][2] * rb);
        }
        out.data[o + 3] = 255;
      }
    }
    return out;
  };

  // ---------------------------------------------------------------------------------------
  // The visitor's view, remembered for the site; every element without a view attribute
  // follows it, in this tab and in others. Read from storage once and kept (every picture drawn
  // asks for it), and read again when another tab changes it.
  const elements = new Set();
  let visitorView = null;
  const rememberedView = () => {
    if (visitorView === null) {
      try {
        const view = localStorage.getItem(kRememberedView);
        visitorView = kViews.includes(view) ? view : "parallel";
      } catch {
        visitorView = "parallel";  // storage refused (a sandboxed frame, a privacy setting)
      }
    }
    return visitorView;
  };
  const rememberView = (view) => {
    visitorView = view;
    try {
      localStorage.setItem(kRememberedView, view);
    } catch {
      // not remembered, still shown
    }
    for (const element of elements) element._viewChanged();
  };
  window.addEventListener("storage", (event) => {
    if (event.key !== kRememberedView && event.key !== null) return;  // null: storage cleared
    visitorView = null;
    for (const element of elements) element._viewChanged();
  });

  const reducedMotion = () => window.matchMedia && window.matchMedia("(prefers-reduced-motion: reduce)").matches;

  const kStyle = `
    :host { display: inline-block; position: relative; width: 1024px; vertical-align: top;
      background: #000; contain: content; touch-action: pan-y; outline: none;
      user-select: none; -webkit-user-select: none; -webkit-tap-highlight-color: transparent; }
    :host(:focus-visible) { outline: 3px solid #4a90e2; outline-offset: 2px; }
    .area { position: relative; width: 100%; aspect-ratio: 4 / 3; overflow: hidden; }
    canvas, img { position: absolute; left: 0; top: 0; width: 100%; height: 100%; display: block; border: 0; }
    img { pointer-events: none; }
    .crisp { image-rendering: crisp-edges; image-rendering: pixelated; }
    .progress { position: absolute; left: 0; bottom: 0; height: 3px; width: 0; background: #4a90e2;
      transition: width 0.2s; pointer-events: none; }
    [hidden] { display: none !important; }
    select { position: absolute; right: 6px; top: 6px; font: 12px sans-serif; color: #fff;
      background: rgba(0, 0, 0, 0.6); border: 1px solid rgba(255, 255, 255, 0.5); border-radius: 3px; }
    .ended { position: absolute; left: 0; top: 0; right: 0; margin: 8px; font: 16px sans-serif; color: #fff; }
    .ended button { font: inherit; margin-left: 0.5em; }
  `;

  class CarouselTurntable extends HTMLElement {
    static get observedAttributes() { return ["src", "view", "controls", "alt"]; }

    constructor() {
      super();
      const shadow = this.attachShadow({ mode: "open" });
      shadow.innerHTML = `<style>${kStyle}</style><div class="area" part="area">` +
        `<canvas width="${kPictureWidth}" height="${kPictureHeight}"></canvas>` +
        `<img alt="" fetchpriority="high">` +
        `<div class="progress" hidden></div>` +
        `<p class="ended" hidden><span></span><button type="button">Start again</button></p>` +
        `<select aria-label="Stereo view">${kViews.map((v) => `<option value="${v}">${kViewNames[v]}</option>`).join("")}</select>` +
        `</div>`;
      this._canvas = shadow.querySelector("canvas");
      this._context = this._canvas.getContext("2d", { alpha: false });
      this._picture0 = shadow.querySelector("img");
      this._progress = shadow.querySelector(".progress");
      this._ended = shadow.querySelector(".ended");
      this._control = shadow.querySelector("select");
      this._control.addEventListener("change", () => {
        this._chosenView = this._control.value;
        rememberView(this._control.value);
      });
      this._ended.querySelector("button").addEventListener("click", (event) => {
        event.stopPropagation();
        this._startProgram();
        this.focus();
      });
      this._frame = 0;
      this._chosenView = null;  // the visitor's choice on this element, over its attribute
      this._resetPictures();
      this._bindInput();
    }

    // ----- the page's side: attributes, API

    get frame() { return this._frame; }
    get view() {
      if (this._chosenView) return this._chosenView;
      const attribute = this.getAttribute("view");
      return kViews.includes(attribute) ? attribute : rememberedView();
    }
    set view(value) { this.setAttribute("view", value); }

    // Runs the pictures: forward for +1, backward for -1 (the keys "+" and "-").
    play(direction = 1) { this._send([kKey, (direction < 0 ? "-" : "+").charCodeAt(0)]); }
    // Stops the pictures (the key "/": from a run the keys started, a stop where it is).
    stop() { this._send([kKey, "/".charCodeAt(0)]); }
    // Steps n pictures, forward for n > 0 (the keys "." and "/").
    // Steps are applied one a pass of the program.
    step(n = 1) {
      const key = (n < 0 ? "/" : ".").charCodeAt(0);
      for (let i = 0; i < Math.abs(Math.trunc(n)); i++) this._send([kKey, key], true);
    }

    connectedCallback() {
      elements.add(this);
      if (!this.hasAttribute("role")) this.setAttribute("role", "img");
      if (!this.hasAttribute("tabindex")) this.tabIndex = 0;
      this._applyAlt();
      this._applyControls();
      this._viewChanged();
      this._showPicture0();
      this._near = this.getAttribute("loading") === "eager";
      this._inView = false;
      this._nearObserver = new IntersectionObserver((entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          this._near = true;
          this._update();
        }
      }, { rootMargin: kNearMargin });
      // In view: some of it shows (an element that only touches the viewport's edge is not).
      this._viewObserver = new IntersectionObserver((entries) => {
        const entry = entries[entries.length - 1];
        this._inView = entry.isIntersecting && entry.intersectionRatio > 0;
        this._update();
      }, { threshold: [0, 0.001] });
      this._nearObserver.observe(this);
      this._viewObserver.observe(this);
      this._sizeObserver = new ResizeObserver((entries) => this._sized(entries[entries.length - 1]));
      try {
        this._sizeObserver.observe(this._canvas, { box: "device-pixel-content-box" });
      } catch {
        this._sizeObserver.observe(this._canvas);  // browsers without device-pixel boxes
      }
      this._onVisibility = () => this._update();
      document.addEventListener("visibilitychange", this._onVisibility);
      this._update();
    }

    disconnectedCallback() {
      elements.delete(this);
      this._nearObserver.disconnect();
      this._viewObserver.disconnect();
      this._sizeObserver.disconnect();
      document.removeEventListener("visibilitychange", this._onVisibility);
      this._endProgram();
      this._givePicturesBack();
      this._resetPictures();
    }

    attributeChangedCallback(name, before, after) {
      if (before === after || !this.isConnected) return;
      if (name === "alt") this._applyAlt();
      else if (name === "controls") this._applyControls();
      else if (name === "view") {
        this._chosenView = null;
        this._viewChanged();
      } else if (name === "src") {
        this._endProgram();
        this._givePicturesBack();
        this._resetPictures();
        this._showPicture0();
        this._update();
      }
    }

    // The element's accessible name is its alt; a name it took from an alt that is gone goes
    // too (a label the page set itself stays).
    _applyAlt() {
      const alt = this.getAttribute("alt");
      if (alt !== null) {
        this.setAttribute("aria-label", alt);
        this._labelFromAlt = true;
      } else if (this._labelFromAlt) {
        this.removeAttribute("aria-label");
        this._labelFromAlt = false;
      }
    }

    _applyControls() { this._control.hidden = this.getAttribute("controls") === "none"; }

    _viewChanged() {
      this._control.value = this.view;
      this._anaglyphs = [];
      if (this._drawn >= 0) this._draw(this._drawn);
    }

    _pictureUrl(index) {
      const folder = new URL(this.getAttribute("src") || "./", document.baseURI);
      return new URL("Image" + (index + 1) + ".jpg", folder.href.endsWith("/") ? folder : folder.href + "/").href;
    }

    // ----- pictures

    _resetPictures() {
      this._jpegs = [];        // pictures 1 .. 23: their bytes (promised), kept to decode again
      this._bitmaps = [];      // the decoded pictures, by index; given back out of view
      this._anaglyphs = [];    // red-cyan pictures made from them
      this._fetching = false;
      this._decodedCount = 0;
      this._loaded = false;
      this._drawn = -1;        // the picture on the canvas; -1 none yet (the page's image shows)
      this._wanted = -1;
      this._frameRequested = false;
      this._canvas.hidden = false;
      this._picture0.hidden = false;
    }

    // Picture 0 from the browser's own image pipeline, at once, while the program starts.
    // `_picture0Painted` settles once it is on the screen (or did not load): every decode, and
    // the other pictures' fetches past picture 1, wait for it, so that nothing takes the
    // machine from picture 0's decoding and painting. `_picture0At` is when it was painted (ms
    // since the epoch), null until then. The image is decoded where it is painted, once: asking
    // for its decoding here (image.decode()) decoded it a second time.
    _showPicture0() {
      const image = this._picture0;
      this._picture0At = null;
      this._restMayLoad = new Promise((resolve) => { this._letRestLoad = resolve; });
      this._picture0Painted = new Promise((resolve) => {
        image.onload = () => {
          image.onload = image.onerror = null;
          // The frame that takes the loaded image in: picture 0 is painted there.
          requestAnimationFrame(() => {
            this._picture0At = performance.timeOrigin + performance.now();
            setTimeout(resolve, 0);
          });
        };
        image.onerror = () => {
          image.onload = image.onerror = null;
          resolve();
        };
      });
      image.src = this._pictureUrl(0);
    }

    // Fetches pictures 1 .. 23, in their order: picture 1 at once (it follows picture 0 at the
    // pace), the others once picture 1 is decoded, or picture 0 is on the screen while the
    // element is not in view (see `_restMayLoad`).
    _fetchPictures() {
      if (this._fetching) return;
      this._fetching = true;
      for (let i = 1; i < kFrameCount; i++) {
        const url = this._pictureUrl(i);
        this._jpegs[i] = i === 1 ? pictureBytes(url) : this._restMayLoad.then(() => pictureBytes(url));
      }
      this._progressShown();
    }

    // Decodes what is not decoded, once picture 0 is on the screen: picture 1 from its bytes
    // (with picture 0 from the page's image, or that one last: see `first`), then the others
    // one at a time in their order (a picture decodes in about 10 ms, well within a picture time; more at once took both
    // cores of a small machine from the page, which then heard of the program's pictures
    // late), each told to the program when ready.
    _decodePictures() {
      if (this._decoding) return;
      const generation = this._generation;
      const letRestLoad = this._letRestLoad;  // this picture 0's, not that of a later src
      this._decoding = true;
      const told = (index, ok) => {
        if (generation !== this._generation) return;
        if (ok) this._decodedCount++;
        this._tellDecoded(index, ok);
        this._progressShown();
        if (ok && index === this._wanted) this._requestFrame();
      };
      // Picture 0 for the canvas is made from the page's image, which the browser decoded to
      // paint it. (Asking the image for its decoding first, with image.decode(), decoded it once
      // more, and kept that copy as long as the image.)
      const decodePicture0 = () => (this._bitmaps[0] ? Promise.resolve() : createImageBitmap(this._picture0)
        .then((bitmap) => { this._store(0, bitmap, generation); told(0, true); }, () => {
          // The page's image passed for picture 0, but it does not decode after all: the
          // program's own line for it.
          if (generation === this._generation && this._told?.[0] === true) {
            this._showEnded(1, "carousel: picture 0 (Image1.jpg): the browser cannot decode it");
          } else {
            told(0, false);
          }
        }));
      const decode = (index) => this._jpegs[index]
        .then((blob) => (blob ? createImageBitmap(blob) : Promise.reject(new Error("not fetched"))))
        .then((bitmap) => { this._store(index, bitmap, generation); told(index, true); }, () => told(index, false))
        .finally(() => { if (index === 1) letRestLoad(); });
      // The page's image shows picture 0 as the program's first picture when the pair is shown
      // as it is: the program goes on from it at once, and picture 1 comes a picture time after
      // it was painted. The canvas needs picture 0 only when it comes round again, so it is
      // decoded last, off the way of picture 1 and the first passes. In another view the canvas
      // must draw picture 0 first: it is decoded together with picture 1.
      let picture0Last = false;
      const first = this._picture0Painted.then(() => {
        if (this._picture0At && this.view === "parallel" && generation === this._generation) {
          this._tellDecoded(0, true);
          picture0Last = true;
          return this._bitmaps[1] ? null : decode(1);
        }
        return Promise.all([decodePicture0(), this._bitmaps[1] ? null : decode(1)]);
      });
      let next = 2;
      const decodeInTurn = () => {
        while (next < kFrameCount && this._bitmaps[next]) next++;
        if (generation !== this._generation) return Promise.resolve();
        if (next < kFrameCount) return decode(next++).then(decodeInTurn);
        return picture0Last ? decodePicture0() : Promise.resolve();
      };
      first.then(() => {
        letRestLoad();
        return decodeInTurn();
      }).then(() => {
        if (generation === this._generation) this._decoding = false;
      });
    }

    _store(index, bitmap, generation) {
      if (generation !== this._generation) bitmap.close();
      else this._bitmaps[index] = bitmap;
    }

    _tellDecoded(index, ok) {
      if (!this._told) return;
      if (this._told[index] && ok) return;
      this._told[index] = ok;
      // When picture 0 was on the screen: the page's image, or else now (the canvas draws it).
      const at = index === 0 ? (this._picture0At ?? performance.timeOrigin + performance.now()) : undefined;
      this._worker?.postMessage({ decoded: index, ok, at });
    }

    _progressShown() {
      const ready = this._decodedCount + (this._programStarted ? 1 : 0);
      const all = kFrameCount + 1;
      // Written only when it changes: a style written, even unchanged, has the browser work out
      // the element's style and layout again in its next frame.
      const width = (100 * ready / all) + "%";
      if (this._progress.style.width !== width) this._progress.style.width = width;
      // A lazy element shows how far it is; an eager one (a page of its own) keeps its picture 0
      // unchanged until picture 1.
      const hidden = ready >= all || !this._fetching || this.getAttribute("loading") === "eager";
      if (this._progress.hidden !== hidden) this._progress.hidden = hidden;
      if (ready >= all && !this._loaded) {
        this._loaded = true;
        this.dispatchEvent(new Event("load"));
      }
    }

    // Out of view or on a hidden tab: the decoded pictures go back to the browser (the bytes
    // stay), and come again when the element returns.
    _givePicturesBack() {
      this._generation = (this._generation || 0) + 1;
      for (const bitmap of this._bitmaps) bitmap?.close();
      this._bitmaps = [];
      this._anaglyphs = [];
      this._decodedCount = 0;
      this._decoding = false;
    }

    // ----- the program

    // What runs follows where the element is: near the viewport it loads; in view on a
    // visible tab it runs (its worker started the first time it is seen); otherwise the
    // program sleeps and the decoded pictures go back.
    _update() {
      if (!this.isConnected) return;
      const running = this._inView && document.visibilityState !== "hidden";
      if (this._near && !this._worker && !this._endedShown) {
        // Near: the program and the pictures load. Its worker (a program of its own, with its
        // memory) starts once the element is seen, or at once when eager.
        if (this._inView || this.getAttribute("loading") === "eager") {
          this._startProgram();
        } else {
          loadProgram();
          this._fetchPictures();
        }
      }
      // Not in view: the other pictures' bytes load once picture 0 is on the screen.
      if (this._near && !running) this._picture0Painted.then(this._letRestLoad);
      if (this._worker) {
        if (running !== this._running) this._worker.postMessage({ run: running });
        this._running = running;
      }
      if (running && this._worker) {
        this._decodePictures();
      } else if (!running && this._bitmaps.length > 0 && this._worker) {
        this._givePicturesBack();
      }
    }

    _startProgram() {
      this._endProgram();
      this._endedShown = false;
      this._ended.hidden = true;
      this._canvas.hidden = false;
      if (this._drawn === -1) this._picture0.hidden = false;
      const parts = loadProgram();
      this._fetchPictures();
      const worker = { postMessage: (message) => this._queued.push(message), terminate: () => {} };
      this._queued = [];
      this._worker = worker;
      this._told = [];
      this._running = undefined;
      this._programStarted = false;
      const start = this._startId = (this._startId || 0) + 1;
      parts.worker.then((url) => {
        if (start !== this._startId) return;
        const real = new Worker(url);
        real.onmessage = ({ data }) => this._fromProgram(data);
        real.onerror = (event) => {
          event.preventDefault();
          // A script that did not load says nothing more than that.
          this._showEnded(1, "carousel: " + (event.message ||
            (this._programStarted ? "the program failed" : "carousel.js did not load")));
        };
        if (reducedMotion()) real.postMessage({ stoppedAtStart: true });
        for (const message of this._queued) real.postMessage(message);
        this._queued = null;
        this._worker = real;
        return parts.wasm.then((wasm) => {
          if (start === this._startId) real.postMessage({ wasm });
        });
      }).catch((error) => {
        if (start === this._startId) this._showEnded(1, error.message);
      });
      // The decoded pictures the program may show at once.
      for (let i = 0; i < kFrameCount; i++) if (this._bitmaps[i]) this._tellDecoded(i, true);
      this._update();
    }

    _endProgram() {
      this._startId = (this._startId || 0) + 1;
      this._worker?.terminate();
      this._worker = null;
      this._running = undefined;
    }

    // Sends input to the program with the time it was given; a step goes one a pass.
    _send(input, step = false) {
      input.length = 5;
      input[5] = performance.timeOrigin + performance.now();
      input[6] = step ? 1 : 0;
      this._worker?.postMessage(input);
    }

    _fromProgram(data) {
      if ("show" in data) {
        if (!this._programStarted) {
          this._programStarted = true;
          this._progressShown();
        }
        this._wanted = data.show;
        this._wantedAt = data.at;
        this._runningPictures = data.running;
        this._passes = data.passes;  // the program's passes so far (read by the benchmark)
        this._requestFrame();
      } else if ("title" in data) {
        if (!this.hasAttribute("title")) this.title = data.title.replace(/ +/g, " ").trim();
      } else if ("ended" in data) {
        this._showEnded(data.ended, data.line);
      }
    }

    // The picture the program shows last is drawn when the browser makes its next frame, so it
    // is painted in that frame; pictures shown between two frames are never drawn.
    _requestFrame() {
      if (this._frameRequested) return;
      this._frameRequested = true;
      requestAnimationFrame(() => {
        this._frameRequested = false;
        const wanted = this._wanted;
        if (wanted < 0 || !this._bitmaps[wanted] || this._endedShown) return;
        this._draw(wanted);
        const first = this._drawn === -1;
        const changed = this._drawn !== wanted;
        this._drawn = wanted;
        if (first) {
          // The page's picture 0 goes in the frame that paints the canvas's first picture.
          this._picture0.hidden = true;
          performance.mark("carousel: the canvas's first picture");
        }
        this._frame = wanted;
        if (changed || first) {
          this.dispatchEvent(new CustomEvent("framechange", {
            detail: { frame: wanted, shownAt: this._wantedAt - performance.timeOrigin },
          }));
        }
      });
    }

    // Draws picture `index` on the canvas as the view says.
    _draw(index) {
      const bitmap = this._bitmaps[index];
      if (!bitmap) return;
      const context = this._context;
      const view = this.view;
      if (view === "parallel") {
        context.drawImage(bitmap, 0, 0);
      } else if (view === "cross") {
        context.drawImage(bitmap, kHalfWidth, 0, kHalfWidth, kPictureHeight, 0, 0, kHalfWidth, kPictureHeight);
        context.drawImage(bitmap, 0, 0, kHalfWidth, kPictureHeight, kHalfWidth, 0, kHalfWidth, kPictureHeight);
      } else {
        context.fillStyle = "#000";
        context.fillRect(0, 0, kPictureWidth, kPictureHeight);
        const x = (kPictureWidth - kHalfWidth) / 2;
        if (view === "left") {
          context.drawImage(bitmap, 0, 0, kHalfWidth, kPictureHeight, x, 0, kHalfWidth, kPictureHeight);
        } else {
          if (!this._anaglyphs[index]) this._anaglyphs[index] = anaglyphOf(bitmap);
          context.putImageData(this._anaglyphs[index], x, 0);
        }
      }
      if (this._drawn === -1 && view !== "parallel") this._picture0.hidden = true;
    }

    // Pixel for pixel when the canvas's device pixels match the picture, nearest neighbour at a
    // whole multiple, smooth otherwise.
    _sized(entry) {
      let width;
      if (entry.devicePixelContentBoxSize) width = entry.devicePixelContentBoxSize[0].inlineSize;
      else width = Math.round(entry.contentRect.width * window.devicePixelRatio);
      const crisp = width > 0 && width % kPictureWidth === 0;
      this._canvas.classList.toggle("crisp", crisp);
      this._picture0.classList.toggle("crisp", crisp);
    }

    _showEnded(status, line) {
      this._endProgram();
      this._endedShown = true;
      this._canvas.hidden = true;
      this._picture0.hidden = true;
      this._progress.hidden = true;
      this._ended.querySelector("span").textContent = status === 0 ? "carousel has ended."
        : (line || "carousel: ended with status " + status);
      this._ended.hidden = false;
      this._drawn = -1;
      if (line) console.error(line);
      this.dispatchEvent(new CustomEvent("end", { detail: { status, line: line || "" } }));
    }

    // ----- input: keys while focused, the pointer over the element, touch by its own rules

    _bindInput() {
      const own = (event) => {
        const target = event.composedPath()[0];
        return target !== this._control && !this._ended.contains(target);
      };
      // Keys only while this element has the focus: a typed character is one key press per
      // UTF-16 code unit; Escape gives 27. Shortcuts with Ctrl or the system key stay the
      // browser's.
      this.addEventListener("keydown", (event) => {
        if (!own(event) || this._endedShown) return;
        if (event.key === "Escape") {
          this._send([kKey, kEscape]);
        } else if ([...event.key].length === 1 && !event.ctrlKey && !event.metaKey) {
          for (let i = 0; i < event.key.length; i++) this._send([kKey, event.key.charCodeAt(i)]);
          event.preventDefault();  // no scrolling on Space, no quick find on "/"
        }
      });

      // The pointer's position counted in the picture's pixels, whatever the element's size.
      const pictureAt = (event) => {
        const box = this._canvas.getBoundingClientRect();
        return [Math.floor((event.clientX - box.left) * kPictureWidth / box.width),
          Math.floor((event.clientY - box.top) * kPictureHeight / box.height)];
      };
      const shiftState = (event) => (event.shiftKey ? 1 : 0) | (event.ctrlKey ? 2 : 0) | (event.altKey ? 4 : 0);
      let pointerAt = null;
      let touchEchoUntil = 0;
      let touch = null;  // the finger down: where it started, and the pictures it stepped

      this.addEventListener("pointermove", (event) => {
        if (!own(event) || this._endedShown) return;
        if (event.pointerType === "touch") {
          touchEchoUntil = performance.now() + kTouchEchoMs;
          if (!touch || touch.id !== event.pointerId) return;
          // One picture per 1/24 of the element's width travelled sideways; right is forward.
          const width = this.getBoundingClientRect().width;
          const steps = Math.trunc((event.clientX - touch.x) * kFrameCount / width);
          if (Math.abs(event.clientX - touch.x) > kTapSlop || Math.abs(event.clientY - touch.y) > kTapSlop) touch.moved = true;
          if (steps !== touch.stepped) {
            this.step(steps - touch.stepped);
            touch.stepped = steps;
          }
          return;
        }
        const [x, y] = pictureAt(event);
        if (pointerAt && pointerAt[0] === x && pointerAt[1] === y) return;
        pointerAt = [x, y];
        this._send([kMove, x, y, event.buttons & 7, shiftState(event)]);
      });
      this.addEventListener("pointerdown", (event) => {
        if (!own(event) || this._endedShown) return;
        if (event.pointerType === "touch") {
          touchEchoUntil = performance.now() + kTouchEchoMs;
          touch = { id: event.pointerId, x: event.clientX, y: event.clientY, at: performance.now(), stepped: 0, moved: false };
          return;
        }
        // While a button is held the pointer is captured: positions beyond the element count.
        this.setPointerCapture(event.pointerId);
      });
      const touchEnds = (event, lifted) => {
        if (event.pointerType !== "touch") return false;
        touchEchoUntil = performance.now() + kTouchEchoMs;
        if (touch && touch.id === event.pointerId) {
          // A tap: "*" (stop) while the pictures run, "+" (run) while they are stopped.
          if (lifted && !touch.moved && performance.now() - touch.at < kTapMs) {
            this._send([kKey, (this._picturesRunning() ? "*" : "+").charCodeAt(0)]);
          }
          touch = null;
        }
        return true;
      };
      // A vertical drag becomes the page's scroll: the browser cancels the pointer.
      this.addEventListener("pointercancel", (event) => touchEnds(event, false));
      this.addEventListener("pointerup", (event) => {
        if (!own(event) || this._endedShown) return;
        if (touchEnds(event, true)) return;
      });
      // A click is a button's release (any button), also the click that gives the focus; the
      // second press of a double-click ends the program, after the click of the first. The
      // mouse events that follow a touch are not the user's.
      this.addEventListener("mouseup", (event) => {
        if (!own(event) || this._endedShown || performance.now() < touchEchoUntil) return;
        this._send([kClick]);
      });
      this.addEventListener("mousedown", (event) => {
        if (!own(event) || this._endedShown || performance.now() < touchEchoUntil) return;
        if (event.detail === 2) this._send([kDoubleClick]);
      });
      // A right click is a click in the program, not the browser's menu.
      this.addEventListener("contextmenu", (event) => { if (own(event)) event.preventDefault(); });
    }

    // Whether the pictures run: as the program last said, or else from the pictures painted.
    _picturesRunning() {
      return this._runningPictures ?? true;
    }
  }

  customElements.define("carousel-turntable", CarouselTurntable);
  window.CarouselTurntable = CarouselTurntable;
})();
