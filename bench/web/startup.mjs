// Figures for the page in headless Chromium on this machine: the download, the time from
// navigation to picture 0 on the canvas, and the pace at start (pictures a second, 10 meant).
// Prints min and median of several runs. Usage: node bench/web/startup.mjs [runs]
// The canvas is not read here (reading it takes the browser's main thread from the program):
// the page counts the program's canvas updates instead, one per picture shown.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

import { pageDir, serve, sleep, startBrowser } from '../../tests/web/harness.mjs';

const runs = Number(process.argv[2] ?? 5);
const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const figures = (values, digits) =>
    `min ${Math.min(...values).toFixed(digits)}, median ${median(values).toFixed(digits)}`;

let total = 0;
let gzipped = 0;
for (const name of fs.readdirSync(pageDir)) {
    const bytes = fs.readFileSync(path.join(pageDir, name));
    total += bytes.length;
    gzipped += zlib.gzipSync(bytes, { level: 9 }).length;
    console.log(`page file ${name}: ${(bytes.length / 1024).toFixed(0)} KiB`);
}
console.log(`download: ${(total / 1024).toFixed(0)} KiB, ${(gzipped / 1024).toFixed(0)} KiB gzip-compressed`);

// Runs in the page before its scripts: notes the page-clock time (ms since navigation) of each
// canvas update.
function countCanvasUpdates() {
    window.__canvasUpdates = [];
    const put = CanvasRenderingContext2D.prototype.putImageData;
    CanvasRenderingContext2D.prototype.putImageData = function (...args) {
        window.__canvasUpdates.push(performance.now());
        return put.apply(this, args);
    };
}

const server = await serve(pageDir);
const chromium = await startBrowser();
try {
    const toPicture0 = [];
    const paces = [];
    for (let run = 0; run < runs; run++) {
        const page = await chromium.browser.newPage();
        await page.addInitScript(countCanvasUpdates);
        await page.goto(server.url);
        await page.waitForFunction(() => window.__canvasUpdates.length > 30, null, { timeout: 30000 });
        // The first update draws picture 0; the loading and the first passes are over by now.
        const updates = await page.evaluate(async () => {
            const from = window.__canvasUpdates.length;
            await new Promise((resolve) => setTimeout(resolve, 4000));
            return { first: window.__canvasUpdates[0], window: window.__canvasUpdates.slice(from) };
        });
        toPicture0.push(updates.first);
        const span = (updates.window.at(-1) - updates.window[0]) / 1000;
        paces.push((updates.window.length - 1) / span);
        await page.close();
        await sleep(200);
    }
    console.log(`navigation to picture 0 (ms, ${runs} runs): ${figures(toPicture0, 0)}`);
    console.log(`pace at start (pictures a second, 10 meant, ${runs} runs of 4 s): ` +
        `${figures(paces, 2)}; ratio to 10: ${figures(paces.map((p) => p / 10), 2)}`);
} finally {
    await chromium.close();
    await server.close();
}
