// The program's side of an element, in the worker that runs carousel.wasm (emscripten puts this
// before its own loader in carousel.js; the element starts it from a Blob of that file).
// Messages to the element: { title }, { show, at, running }, { ended, line }. Messages from the
// element: { wasm }, { decoded, ok, at }, { run }, { stoppedAtStart }, and input as arrays
// [kind, numbers x 4, when it was given (ms since the epoch), 1 for a step], queued until the program's event
// pump takes them (web_window.h, WebInput). Input the user gave while the program was still
// loading (the element showing its own picture 0) waits here in the same queue, in order, for
// the program's first pumps.
"use strict";

// The input waiting for the program's pumps, taken oldest first (shift). A step (an input
// marked "one a pass", from a touch drag or the element's step()) goes one a pump: the program
// applies one command a pass, so steps given together would otherwise count once.
Module.input = {
  waiting: [],
  stepTaken: false,  // a step was taken in this pump
  push(input) { this.waiting.push(input); },
  shift() {
    const input = this.waiting[0];
    if (!input || (input[6] && this.stepTaken)) return undefined;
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
  Module.input.newPump();
  await oneTurn();
  while (resumed) {
    await resumed;
    Module.clockReset = true;  // the time away is not made up for
    await oneTurn();
  }
};

// The pictures come from the element, which fetches and decodes them itself.
Module.decodePicture = () => {};

// A failure in the program itself (a trap) reaches the element as the worker's error event,
// which ends the program there.
