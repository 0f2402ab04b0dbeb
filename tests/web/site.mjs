// A site of a test's own making: the element's files from the built page (its script, the
// program and its worker), 24 copies of one picture made in the test, and the test's pages.
// Also the stereo views' test picture (bands of flat colours) and the check of what each view
// paints, shared by the Chromium and firefox tests.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { kAreaHeight, kAreaWidth, kFrameCount, pageDir, serve } from './harness.mjs';
import { Rgb } from './pixels.mjs';

// `picture` (an Rgb of pixels.mjs) as a JPEG at quality 100 without colour subsampling, so
// that what the browser paints is close to the pixels the test wrote.
export function encodeJpeg(picture) {
    const header = Buffer.from(`P6\n${picture.width} ${picture.height}\n255\n`);
    return execFileSync('cjpeg', ['-quality', '100', '-sample', '1x1'],
        { input: Buffer.concat([header, picture.rgb]), maxBuffer: 64 << 20 });
}

// Makes the site in a new folder and serves it: Image1.jpg ... Image24.jpg all `jpeg`, and
// each page of `pages` ({ name: body }) loading the element's script from beside it. Resolves
// to { dir, url, close }; close() stops the server and removes the folder.
export async function serveSite(jpeg, pages) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'carousel-test-site-'));
    for (const name of ['carousel-turntable.js', 'carousel.js', 'carousel.wasm']) {
        fs.copyFileSync(path.join(pageDir, name), path.join(dir, name));
    }
    for (let i = 1; i <= kFrameCount; i++) fs.writeFileSync(path.join(dir, `Image${i}.jpg`), jpeg);
    for (const [name, body] of Object.entries(pages)) {
        fs.writeFileSync(path.join(dir, name), `<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">
<link rel="icon" href="data:,"><style>body { margin: 0; background: #fff; }</style>
<script src="carousel-turntable.js"></script></head><body>${body}</body></html>\n`);
    }
    const server = await serve(dir);
    return {
        dir,
        url: server.url,
        close: async () => {
            await server.close();
            fs.rmSync(dir, { recursive: true, force: true });
        },
    };
}

// ---------------------------------------------------------------------------------------------
// The stereo views

// Three bands, each a pair of flat colours (left eye, right eye), and the red-cyan colour each
// band must show: Dubois's least-squares matrices applied to the linear values of the pair,
// worked out once by hand from the published matrices (not by the element's code).
const kBands = [
    { left: [200, 200, 200], right: [40, 120, 200], anaglyph: [203, 75, 208] },
    { left: [60, 180, 90], right: [230, 80, 20], anaglyph: [132, 155, 0] },
    { left: [255, 0, 0], right: [0, 0, 255], anaglyph: [175, 0, 255] },
];
const kBandHeight = kAreaHeight / kBands.length;

// The picture of the views' tests: the pair of bands, as a JPEG (flat areas decode to their
// colours within a step).
export function bandsJpeg() {
    const picture = new Rgb(kAreaWidth, kAreaHeight);
    for (let y = 0; y < kAreaHeight; y++) {
        const band = kBands[Math.floor(y / kBandHeight)];
        for (let x = 0; x < kAreaWidth; x++) picture.rgb.set(x < kAreaWidth / 2 ? band.left : band.right, (y * kAreaWidth + x) * 3);
    }
    return encodeJpeg(picture);
}

const kBlack = [0, 0, 0];
export const assertClose = (actual, expected, what) => assert.ok(
    actual.every((v, i) => Math.abs(v - expected[i]) <= 2), `${what}: ${actual} against ${expected}`);

// The pixel at (x, y) of the canvas of each element of `ids` (the page's own ids) that shows
// the bands, through `page` (playwright's or puppeteer's): { id: [[r, g, b], ...] }.
export const canvasPixels = (page, ids, points) => page.evaluate(({ ids, points }) => Object.fromEntries(ids.map((id) => {
    const context = document.getElementById(id).shadowRoot.querySelector('canvas').getContext('2d');
    return [id, points.map(([x, y]) => [...context.getImageData(x, y, 1, 1).data.slice(0, 3)])];
})), { ids, points });

// The elements "parallel", "cross", "anaglyph" and "left" of `page`, each showing the bands in
// the view it is named for, paint what their view says: the pair as it is, its halves swapped,
// the red-cyan mix of the two (within 2 of Dubois's colours) and the left eye's half alone,
// each of the last two as tall as the element and centred on black.
export async function assertViewsPainted(page) {
    for (const [b, band] of kBands.entries()) {
        const y = Math.round((b + 0.5) * kBandHeight);
        // Columns: within the left half's outer quarter, the middle half's left and right
        // parts, and the right half's outer quarter.
        const seen = await canvasPixels(page, ['parallel', 'cross', 'anaglyph', 'left'], [[100, y], [400, y], [620, y], [900, y]]);
        for (const [x, expected] of [[0, band.left], [3, band.right]]) assertClose(seen.parallel[x], expected, `parallel, band ${b}`);
        for (const [x, expected] of [[0, band.right], [3, band.left]]) assertClose(seen.cross[x], expected, `cross, band ${b}`);
        for (const [x, expected] of [[0, kBlack], [1, band.left], [2, band.left], [3, kBlack]]) {
            assertClose(seen.left[x], expected, `left, band ${b}, column ${x}`);
        }
        for (const [x, expected] of [[0, kBlack], [1, band.anaglyph], [2, band.anaglyph], [3, kBlack]]) {
            assertClose(seen.anaglyph[x], expected, `anaglyph, band ${b}, column ${x}`);
        }
    }
}

// Where the top band of the view pictures is, and its colours.
export const kTopBand = { y: Math.round(0.5 * kBandHeight), ...kBands[0], black: kBlack };
