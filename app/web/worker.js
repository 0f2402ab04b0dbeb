// The program's side of the page, in the worker that runs carousel.wasm (emscripten puts this
// before its own loader in carousel.js). Messages to the page: { title }, { jpeg, bytes },
// { show }, { ended, line }. Messages from the page: { wasm }, { decoded, ok }, and input as arrays
// [kind, numbers...], queued until the program's next event pump takes them (web_window.h,
// WebInput). Input the user gave while the program was still loading (the page showing its own
// picture 0) waits here in the same queue, in order, for the program's first pumps.
"use strict";

// From the page: the compiled program, word that a picture is decoded, and input.
Module.input = [];
const decodedBy = [];  // per picture, the function that settles its wait
Module.decoded = Array.from({ length: 24 }, (_, index) => new Promise((resolve) => { decodedBy[index] = resolve; }));
onmessage = ({ data }) => {
    if (Array.isArray(data)) Module.input.push(data);
    else if ("decoded" in data) decodedBy[data.decoded](data.ok);
    else if ("wasm" in data) compiledBy(data.wasm);
};

// The page fetches and compiles carousel.wasm while this worker starts, and sends the compiled
// module: the program starts from it here, in place of emscripten's own fetch.
let compiledBy;
const compiled = new Promise((resolve) => { compiledBy = resolve; });
Module.instantiateWasm = (imports, receiveInstance) => {
    compiled.then((module) => WebAssembly.instantiate(module, imports)).then(
        (instance) => receiveInstance(instance),
        (error) => Module.end(1, "carousel: the program did not start (" + error + ")"));
    return {};
};

// Ends the program in the page with `status`, after `line` ("carousel: ...") if not empty.
Module.end = (status, line) => {
    if (line) console.error(line);
    postMessage({ ended: status, line });
};

// One turn of the worker's event loop, in which the input the page sent meanwhile is handled:
// a message to ourselves, which comes back once the messages waiting before it have run. (Not
// a zero timeout: nested zero timeouts are held back by 4 ms each.)
const turns = new MessageChannel();
const turnWaiters = [];
turns.port1.onmessage = () => turnWaiters.shift()();
Module.nextTurn = () => new Promise((resolve) => {
    turnWaiters.push(resolve);
    turns.port2.postMessage(null);
});

// The page has the browser decode the pictures: the JPEG bytes of pictures 1 .. 23 go to it
// at the start (a copy each, moved), picture 0 is its own; it says when each is decoded
// (Module.decoded).
Module.decodePicture = (index, jpeg) => {
    const copy = jpeg.slice();
    postMessage({ jpeg: index, bytes: copy }, [copy.buffer]);
};

// A failure in the program itself (a trap) reaches the page as the worker's error event, which
// ends the program there.
