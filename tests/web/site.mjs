// A site of a test's own making: the element's files from the built page (its script, the
// program and its worker), 24 copies of one picture made in the test, and the test's pages.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { kFrameCount, pageDir, serve } from './harness.mjs';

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
