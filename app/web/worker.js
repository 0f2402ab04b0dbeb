// The program's side of an element, in the worker that runs carousel.wasm (emscripten puts this
// before its own loader in carousel.js; the element starts it from a Blob of that file).
// Messages to the element: { title }, { show, at, running, passes }, { ended, line }. Messages
// from the element: { wasm }, { decoded, ok, at }, { run },
// { stoppedAtStart }, and input as arrays [kind, numbers x 4, when it was given (ms since the
// epoch), 1 for a step], queued until the program's event pump takes them (web_window.h,
// WebInput). Input the user gave while the program was still loading (the element showing its
// own picture 0) waits here in the same queue, in order, for the program's first pumps.
"use strict";

// The input waiting for the program's pumps, taken oldest first (shift). A step (an input
// marked "one a pass", from a touch drag or the element's step()) goes one a pump: the program
// applies one command a pass, so steps given together would otherwise count once.
// Input given after the time the pump stands for (the end of its pass's count) waits for a
// later pump: input is applied at the pass it arrived in.
Module.input = {
  waiting: [],
  stepTaken: false,  // a step was taken in this pump
  upTo: Infinity,    // the time this pump stands for (ms since the epoch)
  push(input) { this.waiting.push(input); },
  shift() {
    const input = this.waiting[0];
    if (!input || (input[6] && this.stepTaken) || input[5] > this.upTo) return undefined;
    if (input[6]) this.stepTaken = true;
    return this.waiting.shift();
  },
  newPump() { this.stepTaken = false; },
};

// From the element: the compiled program, word that a picture is decoded, whether to run, and
// input.
Module.stoppedAtStart = false;
const decodedBy = [];  // per picture, the function that settles its wait
Module.decoded = Array.from({ length: 24 }, (_, index) => new Promise((resolve) => { decodedBy[index] = resolve; }));
Module.picture0At = null;  // when the element had picture 0 on the screen (ms since the epoch)
let running = true;        // the element is in view on a visible tab
let resumed = null;        // while not running: settles when the element runs again
let resume = () => {};
onmessage = ({ data }) => {
  if (Array.isArray(data)) {
    Module.input.push(data);
  } else if ("decoded" in data) {
    if (data.decoded === 0 && data.at) Module.picture0At = data.at;
    decodedBy[data.decoded](data.ok);
  } else if ("wasm" in data) {
    compiledBy(data.wasm);
  } else if ("run" in data) {
    running = data.run;
    if (running) resume();
    else if (!resumed) resumed = new Promise((resolve) => { resume = () => { resumed = null; resolve(); }; });
  } else if ("stoppedAtStart" in data) {
    Module.stoppedAtStart = data.stoppedAtStart;
  }
};

// The element fetches and compiles carousel.wasm once for the page, and sends the compiled
// module: the program starts from it here, in place of emscripten's own fetch.
let compiledBy;
const compiled = new Promise((resolve) => { compiledBy = resolve; });
Module.instantiateWasm = (imports, receiveInstance) => {
  compiled.then((module) => WebAssembly.instantiate(module, imports)).then(
    (instance) => receiveInstance(instance),
    (error) => Module.end(1, "carousel: the program did not start (" + error + ")"));
  return {};
};

// Ends the program in the element with `status`, after `line` ("carousel: ...") if not empty.
Module.end = (status, line) => {
  postMessage({ ended: status, line });
};

// One turn of the worker's event loop, in which the input the element sent meanwhile is
// handled: a message to ourselves, which comes back once the messages waiting before it have
// run. (Not a zero timeout: nested zero timeouts are held back by 4 ms each.) While the element
// is out of view or its tab hidden, the turn lasts until it runs again: the program runs
// nothing meanwhile.
const turns = new MessageChannel();
const turnWaiters = [];
turns.port1.onmessage = () => turnWaiters.shift()();
const oneTurn = () => new Promise((resolve) => {
  turnWaiters.push(resolve);
  turns.port2.postMessage(null);
});
Module.nextTurn = async () => {
  await oneTurn();
  while (resumed) {
    await resumed;
    Module.clockReset = true;  // the time away is not made up for
    await oneTurn();
  }
};

