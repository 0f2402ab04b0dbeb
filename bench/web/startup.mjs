// Figures for the page in headless Chromium on this machine: the download, the time from
// navigation to picture 0 on the canvas, and the pace at start (pictures a second, 10 meant).
// Prints min and median of several runs. Usage: node bench/web/startup.mjs [runs]
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

import {
    CarouselPage, ReferenceFrames, forwardRate, pageDir, serve, sleep, startBrowser,
} from '../../tests/web/harness.mjs';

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

const references = new ReferenceFrames();
const server = await serve(pageDir);
const chromium = await startBrowser();
try {
    const toPicture0 = [];
    const paces = [];
    for (let run = 0; run < runs; run++) {
        // CarouselPage.open reads the canvas from navigation on: its first reading of
        // picture 0 says when it appeared, on the page's clock (0 = navigation start).
        const app = await CarouselPage.open(chromium.browser, server.url, references);
        const first = app.opening.find((sample) => sample.frame === 0);
        if (first === undefined) throw new Error(`picture 0 was not seen first (run ${run + 1})`);
        toPicture0.push(first.t);
        paces.push(forwardRate(await app.sampleFor(4000)));
        await app.close();
        await sleep(200);
    }
    console.log(`navigation to picture 0 (ms, ${runs} runs): ${figures(toPicture0, 0)}`);
    console.log(`pace at start (pictures a second, 10 meant, ${runs} runs of 4 s): ` +
        `${figures(paces, 2)}; ratio to 10: ${figures(paces.map((p) => p / 10), 2)}`);
} finally {
    await chromium.close();
    await server.close();
}
