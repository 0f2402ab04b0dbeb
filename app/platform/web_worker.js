// The program's side of the page, in the worker that runs carousel.wasm (emscripten puts this
// before its own loader in carousel.js). Messages to the page: { title }, { decoded, bitmap },
// { show }, { ended, line }. Messages from the page: input as arrays [kind, numbers...], queued
// until the program's next event pump takes them (web_window.h, WebInput).
"use strict";

Module.input = [];
onmessage = (event) => Module.input.push(event.data);

// One turn of the worker's event loop: a message to ourselves comes back after every message
// queued before it.
const turns = new MessageChannel();
const turnWaiters = [];
turns.port1.onmessage = () => turnWaiters.shift()();
Module.nextTurn = () => new Promise((resolve) => {
    turnWaiters.push(resolve);
    turns.port2.postMessage(null);
});

// The browser decodes each picture on its own threads; the page gets the decoded picture as
// soon as it is ready (moved, not copied). decoded[i] resolves to true then, or to false when
// the picture does not decode.
Module.decoded = [];
Module.decodePicture = (index, jpeg) => {
    Module.decoded[index] = createImageBitmap(new Blob([jpeg], { type: "image/jpeg" })).then(
        (bitmap) => {
            postMessage({ decoded: index, bitmap }, [bitmap]);
            return true;
        },
        () => false);
};

// Failures of the loader itself (carousel.wasm missing, say) end the program in the page.
Module.onAbort = (what) => postMessage({ ended: 1, line: "carousel: " + what });