// ---------------------------------------------------------------------------------------------
// The pause that does not spin. The program's pause counts nothing here: the window says how
// long each pass's count lasts (its nominal length, 100 ns a counting step, as on the desktop)
// and the worker keeps a clock of the passes: the time each pass's picture is shown. Passes
// whose pictures fall within one display frame run back to back; the worker then sleeps until
// the frame of the next one, on a timer (a worker cannot block without cross-origin isolation).
// Every wait is a timer, rounded up to the next whole millisecond: never early, and late by
// 4 ms at most where the browser holds nested timeouts back, well within the display frame the
// picture is drawn in. (Short waits taken as turns of the event loop spun the core: a timer's
// millisecond, rounded down, woke it up to 1 ms early at every pass.) The last picture shown
// goes to the element before each wait, and the element draws it in its next frame. A machine
// busier than the passes can keep up with loses the time, as the desktop's count does: the
// clock is never more than kMostBehindMs behind, and a wait for a picture's decoding is not
// made up for either.
const kFrameMs = 1000 / 60;
const kMostBehindMs = 50;
const nowMs = () => performance.timeOrigin + performance.now();
let passAt = null;      // when the current pass's picture is shown; null while loading
let passCountMs = 0;    // its count's length
let shown = -1;         // the picture the program showed last
let shownAt = 0;        // when (ms since the epoch)
let sent = -1;          // the picture last sent to the element
let picturesRun = true; // the last two passes showed different pictures
let started = false;    // picture 0 of the start sequence was shown
let lastTurnAt = 0;
let passes = 0;         // passes run, for the benchmark

const sendShown = () => {
  if (shown === sent) return;
  sent = shown;
  postMessage({ show: shown, at: shownAt, running: picturesRun, passes });
};

// The program shows `index`, whose pass's count lasts `countNs` (negative: no count follows).
Module.show = (index, countNs) => {
  picturesRun = index !== shown;
  shown = index;
  if (!started) {
    // Picture 0, while the rest load: at once.
    started = true;
    shownAt = nowMs();
    sendShown();
    return;
  }
  if (passAt === null) {
    // The first pass: its picture follows picture 0 at the pace, a count after picture 0 came
    // on the screen (at once if the program started later than that).
    passAt = Math.max(nowMs(), (Module.picture0At ?? nowMs()) + Math.max(0, countNs) / 1e6);
  } else if (Module.clockReset) {
    // Back from out of view, or after a wait for the picture's decoding: the time away is
    // not made up for.
    passAt = Math.max(passAt, nowMs());
  }
  Module.clockReset = false;
  passCountMs = Math.max(0, countNs) / 1e6;
  shownAt = passAt;
};

// A pump: 0 when the program may go on at once, 1 when it must first wait (Module.waitForPass).
// Sets which input the pump takes.
Module.passEnds = () => {
  Module.input.stepTaken = false;
  passes++;
  if (passAt === null) {
    // Loading: a turn each pump, for the input, which is all taken.
    Module.input.upTo = Infinity;
    return 1;
  }
  passAt += passCountMs;
  const now = nowMs();
  if (passAt < now - kMostBehindMs) passAt = now - kMostBehindMs;
  Module.input.upTo = passAt;
  // Behind: on at once, with a turn of the event loop once a frame for the element's messages.
  if (passAt <= now) return now - lastTurnAt >= kFrameMs ? 1 : 0;
  return 1;
};

// Waits as Module.passEnds said: until the frame of the picture shown last, which then goes to
// the element, and on until the frame in which the next pass's picture falls; at least one
// turn of the event loop (the element's messages).
const frameOf = (at) => at - (at % kFrameMs);
const sleepUntil = async (at) => {
  let waited = false;
  for (let wait = at - nowMs(); wait > 0; wait = at - nowMs()) {
    await new Promise((resolve) => setTimeout(resolve, Math.ceil(wait)));
    waited = true;
  }
  return waited;
};
Module.waitForPass = async () => {
  let waited = false;
  if (passAt !== null) {
    waited = (await sleepUntil(frameOf(shownAt))) || waited;
    sendShown();
    waited = (await sleepUntil(frameOf(passAt))) || waited;
  }
  if (!waited) await oneTurn();
  lastTurnAt = nowMs();
  while (resumed) {
    await resumed;
    Module.clockReset = true;
    await oneTurn();
  }
};

// Waits for the browser's decoding of picture `index`: true once the element has it, false if
// it does not decode. A wait is not made up for by the pause's clock.
const decodedYet = [];
Module.decoded.forEach((promise, index) => promise.then(() => { decodedYet[index] = true; }));
Module.waitForDecoding = async (index) => {
  const waited = !decodedYet[index];
  const ok = await Module.decoded[index];
  if (waited) Module.clockReset = true;
  return ok;
};

// The pictures come from the element, which fetches and decodes them itself.
Module.decodePicture = () => {};

// A failure in the program itself (a trap) reaches the element as the worker's error event,
// which ends the program there.
